/*
 * Assembles monitor and log records as JSON objects from the device facts (monitorDeviceFacts),
 * the current ids (monitorServiceCore), a creation time from the process clock, and the network
 * type. Secret fields are gathered into their own object, turned into JSON text by the service
 * core and encrypted through PLXSecurityUtils with the key and vector from the settings. "s" then
 * gets the Base64 text, or the empty text. Before a monitor record is built, its user part is
 * stamped with the current ids, which changes the caller's object.
 */
#include "monitor/PLXUploadInfoBuilder.h"

#include <charconv>
#include <memory>

#include "monitor/MonitorDeviceFacts.h"
#include "monitor/MonitorServiceCore.h"
#include "monitor/PLXCommonUtils.h"
#include "monitor/PLXSecurityUtils.h"
#include "platform/clock.h"
#include "platform/json_text.h"

namespace doridoraz {

namespace {

// The top-level "osType" is this fixed text, while the device keys carry their own "osType" taken
// from the facts.
constexpr char kOSType[] = "iOS";
// The shortest key the records' cipher takes (AES-128).
constexpr size_t kMinimumKeyLength = 16;

// The thirteen device keys that monitor and log records share.
void addDeviceKeys(Json::Value& object, MonitorDeviceFacts& facts, const std::string& networkType) {
  // The caller computes the network type once and passes it in, so it is read once per record.
  object["appVersion"] = facts.rtcAppVersion();
  object["bundleId"] = facts.rtcBundleId();
  object["osVersion"] = facts.rtcOSVersion();
  object["deviceBrand"] = facts.rtcDeviceBrand();
  object["deviceName"] = facts.rtcDeviceName();
  object["networkType"] = networkType;
  object["sdkVersion"] = facts.rtcSDKVersion();
  object["uniqueId"] = facts.rtcUniqueId();
  object["traceId"] = facts.rtcTraceId();
  object["monitorVersion"] = facts.rtcMonitorVersion();
  object["osType"] = facts.rtcOSType();
  object["rtcSdkVersion"] = facts.vexoSdkVersion();
  object["mqttVersion"] = facts.mqttVersion();
}

// The JSON text of object encrypted under the records' key; none when there is no usable key or no text.
std::optional<std::string> encryptedJson(const Json::Value& object) {
  const std::string key = PLXSecurityUtils::getASK();
  // Keys shorter than 16 bytes stop here. Longer keys of a size AES does not take, such as 20
  // bytes, pass this check and are refused later by encryptAESWithData_key_iv, so the result is
  // none either way.
  if (key.size() < kMinimumKeyLength) {
    return std::nullopt;
  }
  // The service core writes the JSON text; the tests find it in indented form, with line breaks.
  std::optional<std::string> json = monitorServiceCore()->jsonStringWithDictionary(object);
  if (!json) {
    return std::nullopt;
  }
  // encryptAES_key also gives none when the settings hold no vector.
  return PLXSecurityUtils::encryptAES_key(*json, key);
}

// A value of a log line's secret dictionary as text; none when it is to be left out.
std::optional<std::string> secretText(const Json::Value& value) {
  // Nested objects and arrays become JSON text, and scalars become plain text: true gives "1", 12
  // gives "12", -3 gives "-3" and null gives the empty text.
  switch (value.type()) {
    case Json::objectValue:
      return monitorServiceCore()->jsonStringWithDictionary(value);
    case Json::arrayValue:
      // If prettyJsonText fails, the array is kept as the empty text rather than dropped.
      return prettyJsonText(value).value_or("");
    case Json::stringValue:
      return value.asString();
    case Json::booleanValue:
      return value.asBool() ? "1" : "0";
    case Json::intValue:
      // Signed and unsigned integers are handled apart so that large unsigned values print without
      // wrapping.
      return std::to_string(value.asInt64());
    case Json::uintValue:
      return std::to_string(value.asUInt64());
    case Json::realValue: {
      char text[64];
      // to_chars without a format gives the shortest text that reads back to the same double, so
      // 0.5 gives "0.5". 64 characters is more than any double needs.
      const auto written = std::to_chars(text, text + sizeof(text), value.asDouble());
      return std::string(text, written.ptr);
    }
    case Json::nullValue:
      break;
  }
  return std::string();
}

}  // namespace

std::string PLXUploadInfoBuilder::recordNetworkType() {
  std::string type = PLXCommonUtils::getNetworktype();
  return type == "WiFi" ? type + "+mobile" : type;
}

Json::Value PLXUploadInfoBuilder::buildMonitorWithAction_uploadInfo_securityInfo_apiLevel(
    const std::optional<std::string>& action, PLXMonitorUserInfo* userInfo, const PLXMonitorSecurityInfo* securityInfo,
    const std::optional<PLXNumber>& apiLevel) {
  std::optional<Json::Value> userDictionary;
  if (userInfo != nullptr) {
    // The core's current ids overwrite whatever the reporter set. When getRtcId gives none,
    // setRtcId removes any rtcId the reporter had set.
    const std::shared_ptr<MonitorServiceCore> core = monitorServiceCore();
    userInfo->setRtcId(core->getRtcId());
    userInfo->setPartnerId(core->getPartnerId());
    userDictionary = userInfo->toDictionary();
  }
  return buildMonitorWithUDict_action_securityInfo_apiLevel(userDictionary, action, securityInfo, apiLevel);
}

Json::Value PLXUploadInfoBuilder::buildMonitorWithUDict_action_securityInfo_apiLevel(
    const std::optional<Json::Value>& userDictionary, const std::optional<std::string>& action,
    const PLXMonitorSecurityInfo* securityInfo, const std::optional<PLXNumber>& apiLevel) {
  Json::Value record(Json::objectValue);
  record["osType"] = kOSType;
  record["c"] = buildContent();
  // A dictionary that is not an object, like absent user info, gives an empty object, so "u" is
  // always an object.
  record["u"] = userDictionary && userDictionary->isObject() ? *userDictionary : Json::Value(Json::objectValue);
  record["action"] = action.value_or("");
  std::optional<std::string> security;
  if (securityInfo != nullptr) {
    security = buildSecurity(*securityInfo);
  }
  record["s"] = security.value_or("");
  // The boxed number keeps its kind, so apiLevel 3 stays an integer; an absent level gives the
  // empty text, not null.
  record["apiLevel"] = apiLevel ? apiLevel->json : Json::Value("");
  return record;
}

Json::Value PLXUploadInfoBuilder::buildContent() {
  Json::Value content(Json::objectValue);
  // Milliseconds from the process clock, stored as Int64.
  content["createTime"] = Json::Int64{processClock().nowMs()};
  addDeviceKeys(content, *monitorDeviceFacts(), recordNetworkType());
  return content;
}

std::optional<std::string> PLXUploadInfoBuilder::buildSecurity(const PLXMonitorSecurityInfo& securityInfo) {
  // A field that is set but empty counts as empty for this check.
  const auto isEmpty = [](const std::optional<std::string>& field) { return !field || field->empty(); };
  if (isEmpty(securityInfo.calleePhoneNumber()) && isEmpty(securityInfo.calleeShowNumber()) &&
      isEmpty(securityInfo.token())) {
    return std::nullopt;
  }
  Json::Value fields(Json::objectValue);
  // Once any field has content, every set field goes in, even an empty one: an empty phone number
  // next to a token is written as "".
  if (securityInfo.calleePhoneNumber()) {
    fields["calleePhoneNumber"] = *securityInfo.calleePhoneNumber();
  }
  if (securityInfo.calleeShowNumber()) {
    fields["calleeShowNumber"] = *securityInfo.calleeShowNumber();
  }
  if (securityInfo.token()) {
    fields["token"] = *securityInfo.token();
  }
  return encryptedJson(fields);
}

Json::Value PLXUploadInfoBuilder::buildLoggerWithContent_level_securityDic(
    const std::string& content, const std::string& level, const std::optional<Json::Value>& securityDic) {
  const std::string networkType = recordNetworkType();
  const std::shared_ptr<MonitorDeviceFacts> facts = monitorDeviceFacts();
  const std::shared_ptr<MonitorServiceCore> core = monitorServiceCore();
  Json::Value log(Json::objectValue);
  log["level"] = level;
  // formatterDate takes seconds, so the millisecond clock is divided by 1000.0, which keeps the
  // fraction.
  log["createtime"] = PLXCommonUtils::formatterDate(static_cast<double>(processClock().nowMs()) / 1000.0);
  log["content"] = content;
  log["et"] = facts->rtcExtensionData();
  addDeviceKeys(log, *facts, networkType);
  // partnerId is always written, as an Int64. channelId and rtcId below appear only when they are
  // set and non-empty.
  log["partnerId"] = Json::Int64{core->getPartnerId()};
  if (std::optional<std::string> channelId = core->getChannelId(); channelId && !channelId->empty()) {
    log["channelId"] = *channelId;
  }
  if (std::optional<std::string> rtcId = core->getRtcId(); rtcId && !rtcId->empty()) {
    log["rtcId"] = *rtcId;
  }

  Json::Value record(Json::objectValue);
  record["u"] = std::move(log);
  record["osType"] = kOSType;
  std::optional<std::string> security;
  // A secret dictionary that is not an object is ignored, and "s" stays the empty text.
  if (securityDic && securityDic->isObject()) {
    Json::Value texts(Json::objectValue);
    for (const std::string& name : securityDic->getMemberNames()) {
      // A member is kept whenever secretText gives text; for null that text is empty.
      if (std::optional<std::string> text = secretText((*securityDic)[name])) {
        texts[name] = std::move(*text);
      }
    }
    // An empty object still encrypts, as the text of {}, so "s" is not empty in that case.
    security = encryptedJson(texts);
  }
  record["s"] = security.value_or("");
  return record;
}

}  // namespace doridoraz
