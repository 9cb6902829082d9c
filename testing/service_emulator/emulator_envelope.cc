/*
 * Builds the JSON envelopes the emulated service sends, and reads the ones clients publish.
 * serviceRequest and serviceAnswer both start from serviceEnvelope, which fills the fields shared
 * by every service envelope: the time, type, topic, a fresh message id, sender, recipient and
 * body. Each then adds its own request id and response flag, and answers add the code.
 * readClientEnvelope goes the other way: it pulls the fields the service needs out of a client's
 * JSON object and keeps the whole value.
 */
#include "testing/service_emulator/emulator_envelope.h"

#include <utility>

#include "engine/safe_json.h"
#include "platform/json_text.h"
#include "platform/random_id.h"

namespace doridoraz {

namespace {

// Marks the sender as the service: its own MQTT client id as transport, and kServiceSessionId as
// session.
Json::Value serviceFrom(const std::string& serviceClientId) {
  Json::Value from(Json::objectValue);
  from["transportId"] = serviceClientId;
  from["transportType"] = "mqtt";
  from["sessionId"] = kServiceSessionId;
  from["clientType"] = "service";
  return from;
}

// The recipient's user id goes in sessionId and its client id in transportId.
Json::Value recipientPart(const EnvelopeRecipient& to) {
  Json::Value part(Json::objectValue);
  part["sessionId"] = to.rtcId;
  part["transportId"] = to.clientId;
  part["transportType"] = "mqtt";
  return part;
}

// What every envelope of the service holds; the request id and "response" are the caller's.
Json::Value serviceEnvelope(const std::string& serviceClientId, const EnvelopeRecipient& to,
                            const std::string& messageType, const std::string& topic, Json::Value body, int64_t nowMs) {
  Json::Value envelope(Json::objectValue);
  envelope["bornTime"] = Json::Int64{nowMs};
  envelope["messageType"] = messageType;
  envelope["topic"] = topic;
  envelope["messageId"] = newUuidString();
  envelope["encryptedBody"] = false;
  envelope["from"] = serviceFrom(serviceClientId);
  envelope["to"] = recipientPart(to);
  // A body that is not a JSON object, such as null, is replaced with an empty object.
  envelope["body"] = body.isObject() ? std::move(body) : Json::Value(Json::objectValue);
  return envelope;
}


}  // namespace

std::optional<ClientEnvelope> readClientEnvelope(std::string_view payload) {
  ClientEnvelope envelope;
  // Only a JSON object parses; any other payload gives nothing and the service drops it.
  if (!parseJsonObject(payload, envelope.whole)) {
    return std::nullopt;
  }
  const Json::Value& whole = envelope.whole;
  envelope.messageType = jsonMemberText(whole, "messageType");
  envelope.requestId = jsonMemberText(whole, "requestId");
  envelope.messageId = jsonMemberText(whole, "messageId");
  envelope.topic = jsonMemberText(whole, "topic");
  envelope.response = jsonMemberBool(whole, "response");
  const Json::Value& from = jsonObjectMember(whole, "from");
  envelope.fromSessionId = jsonMemberText(from, "sessionId");
  envelope.fromTransportId = jsonMemberText(from, "transportId");
  envelope.body = jsonObjectMember(whole, "body");
  return envelope;
}

Json::Value serviceRequest(const std::string& serviceClientId, const EnvelopeRecipient& to,
                           const std::string& messageType, const std::string& topic, Json::Value body, int64_t nowMs) {
  Json::Value envelope = serviceEnvelope(serviceClientId, to, messageType, topic, std::move(body), nowMs);
  // A service request gets a request id of its own, unlike an answer, which reuses the client's.
  envelope["requestId"] = newUuidString();
  envelope["response"] = false;
  return envelope;
}

Json::Value serviceAnswer(const std::string& serviceClientId, const EnvelopeRecipient& to,
                          const ClientEnvelope& request, int responseCode, Json::Value body, int64_t nowMs) {
  Json::Value envelope =
      serviceEnvelope(serviceClientId, to, request.messageType, request.topic, std::move(body), nowMs);
  // The request's id, type and topic are echoed so the client can match this answer to its
  // request.
  envelope["requestId"] = request.requestId;
  envelope["response"] = true;
  envelope["responseCode"] = responseCode;
  return envelope;
}

// When compactJsonText gives nothing, "{}" goes on the wire.
std::string envelopeWireText(const Json::Value& envelope) { return compactJsonText(envelope).value_or("{}"); }

// The same three custom-message types that the test client publishes on its data topic.
bool travelsOnDataTopic(const std::string& messageType) {
  return messageType == "cs_custom_message_send" || messageType == "cs_custom_message_push" ||
         messageType == "cs_custom_message_receipt";
}

}  // namespace doridoraz
