/*
 * Fills the broker connect parameters from a connect dictionary. Texts default to empty, the port
 * and clean-session flag come from the shared readings, and the text members of "topics" become
 * the topic map.
 */
#include "signaling/VEXOMqttParameterModel.h"

#include <limits>

#include "engine/safe_json.h"
#include "signaling/model_readings.h"

namespace doridoraz {

VEXOMqttParameterModel::VEXOMqttParameterModel(const Json::Value& dictionary)
    : username(readText(dictionary, "username").value_or("")),
      password(readText(dictionary, "password").value_or("")),
      host(readText(dictionary, "host").value_or("")),
      clientId(readText(dictionary, "clientId").value_or("")),
      clientPort(static_cast<uint32_t>(readUnsigned(dictionary, "clientPort", std::numeric_limits<uint32_t>::max()))),
      cleanSession(readBool(dictionary, "cleansession")) {
  const Json::Value& given = jsonObjectMember(dictionary, "topics");
  for (const std::string& name : given.getMemberNames()) {
    // Members of "topics" that are not text are skipped rather than stored empty.
    if (auto topic = readText(given, name.c_str())) {
      topics.emplace(name, std::move(*topic));
    }
  }
}

}  // namespace doridoraz
