#pragma once

#include <json/value.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "signaling/ServiceMonitor.h"

namespace doridoraz {

// A monitor entry for tests that records every record and manual upload it is asked for. Any thread, guarded by
// mu_.
class RecordingServiceMonitor final : public ServiceMonitor {
 public:
  struct Record {
    int64_t type = 0;
    int64_t callType = 0;
    int64_t apiLevel = 1;
    // The user part's properties; null when there was none.
    Json::Value userInfo;
    bool hasSecurityInfo = false;
    std::optional<std::string> securityToken;
    std::optional<std::string> calleePhoneNumber;
    std::optional<std::string> calleeShowNumber;
  };

  // Makes one and installs it as the process's monitor entry.
  static std::shared_ptr<RecordingServiceMonitor> install();

  bool monitorWithType_userInfo_securityInfo(int64_t type, std::shared_ptr<PLXMonitorUserInfo> userInfo,
                                             std::shared_ptr<PLXMonitorSecurityInfo> securityInfo) override;
  bool monitorWithType_callType_userInfo_securityInfo_apiLevel(int64_t type, int64_t callType,
                                                               std::shared_ptr<PLXMonitorUserInfo> userInfo,
                                                               std::shared_ptr<PLXMonitorSecurityInfo> securityInfo,
                                                               int64_t apiLevel) override;
  void uploadByManual() override;

  std::vector<Record> records() const;
  std::vector<Record> recordsOfType(int64_t type) const;
  std::vector<int64_t> types() const;
  int uploadCount() const;
  // Waits up to timeout until count records of type have been filed; true when they have.
  bool waitForRecords(int64_t type, size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // Waits up to timeout until a record of type that matches has been filed; true when one has. matches runs under
  // the recorder's lock.
  bool waitForRecord(int64_t type, const std::function<bool(const Record&)>& matches,
                     std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable recorded_;
  // Guarded by mu_.
  std::vector<Record> records_;
  int uploads_ = 0;
};

}  // namespace doridoraz
