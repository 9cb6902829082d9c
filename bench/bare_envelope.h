#pragma once

#include <json/value.h>

#include <string>

#include "platform/json_text.h"
#include "testing/service_emulator/emulator_test_client.h"

namespace doridoraz {

// The service envelopes that the benchmarks' bare libmosquitto clients send, written as the library writes them.

// A request of user with the service's token, in the library's form.
inline Json::Value bareRequestEnvelope(const Json::Value& token, const std::string& user,
                                       const std::string& messageType, const std::string& topic,
                                       Json::Value body = Json::Value(Json::objectValue)) {
  return requestEnvelopeFrom(token["clientId"].asString(), user, token["tokenData"].asString(), messageType, topic,
                             std::move(body));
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
