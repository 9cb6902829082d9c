#include "monitor/NMOMonitor.h"

#include "monitor/NMOCacheManager.h"
#include "monitor/NMOConfig.h"
#include "monitor/NMOUploadManager.h"

namespace doridoraz {

std::optional<NMOMonitorRecord> NMOMonitor::buildMonitorRecordWithClass_obj(NMOObjectKind /*kind*/,
                                                                            const Json::Value& object) {
  std::optional<std::string> content = NMOUtil::recordContent(object);
  if (!content) {
    return std::nullopt;
  }
  NMOMonitorRecord record;
  record.content = std::move(*content);
  return record;
}

bool NMOMonitor::store(const Json::Value& object, int64_t urgency) {
  if (!NMOConfig::sharedInstance().monitorIsSaveInDB()) {
    return false;
  }
  std::optional<NMOMonitorRecord> record = buildMonitorRecordWithClass_obj(NMOObjectKind::kDictionary, object);
  if (!record) {
    return false;
  }
  record->urgency = urgency;
  NMOCacheManager::shareInstance()->cacheMonitor_block(std::move(*record), [](bool stored) {
    if (stored) {
      NMOUploadManager::shareInstance()->startLooper();
    }
  });
  return true;
}

bool NMOMonitor::monitorDictionary(const Json::Value& object) { return store(object, NMOMonitorRecord::kOrdinary); }

bool NMOMonitor::monitorRealtimeDictionary(const Json::Value& object) {
  return store(object, NMOMonitorRecord::kUrgent);
}

void NMOMonitor::uploadMonitorByManual() { NMOUploadManager::shareInstance()->uploadMonitorByManual(); }

void NMOMonitor::uploadFailedMonitor() { NMOUploadManager::shareInstance()->uploadFailedMonitor(); }

void NMOMonitor::setLimitConfig(const Json::Value& config) {
  NMOUploadManager::shareInstance()->setLimitConfig(config);
}

}  // namespace doridoraz
