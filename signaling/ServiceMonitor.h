#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "signaling/installed_seam.h"

namespace doridoraz {

class PLXMonitorSecurityInfo;
class PLXMonitorUserInfo;

// Monitor record types that the signaling tool and the transport file.
inline constexpr int64_t kMonitorRequestGivenUp = 10;
inline constexpr int64_t kMonitorBrokerConnect = 11;
inline constexpr int64_t kMonitorBrokerDisconnect = 12;
inline constexpr int64_t kMonitorBrokerSessionEvent = 13;

// The monitor entry through which the service core files monitor records. Implemented by monitoring. Any thread.
class ServiceMonitor {
 public:
  virtual ~ServiceMonitor() = default;

  // Files one record of type (1 to 42) with call type 0 and api level 1; either part may be none. Answers whether
  // it was queued (false for a type outside 1 to 42, which files nothing).
  virtual bool monitorWithType_userInfo_securityInfo(int64_t type, std::shared_ptr<PLXMonitorUserInfo> userInfo,
                                                     std::shared_ptr<PLXMonitorSecurityInfo> securityInfo) = 0;
  // The same with an explicit call type (1 internet to telephone, 2 internet to internet, 3 telephone to internet)
  // and api level.
  virtual bool monitorWithType_callType_userInfo_securityInfo_apiLevel(
      int64_t type, int64_t callType, std::shared_ptr<PLXMonitorUserInfo> userInfo,
      std::shared_ptr<PLXMonitorSecurityInfo> securityInfo, int64_t apiLevel) = 0;
  // Uploads the stored monitor records now, once the remote configuration has arrived; otherwise nothing.
  virtual void uploadByManual() = 0;
};

// The process's monitor entry. Until one is set, records are dropped. Set it before the first record (the façade at
// construction, tests at their start); any thread.
inline void setServiceMonitor(std::shared_ptr<ServiceMonitor> monitor) {
  installedSeam<ServiceMonitor>().store(std::move(monitor));
}
inline std::shared_ptr<ServiceMonitor> serviceMonitor() { return installedSeam<ServiceMonitor>().load(); }

}  // namespace doridoraz
