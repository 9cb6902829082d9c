/*
 * Translates libmosquitto return codes, saved errno values and CONNACK answers into MqttError
 * values, each with a code, a technical description and a sentence for a person from
 * localizedText. Also validates topics, topic filters and session settings before anything reaches
 * libmosquitto. The checks share isCleanText. connectionFailure chooses its codes by whether the
 * broker had already accepted the connection, so the same TLS or socket error reads as a failed
 * connect before acceptance and a lost connection after it.
 */
#include "platform/mosquitto_errors.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <unistd.h>

#include <cerrno>

namespace doridoraz {

namespace {

// The accepted keep-alive range: 4 is refused and 5 accepted. The upper bound is the largest value
// MQTT's two-byte keep-alive field holds.
constexpr int kMinKeepAliveSeconds = 5;
constexpr int kMaxKeepAliveSeconds = 65535;
// MQTT strings carry a two-byte length prefix, so 65535 bytes is the most any topic, client id or
// user name can hold.
constexpr size_t kMaxTextBytes = 65535;

// Covers every named code. kInternal breaks out to the generic sentence, which any value outside
// the listed cases also gets.
const char* localizedText(MqttErrorCode code) {
  switch (code) {
    case MqttErrorCode::kRefusedProtocolVersion:
      return "The broker refused the connection: it does not speak this protocol version.";
    case MqttErrorCode::kRefusedIdentifier:
      return "The broker refused the connection: it does not accept this client id.";
    case MqttErrorCode::kRefusedServerUnavailable:
      return "The broker refused the connection: the service is unavailable.";
    case MqttErrorCode::kRefusedBadUserNameOrPassword:
      return "The broker refused the connection: wrong user name or password.";
    case MqttErrorCode::kRefusedNotAuthorized:
      return "The broker refused the connection: not authorised.";
    case MqttErrorCode::kInvalidArgument:
      return "The request is not valid.";
    case MqttErrorCode::kPayloadTooLarge:
      return "The message is too large.";
    case MqttErrorCode::kNotConnected:
      return "The session is not connected.";
    case MqttErrorCode::kClosed:
      return "The session is closed.";
    case MqttErrorCode::kConnectFailed:
      return "The broker could not be reached.";
    case MqttErrorCode::kTlsFailed:
      return "A secure connection to the broker could not be established.";
    case MqttErrorCode::kConnectionLost:
      return "The connection to the broker was lost.";
    case MqttErrorCode::kKeepAliveTimeout:
      return "The broker stopped answering.";
    case MqttErrorCode::kProtocolViolation:
      return "The broker sent data that breaks the protocol.";
    case MqttErrorCode::kSubscriptionRefused:
      return "The broker refused a subscription.";
    case MqttErrorCode::kDisconnected:
      return "The session was disconnected before the broker answered.";
    case MqttErrorCode::kOutOfMemory:
      return "Out of memory.";
    case MqttErrorCode::kInvalidState:
      return "The session cannot do this now.";
    case MqttErrorCode::kInternal:
      break;
  }
  return "The messaging client failed.";
}

// Reuses Result's errno message, labeled with "socket" as the failing operation, as the text for
// err.
std::string errnoText(int err) { return Result::fromErrno("socket", err).message(); }

// The size test comes before the int cast and && stops at the first failure, so the cast only ever
// sees at most 65535 and cannot overflow. libmosquitto then checks the UTF-8.
bool isCleanText(const std::string& text) {
  return text.find('\0') == std::string::npos && text.size() <= kMaxTextBytes &&
         mosquitto_validate_utf8(text.data(), static_cast<int>(text.size())) == MOSQ_ERR_SUCCESS;
}

// errno values that mean no connection to the broker was made at all, as opposed to one that
// broke. connectionFailure consults them only during an attempt.
bool isUnreachable(int err) {
  return err == ECONNREFUSED || err == ENETUNREACH || err == EHOSTUNREACH || err == ETIMEDOUT ||
         err == EADDRNOTAVAIL;
}

}  // namespace

// The description is moved in. The person-readable text is fixed by code through localizedText.
MqttError makeMqttError(MqttErrorCode code, std::string description) {
  return MqttError{code, std::move(description), localizedText(code)};
}

// Emptiness and clean text are checked first. libmosquitto's publish check then refuses any '+' or
// '#' anywhere in the topic.
Result checkPublishTopic(const std::string& topic) {
  if (topic.empty() || !isCleanText(topic)) {
    return mqttRefusal(MqttErrorCode::kInvalidArgument, "a topic is UTF-8 text of 1 to 65535 bytes without NUL");
  }
  if (mosquitto_pub_topic_check2(topic.data(), topic.size()) != MOSQ_ERR_SUCCESS) {
    return mqttRefusal(MqttErrorCode::kInvalidArgument, "a publish topic may not hold '+' or '#': " + topic);
  }
  return Result::success();
}

// The subscribe check accepts a wildcard only in its allowed place: for example "a/+/b" and "a/#"
// pass, while "a/#/b" and "a+" fail.
Result checkTopicFilter(const std::string& filter) {
  if (filter.empty() || !isCleanText(filter)) {
    return mqttRefusal(MqttErrorCode::kInvalidArgument, "a topic filter is UTF-8 text of 1 to 65535 bytes without NUL");
  }
  if (mosquitto_sub_topic_check2(filter.data(), filter.size()) != MOSQ_ERR_SUCCESS) {
    return mqttRefusal(MqttErrorCode::kInvalidArgument, "misplaced wildcard in topic filter: " + filter);
  }
  return Result::success();
}

// Checks run in a fixed order and the first failure wins: client id, user name, password,
// keep-alive, then the trust store.
Result checkSessionConfig(const MqttSessionConfig& config) {
  if (config.clientId.empty() || !isCleanText(config.clientId)) {
    return mqttRefusal(MqttErrorCode::kInvalidArgument, "the client id must be UTF-8 text of 1 to 65535 bytes");
  }
  if (config.userName && !isCleanText(*config.userName)) {
    return mqttRefusal(MqttErrorCode::kInvalidArgument, "the user name must be UTF-8 text of at most 65535 bytes");
  }
  // A password is refused without a user name. It is not checked as UTF-8, only for NUL and
  // length.
  if (config.password && (!config.userName || config.password->find('\0') != std::string::npos ||
                          config.password->size() > kMaxTextBytes)) {
    return mqttRefusal(MqttErrorCode::kInvalidArgument, "a password needs a user name and may not hold NUL");
  }
  if (config.keepAliveSeconds < kMinKeepAliveSeconds || config.keepAliveSeconds > kMaxKeepAliveSeconds) {
    return mqttRefusal(MqttErrorCode::kInvalidArgument, "the keep-alive must be 5 to 65535 seconds");
  }
  // caFile wins when set; otherwise caDirectory is used. Both empty fails with an empty path in
  // the message. access tests readability with the process's real ids.
  const std::string& trust = config.caFile.empty() ? config.caDirectory : config.caFile;
  if (trust.empty() || ::access(trust.c_str(), R_OK) != 0) {
    return mqttRefusal(MqttErrorCode::kInvalidArgument, "cannot read the trusted authorities at " + trust);
  }
  return Result::success();
}

// libmosquitto refuses these before anything reaches the connection.
bool isRefusedMosquittoInput(int mosqCode) {
  // MOSQ_ERR_NOMEM is counted as a refusal too, so running out of memory while queuing fails only
  // the operation and not the connection.
  switch (mosqCode) {
    case MOSQ_ERR_INVAL:
    case MOSQ_ERR_MALFORMED_UTF8:
    case MOSQ_ERR_PAYLOAD_SIZE:
    case MOSQ_ERR_OVERSIZE_PACKET:
    case MOSQ_ERR_QOS_NOT_SUPPORTED:
    case MOSQ_ERR_NOT_SUPPORTED:
    case MOSQ_ERR_NOMEM:
      return true;
    default:
      return false;
  }
}

// The size codes map to kPayloadTooLarge and NOMEM to kOutOfMemory. Every other code, including
// the other refusals of isRefusedMosquittoInput, maps to kInvalidArgument. In each case
// libmosquitto's text becomes the description.
Result refusalForMosquittoCode(int mosqCode) {
  switch (mosqCode) {
    case MOSQ_ERR_PAYLOAD_SIZE:
    case MOSQ_ERR_OVERSIZE_PACKET:
      return mqttRefusal(MqttErrorCode::kPayloadTooLarge, mosquitto_strerror(mosqCode));
    case MOSQ_ERR_NOMEM:
      return mqttRefusal(MqttErrorCode::kOutOfMemory, mosquitto_strerror(mosqCode));
    default:
      return mqttRefusal(MqttErrorCode::kInvalidArgument, mosquitto_strerror(mosqCode));
  }
}

// The description with libmosquitto's text is built first but used only for codes 1 to 5. Any
// other code is reported as a protocol violation with its number instead.
MqttError connackError(int code) {
  std::string description = std::string("the broker refused the connection: ") + mosquitto_connack_string(code);
  switch (code) {
    case CONNACK_REFUSED_PROTOCOL_VERSION:
      return makeMqttError(MqttErrorCode::kRefusedProtocolVersion, description);
    case CONNACK_REFUSED_IDENTIFIER_REJECTED:
      return makeMqttError(MqttErrorCode::kRefusedIdentifier, description);
    case CONNACK_REFUSED_SERVER_UNAVAILABLE:
      return makeMqttError(MqttErrorCode::kRefusedServerUnavailable, description);
    case CONNACK_REFUSED_BAD_USERNAME_PASSWORD:
      return makeMqttError(MqttErrorCode::kRefusedBadUserNameOrPassword, description);
    case CONNACK_REFUSED_NOT_AUTHORIZED:
      return makeMqttError(MqttErrorCode::kRefusedNotAuthorized, description);
    default:
      return makeMqttError(MqttErrorCode::kProtocolViolation, "unknown connection answer " + std::to_string(code));
  }
}

// What a libmosquitto failure that ended the connection means; attempt tells whether the broker had not yet
// accepted the connection.
MqttError connectionFailure(int mosqCode, int err, bool attempt, const std::string& where,
                            const std::string& libraryError) {
  // One TLS case, split by phase. During an attempt it is kTlsFailed ("TLS handshake with
  // host:port failed"); afterwards it is kConnectionLost. libraryError is appended after ": " only
  // when non-empty.
  const auto tlsFailure = [&] {
    const std::string detail = libraryError.empty() ? std::string() : ": " + libraryError;
    return attempt ? makeMqttError(MqttErrorCode::kTlsFailed, "TLS handshake with " + where + " failed" + detail)
                   : makeMqttError(MqttErrorCode::kConnectionLost, "TLS error on " + where + detail);
  };
  switch (mosqCode) {
    case MOSQ_ERR_TLS:
    case MOSQ_ERR_TLS_HANDSHAKE:
      return tlsFailure();
    case MOSQ_ERR_EAI:
    case MOSQ_ERR_LOOKUP:
      return makeMqttError(MqttErrorCode::kConnectFailed, "cannot resolve the host of " + where);
    case MOSQ_ERR_ERRNO:
      // For example, ECONNREFUSED during an attempt gives kConnectFailed. The same errno after
      // acceptance falls through to kConnectionLost below.
      if (attempt && isUnreachable(err)) {
        return makeMqttError(MqttErrorCode::kConnectFailed, "cannot connect to " + where + ": " + errnoText(err));
      }
      if (err == EPROTO) {
        // libmosquitto's word for a failure inside TLS.
        return tlsFailure();
      }
      return makeMqttError(MqttErrorCode::kConnectionLost, "connection to " + where + " failed: " + errnoText(err));
    // MOSQ_ERR_KEEPALIVE is reported whether or not the connection had been accepted.
    case MOSQ_ERR_KEEPALIVE:
      return makeMqttError(MqttErrorCode::kKeepAliveTimeout, where + " did not answer within the keep-alive");
    case MOSQ_ERR_PROTOCOL:
    // A malformed packet or malformed UTF-8 from the broker is treated as the broker breaking the
    // protocol. These codes ended the connection, unlike the refusals in isRefusedMosquittoInput.
    case MOSQ_ERR_MALFORMED_PACKET:
    case MOSQ_ERR_MALFORMED_UTF8:
    case MOSQ_ERR_DUPLICATE_PROPERTY:
      return makeMqttError(MqttErrorCode::kProtocolViolation,
                           where + " broke the protocol: " + mosquitto_strerror(mosqCode));
    case MOSQ_ERR_NOMEM:
      return makeMqttError(MqttErrorCode::kOutOfMemory, "out of memory on the connection to " + where);
    // The broker closing the socket is a lost connection either way. Only the wording tells
    // whether it happened before the CONNACK.
    case MOSQ_ERR_CONN_LOST:
      return makeMqttError(MqttErrorCode::kConnectionLost,
                           where + (attempt ? " closed the connection before answering" : " closed the connection"));
    // Any other code still ends the connection as lost, with libmosquitto's text for it.
    default:
      return makeMqttError(MqttErrorCode::kConnectionLost,
                           "connection to " + where + " ended: " + mosquitto_strerror(mosqCode));
  }
}

}  // namespace doridoraz
