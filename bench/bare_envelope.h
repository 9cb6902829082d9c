#pragma once

#include <json/value.h>

#include <string>

#include "platform/clock.h"
#include "platform/json_text.h"
#include "platform/random_id.h"

namespace doridoraz {

// The service envelopes that the benchmarks' bare libmosquitto clients send, written as the library writes them.

// A request of user with the service's token: the ten keys with a fresh request id, "from" naming the client, "to"
// the service, and body with the token and the user's ids added.
inline Json::Value bareRequestEnvelope(const Json::Value& token, const std::string& user,
                                       const std::string& messageType, const std::string& topic,
                                       Json::Value body = Json::Value(Json::objectValue)) {
  Json::Value envelope(Json::objectValue);
  envelope["bornTime"] = Json::Int64{SystemClock().nowMs()};
  envelope["messageType"] = messageType;
  envelope["requestId"] = newUuidString();
  envelope["response"] = false;
  envelope["topic"] = topic;
  envelope["messageId"] = newUuidString();
  envelope["encryptedBody"] = false;
  envelope["from"]["transportId"] = token["clientId"];
  envelope["from"]["transportType"] = "mqtt";
  envelope["from"]["sessionId"] = user;
  envelope["from"]["clientType"] = "iOS_vexo";
  envelope["to"]["sessionId"] = "norvelbiz";
  envelope["to"]["transportType"] = "mqtt";
  body["token"] = token["tokenData"];
  body["deviceId"] = user;
  body["userId"] = user;
  envelope["body"] = std::move(body);
  return envelope;
}

// The wire text of a first registration of user (the device described), with requestId.
inline std::string bareRegistrationText(const Json::Value& token, const std::string& user,
                                        const std::string& requestId) {
  Json::Value body(Json::objectValue);
  body["ip"] = "127.0.0.1";
  body["sdk_version"] = "1.8.0";
  body["device_brand"] = "Apple";
  body["device_model"] = "";
  body["os_version"] = "iOS";
  Json::Value envelope = bareRequestEnvelope(token, user, "cs_register", "vexo_biz", std::move(body));
  envelope["requestId"] = requestId;
  return compactJsonText(envelope).value_or("");
}

}  // namespace doridoraz
