#pragma once

#include <json/value.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace doridoraz {

// The service envelope as the emulated service reads it from a client and writes it back: requests of a client,
// the client's acknowledgements, and the service's own requests and answers. Any thread; no state.

// What the service reads of an envelope that a client published. Texts of the wrong JSON type read as empty.
struct ClientEnvelope {
  std::string messageType;
  std::string requestId;
  std::string messageId;
  std::string topic;  // "vexo_biz", "biz", "vexo_media"
  bool response = false;
  std::string fromSessionId;    // the user id
  std::string fromTransportId;  // the client id
  Json::Value body = Json::Value(Json::objectValue);  // always an object
  Json::Value whole;
};

// The envelope in payload; nothing when it is not a JSON object.
std::optional<ClientEnvelope> readClientEnvelope(std::string_view payload);

// The user and client that a service envelope goes to.
struct EnvelopeRecipient {
  std::string rtcId;
  std::string clientId;
};

// The service's session id, to which clients address their requests.
inline constexpr const char* kServiceSessionId = "norvelbiz";

// A request of the service: a fresh message id and request id, "response" false, "from" naming the service's own
// client id.
Json::Value serviceRequest(const std::string& serviceClientId, const EnvelopeRecipient& to,
                           const std::string& messageType, const std::string& topic, Json::Value body, int64_t nowMs);

// The service's answer to a client's request: its message type, request id and topic echoed, "response" true, the
// response code, a fresh message id.
Json::Value serviceAnswer(const std::string& serviceClientId, const EnvelopeRecipient& to,
                          const ClientEnvelope& request, int responseCode, Json::Value body, int64_t nowMs);

// The envelope as it goes on the wire: compact JSON.
std::string envelopeWireText(const Json::Value& envelope);

// Custom messages travel on the data topics; everything else on the conference topics.
bool travelsOnDataTopic(const std::string& messageType);

}  // namespace doridoraz
