#pragma once

#include <json/value.h>

#include <cstdint>
#include <optional>
#include <string>

#include "monitor/PLXMonitorSecurityInfo.h"
#include "monitor/PLXMonitorUserInfo.h"

namespace doridoraz {

// The kind of a monitor event, 1 to 42; each has one action name.
using PLXMonitorType = int64_t;
// The kind of call of a call step (types 15 to 23): 1 "voip2pstn", 2 "voip2voip", 3 "pstn2voip", else "unknown".
using PLXCallType = int64_t;

// The one entry through which the library reports a monitor event: turns the type into its action name, has the
// record built and hands it to the monitor store, which queues it for the cache and a later upload.
// Class operations only; any thread. A user part belongs to the one reporter that fills it: the entry writes the
// current user id and partner id into it.
class PLXMonitor {
 public:
  PLXMonitor() = delete;

  // Builds and stores the record of one event. true when the store took it (queued for the cache); false, with
  // nothing built, for a type without an action name, and when storing monitor records is switched off.
  static bool monitorWithType_callType_userInfo_securityInfo_apiLevel(PLXMonitorType type, PLXCallType callType,
                                                                      PLXMonitorUserInfo* userInfo,
                                                                      const PLXMonitorSecurityInfo* securityInfo,
                                                                      const std::optional<PLXNumber>& apiLevel);
  // The same with call type 0 and api level 1.
  static bool monitorWithType_userInfo_securityInfo(PLXMonitorType type, PLXMonitorUserInfo* userInfo,
                                                    const PLXMonitorSecurityInfo* securityInfo);

  // The action name of type, the call steps (15 to 23) with the call type's segment; none outside 1 to 42.
  static std::optional<std::string> getActionWithMonitorType_callType(PLXMonitorType type, PLXCallType callType);
  static std::string buildActionMidfix(PLXCallType callType);

  // Asks the store to upload its monitor records now, once the remote configuration has arrived; else nothing. Nothing
  // either while the device's unique id cannot be read: the records wait as they are, and the next upload reads the
  // id again.
  static void uploadByManual();
  // Hands a limit record to the store's limiter unchanged.
  static void setLimitConfig(const Json::Value& config);
};

}  // namespace doridoraz
