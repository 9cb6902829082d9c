/*
 * Turns the provider's answer to the configuration query into monitoring settings and one
 * monitoring record. The answer's message, success flag, bounded data and rtcId go into a
 * PLXMonitorUserInfo. The data's "model" string is parsed as JSON, and its "is_zelk_demoted" sets
 * the four storage and upload switches of the shared NMOConfig. The answer then decides whether
 * the configuration counts as fetched and whether failed uploads are retried. fileConfigRecord
 * hands the record to the service monitor, if one is installed.
 */
#include "service/config_answer.h"

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "engine/safe_json.h"
#include "monitor/NMOConfig.h"
#include "monitor/NMOLogger.h"
#include "monitor/NMOMonitor.h"
#include "monitor/PLXLogger.h"
#include "monitor/PLXMonitorUserInfo.h"
#include "platform/json_text.h"
#include "platform/text_values.h"
#include "signaling/NVLogger.h"
#include "signaling/RTCTool.h"
#include "signaling/ServiceMonitor.h"

namespace doridoraz {

namespace {

// Type under which the service monitor receives every record filed here; the tests look records up
// by the same number.
constexpr int64_t kConfigRecordType = 8;

// Whether value nests objects and arrays no deeper than levels.
bool nestsWithin(const Json::Value& value, size_t levels) {
  // Scalars add no level, so a scalar passes even at 0 levels. An object or array needs one level
  // and gives its members one less. Example: {"a":[1]} passes at 2 levels and fails at 1, because
  // the array would be left with 0.
  if (!value.isObject() && !value.isArray()) {
    return true;
  }
  if (levels == 0) {
    return false;
  }
  for (const Json::Value& member : value) {
    if (!nestsWithin(member, levels - 1)) {
      return false;
    }
  }
  return true;
}

// The answer's data as the record keeps it: the data itself within the bounds, an empty object otherwise. Records
// are uploaded as indented text, two spaces a level, so data nested deep would cost its depth times its size there.
Json::Value recordData(const std::optional<Json::Value>& data) {
  if (!data) {
    return Json::Value(Json::objectValue);
  }
  // Depth is checked before the value is printed to measure its size.
  if (!nestsWithin(*data, kMaxConfigRecordDataLevels)) {
    nvLog(kLogWarn, "The configuration answer's data nests deeper than " + std::to_string(kMaxConfigRecordDataLevels) +
                        " levels: its monitoring record keeps none of it");
    return Json::Value(Json::objectValue);
  }
  // This is the size of the compact text. A value that cannot be printed measures 0 bytes here.
  if (const size_t bytes = compactJsonText(*data).value_or("").size(); bytes > kMaxConfigRecordDataBytes) {
    nvLog(kLogWarn, "The configuration answer's data of " + std::to_string(bytes) + " bytes is longer than " +
                        std::to_string(kMaxConfigRecordDataBytes) + ": its monitoring record keeps none of it");
    return Json::Value(Json::objectValue);
  }
  return *data;
}

void fileConfigRecord(std::shared_ptr<PLXMonitorUserInfo> userInfo) {
  // With no service monitor installed, the record is dropped, and the result of filing is ignored.
  if (auto monitor = serviceMonitor()) {
    (void)monitor->monitorWithType_userInfo_securityInfo(kConfigRecordType, std::move(userInfo), nullptr);
  }
}

}  // namespace

void applyConfigAnswer(bool success, const std::optional<std::string>& message, const std::optional<Json::Value>& data,
                       const std::string& rtcId) {
  auto userInfo = std::make_shared<PLXMonitorUserInfo>();
  userInfo->setResultMsg(message);
  userInfo->setResultCode(success);
  userInfo->setData(recordData(data));
  userInfo->setRtcId(rtcId);

  // Missing data reads as null, so every lookup below finds nothing and the model text is empty.
  const Json::Value& answer = data ? *data : Json::Value::nullSingleton();
  const Json::Value* model = jsonMember(answer, "model");
  const std::string modelText = model != nullptr && model->isString() ? model->asString() : std::string();
  const std::optional<Json::Value> config = RTCTool::dictionaryWithJsonString(modelText);
  const Json::Value* demoted = config ? jsonMember(*config, "is_zelk_demoted") : nullptr;
  // A missing key or a string such as "yes" counts as not demoted, which leaves storing and
  // uploading on; 1 or true turns them off.
  const bool isDemoted = demoted != nullptr && (demoted->isNumeric() || demoted->isBool()) && jsonBoolValue(*demoted);
  // The switches are set before success is checked, so a failed answer that still carries a model
  // can demote.
  NMOConfig& monitoring = NMOConfig::sharedInstance();
  monitoring.setLoggerIsSaveInDB(!isDemoted);
  monitoring.setLoggerIsUpload(!isDemoted);
  monitoring.setMonitorIsSaveInDB(!isDemoted);
  monitoring.setMonitorIsUpload(!isDemoted);

  // The configuration counts as fetched only when the model parsed and the gateway reported
  // success. If such an answer lacks a "limit" object, nothing is retried or filed.
  if (config && success) {
    RTCTool::shareInstance().setIsGetConfig(true);
    const Json::Value* limit = jsonMember(*config, "limit");
    if (limit == nullptr || !limit->isObject()) {
      return;
    }
    // A limit without "zelk" yields a null value, which still reaches setLimitConfig; only an
    // object zelk leads to a filed record.
    const Json::Value& zelk = (*limit)["zelk"];
    monitoring.setLimitConfig(zelk);
    NMOLogger::uploadFailedLogs();
    NMOMonitor::uploadFailedMonitor();
    if (zelk.isObject()) {
      PLXLogger::uploadLog(zelk["upload_log"]);
      fileConfigRecord(std::move(userInfo));
    }
    return;
  }
  // Failure, missing data and an unparsable model all end here, and each of them files the record.
  RTCTool::shareInstance().setIsGetConfig(false);
  NMOLogger::uploadFailedLogs();
  NMOMonitor::uploadFailedMonitor();
  fileConfigRecord(std::move(userInfo));
}

}  // namespace doridoraz
