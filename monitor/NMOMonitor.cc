/*
 * Fronts the monitor record store. A store checks that monitor storing is on, builds a record from
 * the JSON object, sets its urgency and hands it to the shared cache, which answers later; the
 * upload looper is started only once the cache reports the record stored. The upload and limit
 * calls forward to the shared upload manager, and the exit hook makes a normal process end wait,
 * within a bound, for uploads on their way.
 */
#include "monitor/NMOMonitor.h"

#include <cstdlib>
#include <mutex>

#include "monitor/NMOCacheManager.h"
#include "monitor/NMOConfig.h"
#include "monitor/NMOUploadManager.h"

namespace doridoraz {

// The kind is not used; recordContent alone decides whether the object can become content.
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
  // Checked first, so nothing is built when storing is off.
  if (!NMOConfig::sharedInstance().monitorIsSaveInDB()) {
    return false;
  }
  std::optional<NMOMonitorRecord> record = buildMonitorRecordWithClass_obj(NMOObjectKind::kDictionary, object);
  if (!record) {
    return false;
  }
  record->urgency = urgency;
  // The block runs when the cache has answered; a failed store leaves the looper alone.
  NMOCacheManager::shareInstance()->cacheMonitor_block(std::move(*record), [](bool stored) {
    if (stored) {
      NMOUploadManager::shareInstance()->startLooper();
    }
  });
  // Answered before the record is stored, which the cache does on its own queue.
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

void NMOMonitor::finishUploadsOnTheirWayAtExit(Duration (*bound)()) {
  static std::once_flag registered;
  // The first call's bound is the one kept; later calls do not reach this block.
  std::call_once(registered, [bound] {
    // Made now, never destroyed: the exit handler finds it, and makes no queue while the process ends.
    (void)NMOUploadManager::shareInstance();
    // Kept in a static because atexit takes a plain function, so the lambda passed to it cannot
    // capture bound.
    static Duration (*const endBound)() = bound;
    std::atexit([] { (void)NMOUploadManager::shareInstance()->finishUploadsOnTheirWay(endBound()); });
  });
}

}  // namespace doridoraz
