#include "service/config_answer.h"

#include <memory>
#include <utility>

#include "engine/safe_json.h"
#include "monitor/NMOConfig.h"
#include "monitor/NMOLogger.h"
#include "monitor/NMOMonitor.h"
#include "monitor/PLXLogger.h"
#include "monitor/PLXMonitorUserInfo.h"
#include "platform/text_values.h"
#include "signaling/RTCTool.h"
#include "signaling/ServiceMonitor.h"

namespace doridoraz {

namespace {

constexpr int64_t kConfigRecordType = 8;

void fileConfigRecord(std::shared_ptr<PLXMonitorUserInfo> userInfo) {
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
  userInfo->setData(data.value_or(Json::Value(Json::objectValue)));
  userInfo->setRtcId(rtcId);

  const Json::Value& answer = data ? *data : Json::Value::nullSingleton();
  const Json::Value* model = jsonMember(answer, "model");
  const std::string modelText = model != nullptr && model->isString() ? model->asString() : std::string();
  const std::optional<Json::Value> config = RTCTool::dictionaryWithJsonString(modelText);
  const Json::Value* demoted = config ? jsonMember(*config, "is_zelk_demoted") : nullptr;
  const bool isDemoted = demoted != nullptr && (demoted->isNumeric() || demoted->isBool()) && jsonBoolValue(*demoted);
  NMOConfig& monitoring = NMOConfig::sharedInstance();
  monitoring.setLoggerIsSaveInDB(!isDemoted);
  monitoring.setLoggerIsUpload(!isDemoted);
  monitoring.setMonitorIsSaveInDB(!isDemoted);
  monitoring.setMonitorIsUpload(!isDemoted);

  if (config && success) {
    RTCTool::shareInstance().setIsGetConfig(true);
    const Json::Value* limit = jsonMember(*config, "limit");
    if (limit == nullptr || !limit->isObject()) {
      return;
    }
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
  RTCTool::shareInstance().setIsGetConfig(false);
  NMOLogger::uploadFailedLogs();
  NMOMonitor::uploadFailedMonitor();
  fileConfigRecord(std::move(userInfo));
}

}  // namespace doridoraz
