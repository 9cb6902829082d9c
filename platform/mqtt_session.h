#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace doridoraz {

// Events of an MQTT session, numbered as the transport records them.
enum class MqttSessionEvent : int {
  kConnected = 0,
  kConnectionRefused = 1,
  kConnectionClosed = 2,
  kConnectionError = 3,
  kProtocolError = 4,
  kConnectionClosedByBroker = 5,
};

// Codes of MqttError, and of the Result that refuses an operation. The refusals of the broker keep the numbers that
// MQTT 3.1.1 gives them in its connection answer; the others are our own.
enum class MqttErrorCode : int {
  kRefusedProtocolVersion = 1,
  kRefusedIdentifier = 2,
  kRefusedServerUnavailable = 3,
  kRefusedBadUserNameOrPassword = 4,
  kRefusedNotAuthorized = 5,
  // Refused input: client id, user name, host, port, keep-alive, topic, QoS, CA file.
  kInvalidArgument = 100,
  // A payload over the session's limit.
  kPayloadTooLarge = 101,
  // The operation needs a connected session.
  kNotConnected = 102,
  // The session was closed.
  kClosed = 103,
  // The broker could not be reached: name lookup or TCP connect failed.
  kConnectFailed = 104,
  // The TLS handshake failed: an untrusted certificate, a host name the certificate does not name, no common
  // protocol version.
  kTlsFailed = 105,
  // The connection ended unexpectedly.
  kConnectionLost = 106,
  // The broker stopped answering within the keep-alive.
  kKeepAliveTimeout = 107,
  // The broker broke the protocol.
  kProtocolViolation = 108,
  // The broker refused a topic of a subscription.
  kSubscriptionRefused = 109,
  // The operation was still waiting for the broker when disconnect() ended the connection.
  kDisconnected = 110,
  kOutOfMemory = 111,
  kInternal = 112,
  // connect() on a session that has already connected once.
  kInvalidState = 113,
};

// Whether the broker's refusal of a connection stays: it refuses another attempt with the same client id, user name
// and password again (a protocol version, client id or credentials it does not accept). Only "server unavailable"
// may pass. False for any code that is not a refusal.
inline bool isLastingConnectRefusal(MqttErrorCode code) {
  switch (code) {
    case MqttErrorCode::kRefusedProtocolVersion:
    case MqttErrorCode::kRefusedIdentifier:
    case MqttErrorCode::kRefusedBadUserNameOrPassword:
    case MqttErrorCode::kRefusedNotAuthorized:
      return true;
    default:
      return false;
  }
}

// The Result with which a session refuses an operation at once.
inline Result mqttRefusal(MqttErrorCode code, std::string message) {
  return Result::failure(static_cast<int>(code), std::move(message));
}

// Why an operation or a connection failed: a code, a technical description for logs and a sentence for a person.
struct MqttError {
  MqttErrorCode code = MqttErrorCode::kInternal;
  std::string description;
  std::string localizedDescription;
};

// A message received from the broker.
struct MqttMessage {
  std::string payload;
  std::string topic;
  int qos = 0;
  bool retained = false;
  // The broker's packet id (0 for QoS 0).
  int messageId = 0;
};

// One topic filter of a subscription and the QoS asked for it (0, 1 or 2).
struct MqttSubscription {
  std::string topic;
  int qos = 1;
};

// MQTT's own limit on a payload: the largest remaining length of a packet.
inline constexpr size_t kMqttMaxPayloadBytes = 268'435'455;

// How a session connects. The session speaks MQTT 3.1.1 over TLS only, with no will message; it always checks the
// broker's certificate against the trusted authorities and the host name it connects to.
struct MqttSessionConfig {
  std::string clientId;
  std::optional<std::string> userName;
  // Only with a user name, as MQTT 3.1.1 requires. Never logged.
  std::optional<std::string> password;
  // 5 to 65535.
  int keepAliveSeconds = 60;
  bool cleanSession = true;
  // Trusted certificate authorities: a PEM file when set (and then only it); otherwise the system store.
  std::string caFile;
  std::string caDirectory = "/etc/ssl/certs";
  // The largest payload that publish() accepts; never more than kMqttMaxPayloadBytes.
  size_t maxPayloadBytes = kMqttMaxPayloadBytes;
};

// Called once with the outcome of an operation: no error, or why it failed.
using MqttCompletion = std::function<void(const std::optional<MqttError>& error)>;

// What a session reports on its own. Empty members are not called.
struct MqttSessionDelegate {
  std::function<void(MqttSessionEvent event, const std::optional<MqttError>& error)> onEvent;
  std::function<void(const MqttMessage& message)> onMessage;
};

// One MQTT session with a broker, used for one connection: after the connection ends, make a new session.
// Main queue only: every operation is called there and every callback (delegate and completions) runs there, each as
// a task of its own, never inside an operation. After close() or destruction nothing is called back.
//
// An operation either refuses at once, returning the failed Result (bad input, wrong state; nothing is called back),
// or accepts, returns success and later calls its completion exactly once (an empty completion is allowed).
//
// Events:
// - A connection attempt ends in exactly one of: 0 connected (the broker accepted); 1 connection refused (the broker
//   answered with a refusal: bad user name or password, not authorised, identifier rejected, ...); 3 connection error
//   (the broker was not reached, the TLS handshake failed, or the connection ended before the broker answered).
// - An established connection ends in 2 connection closed: with no error after disconnect(), with the cause
//   (connection lost, keep-alive time-out, ...) when it ended unexpectedly, so that the caller can reconnect.
//   When the broker closed it, 5 closed by the broker comes just before; when the broker broke the protocol,
//   4 protocol error comes just before (and just before 3 when that happens during the attempt).
// - The event comes first, then the connect completion (the same error, or none), then the failure of every
//   operation still waiting for the broker, in the order they were started.
class MqttSession {
 public:
  virtual ~MqttSession() = default;

  virtual void setDelegate(MqttSessionDelegate delegate) = 0;

  // Connects to host and port over TLS. Refused: a bad configuration or argument, or a session that has already
  // connected or been closed.
  virtual Result connect(const std::string& host, uint16_t port, MqttCompletion done) = 0;
  // Subscribes every topic filter with its QoS; completes when the broker has answered for all of them, with
  // kSubscriptionRefused when it refused any. Refused: no topic, a bad filter or QoS, not connected.
  virtual Result subscribe(std::vector<MqttSubscription> subscriptions, MqttCompletion done) = 0;
  // Publishes payload on topic at QoS 1 without retain; completes when the broker acknowledges it.
  // Refused: a topic that is empty, holds a wildcard ('+', '#') or a NUL, or is not UTF-8; a payload over the limit;
  // not connected.
  virtual Result publish(const std::string& topic, std::string payload, MqttCompletion done) = 0;
  // Unsubscribes the topic filters; completes when the broker acknowledges it.
  virtual Result unsubscribe(std::vector<std::string> topics, MqttCompletion done) = 0;
  // Ends the connection (or the attempt): event 2 follows. Refused when there is none.
  virtual Result disconnect() = 0;
  // Ends the connection without any further callback and releases the session's resources. Idempotent.
  virtual void close() = 0;
};

// Makes sessions; how code that owns sessions lets tests put a fake in place of the real one.
using MqttSessionFactory = std::function<std::unique_ptr<MqttSession>(const MqttSessionConfig& config)>;

}  // namespace doridoraz
