#pragma once

#include <json/value.h>

#include <optional>
#include <string>

#include "monitor/PLXMonitorSecurityInfo.h"
#include "monitor/PLXMonitorUserInfo.h"

namespace doridoraz {

// Builds the records that monitoring stores and uploads: a monitor record of one event and a log record of one log
// line, each with a snapshot of the device facts and the current ids. What is secret (the callee's numbers, the
// service token, a log line's secret dictionary) goes into "s" only as AES ciphertext in Base64, and "s" is the
// empty text when it cannot be encrypted. Class operations only; any thread; every call returns a new dictionary.
class PLXUploadInfoBuilder {
 public:
  PLXUploadInfoBuilder() = delete;

  // Stamps the current user id ("rtcId", unset when nobody is signed in) and the partner id into userInfo, then
  // builds the monitor record from its dictionary form. userInfo and securityInfo may be null.
  static Json::Value buildMonitorWithAction_uploadInfo_securityInfo_apiLevel(const std::optional<std::string>& action,
                                                                             PLXMonitorUserInfo* userInfo,
                                                                             const PLXMonitorSecurityInfo* securityInfo,
                                                                             const std::optional<PLXNumber>& apiLevel);
  // The monitor record: "osType", "c", "u" (an empty object without userDictionary), "action", "s" and "apiLevel",
  // the last three the empty text when absent.
  static Json::Value buildMonitorWithUDict_action_securityInfo_apiLevel(
      const std::optional<Json::Value>& userDictionary, const std::optional<std::string>& action,
      const PLXMonitorSecurityInfo* securityInfo, const std::optional<PLXNumber>& apiLevel);
  // The content object "c": creation time in milliseconds and the thirteen device keys.
  static Json::Value buildContent();
  // The encrypted JSON text of the security fields that are set; none when all three are empty or unset, or when
  // it cannot be encrypted.
  static std::optional<std::string> buildSecurity(const PLXMonitorSecurityInfo& securityInfo);
  // The log record: "u" (the log object), "osType" and "s" (the encrypted secret dictionary, the empty text without
  // one or when it cannot be encrypted).
  static Json::Value buildLoggerWithContent_level_securityDic(const std::string& content, const std::string& level,
                                                              const std::optional<Json::Value>& securityDic);

  // The network type as records write it: "WiFi" becomes "WiFi+mobile".
  static std::string recordNetworkType();
};

}  // namespace doridoraz
