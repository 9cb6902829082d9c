#pragma once

#include <json/value.h>

#include <optional>

#include "monitor/NMORecord.h"
#include "monitor/NMOUtil.h"
#include "platform/clock.h"

namespace doridoraz {

// The front through which monitor records enter the cache and monitor uploads are asked for. Class operations only;
// any thread. A store returns at once: true means the record was queued for storing on the cache queue, not that
// it was stored; a record that is stored starts the upload timer (which does nothing unless the upload type is 1).
// Works on the library's default cache and upload manager.
class NMOMonitor {
 public:
  NMOMonitor() = delete;

  // Stores one ordinary monitor record (urgency 2). false, storing nothing, when storing monitor records is switched
  // off or the object cannot become a record's content.
  static bool monitorDictionary(const Json::Value& object);
  // Stores one urgent monitor record (urgency 1); otherwise as monitorDictionary.
  static bool monitorRealtimeDictionary(const Json::Value& object);
  // A record whose content is made from object (NMOUtil::recordContent), or none.
  static std::optional<NMOMonitorRecord> buildMonitorRecordWithClass_obj(NMOObjectKind kind, const Json::Value& object);

  static void uploadMonitorByManual();
  static void uploadFailedMonitor();
  static void setLimitConfig(const Json::Value& config);
  // Has a normal end of the process (a return from main, exit()) wait on its thread for the uploads on their way
  // (NMOUploadManager::finishUploadsOnTheirWay) at most bound() long, so that a batch the remote side took is not sent
  // again by the next run. The first call registers it; later calls change nothing.
  static void finishUploadsOnTheirWayAtExit(Duration (*bound)());

 private:
  static bool store(const Json::Value& object, int64_t urgency);
};

}  // namespace doridoraz
