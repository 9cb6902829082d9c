#pragma once

#include <json/value.h>

#include <cstdint>
#include <map>
#include <string>

namespace doridoraz {

// The broker connect parameters, read from the connect dictionary that the signaling tool builds from the token.
// Texts missing or of another type read as empty; topics holds the text members of "topics". A plain value.
struct VEXOMqttParameterModel {
  VEXOMqttParameterModel() = default;
  explicit VEXOMqttParameterModel(const Json::Value& dictionary);

  std::string username;
  // Only when the token gives one; otherwise the session opens without a password.
  std::string password;
  std::string host;
  std::string clientId;
  // "clientPort" by the integer reading.
  uint32_t clientPort = 0;
  // Topic name ("conferenceTopic", "dataTopic") to topic.
  std::map<std::string, std::string> topics;
  // "cleansession" by the boolean reading.
  bool cleanSession = false;
};

}  // namespace doridoraz
