/*
 * Builds the shared security parts of a record: callee numbers are stored as given, and a token
 * dictionary becomes its pretty JSON text, or none when it is not an object.
 */
#include "monitor/PLXMonitorSecurityInfo.h"

#include "platform/json_text.h"

namespace doridoraz {

std::shared_ptr<PLXMonitorSecurityInfo> PLXMonitorSecurityInfo::buildWithCalleePhoneNumber_calleeShowNumber(
    std::string calleePhoneNumber, std::string calleeShowNumber) {
  auto info = std::make_shared<PLXMonitorSecurityInfo>();
  info->calleePhoneNumber_ = std::move(calleePhoneNumber);
  info->calleeShowNumber_ = std::move(calleeShowNumber);
  return info;
}

std::shared_ptr<PLXMonitorSecurityInfo> PLXMonitorSecurityInfo::buildWithTokenDict(const Json::Value& tokenDict) {
  auto info = std::make_shared<PLXMonitorSecurityInfo>();
  info->token_ = jsonText(tokenDict);
  return info;
}

// Only objects become text, so a string, array or null token leaves the token unset.
std::optional<std::string> PLXMonitorSecurityInfo::jsonText(const Json::Value& dictionary) {
  if (!dictionary.isObject()) {
    return std::nullopt;
  }
  return prettyJsonText(dictionary);
}

}  // namespace doridoraz
