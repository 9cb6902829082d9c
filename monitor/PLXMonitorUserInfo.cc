/*
 * Keeps the user info's named fields in one JSON object. Setters either store a value or remove
 * the field, so an absent field always reads back as nullopt. Getters copy out what is stored.
 */
#include "monitor/PLXMonitorUserInfo.h"

namespace doridoraz {

std::shared_ptr<PLXMonitorUserInfo> PLXMonitorUserInfo::buildWithSessionId(std::string sessionId) {
  auto userInfo = std::make_shared<PLXMonitorUserInfo>();
  userInfo->setSessionId(std::move(sessionId));
  return userInfo;
}

std::optional<std::string> PLXMonitorUserInfo::text(const char* name) const {
  // A read never adds a member.
  const Json::Value* value = fields_.find(name, name + std::char_traits<char>::length(name));
  // A field holding a number or other non-string reads as absent here, while member() would return
  // it.
  if (value == nullptr || !value->isString()) {
    return std::nullopt;
  }
  return value->asString();
}

std::optional<Json::Value> PLXMonitorUserInfo::member(const char* name) const {
  const Json::Value* value = fields_.find(name, name + std::char_traits<char>::length(name));
  if (value == nullptr) {
    return std::nullopt;
  }
  return *value;
}

void PLXMonitorUserInfo::setText(const char* name, std::optional<std::string> value) {
  if (value) {
    fields_[name] = std::move(*value);
  } else {
    fields_.removeMember(name);
  }
}

// Anything but an object, including a null value, clears the field instead of being stored.
void PLXMonitorUserInfo::setDictionary(const char* name, Json::Value value) {
  if (value.isObject()) {
    fields_[name] = std::move(value);
  } else {
    fields_.removeMember(name);
  }
}

}  // namespace doridoraz
