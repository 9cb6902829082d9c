/*
 * Records monitor calls for tests. Each accepted call becomes a Record copied out of the user and
 * security info objects, appended under mu_ and announced on recorded_, so that waitForRecords and
 * waitForRecord can block until it arrives. Manual uploads only bump a counter, and readers always
 * get copies.
 */
#include "testing/recording_service_monitor.h"

#include <algorithm>

#include "monitor/PLXMonitorSecurityInfo.h"
#include "monitor/PLXMonitorUserInfo.h"

namespace doridoraz {

std::shared_ptr<RecordingServiceMonitor> RecordingServiceMonitor::install() {
  auto monitor = std::make_shared<RecordingServiceMonitor>();
  setServiceMonitor(monitor);
  return monitor;
}

bool RecordingServiceMonitor::monitorWithType_userInfo_securityInfo(
    int64_t type, std::shared_ptr<PLXMonitorUserInfo> userInfo, std::shared_ptr<PLXMonitorSecurityInfo> securityInfo) {
  // The short form files its record as callType 0 and apiLevel 1, so both entry points produce the
  // same Record shape.
  return monitorWithType_callType_userInfo_securityInfo_apiLevel(type, 0, std::move(userInfo), std::move(securityInfo),
                                                                 1);
}

bool RecordingServiceMonitor::monitorWithType_callType_userInfo_securityInfo_apiLevel(
    int64_t type, int64_t callType, std::shared_ptr<PLXMonitorUserInfo> userInfo,
    std::shared_ptr<PLXMonitorSecurityInfo> securityInfo, int64_t apiLevel) {
  // Types outside 1 to 42 are refused: nothing is recorded, no waiter is woken, and false is
  // returned.
  if (type < 1 || type > 42) {
    return false;
  }
  Record record;
  record.type = type;
  record.callType = callType;
  record.apiLevel = apiLevel;
  // The info is copied now, as a dictionary and strings, so the record does not depend on the info
  // objects after the call; a missing part leaves userInfo null and hasSecurityInfo false.
  if (userInfo) {
    record.userInfo = userInfo->toDictionary();
  }
  if (securityInfo) {
    record.hasSecurityInfo = true;
    record.securityToken = securityInfo->token();
    record.calleePhoneNumber = securityInfo->calleePhoneNumber();
    record.calleeShowNumber = securityInfo->calleeShowNumber();
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    records_.push_back(std::move(record));
  }
  recorded_.notify_all();
  return true;
}

// Uploads are only counted, with no notification, so the waits do not react to them.
void RecordingServiceMonitor::uploadByManual() {
  std::lock_guard<std::mutex> lock(mu_);
  ++uploads_;
}

std::vector<RecordingServiceMonitor::Record> RecordingServiceMonitor::records() const {
  std::lock_guard<std::mutex> lock(mu_);
  return records_;
}

std::vector<RecordingServiceMonitor::Record> RecordingServiceMonitor::recordsOfType(int64_t type) const {
  std::vector<Record> matching;
  // Moves out of the copy that records() returned; records_ itself is untouched.
  for (auto& record : records()) {
    if (record.type == type) {
      matching.push_back(std::move(record));
    }
  }
  return matching;
}

std::vector<int64_t> RecordingServiceMonitor::types() const {
  std::vector<int64_t> types;
  for (const auto& record : records()) {
    types.push_back(record.type);
  }
  return types;
}

int RecordingServiceMonitor::uploadCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return uploads_;
}

}  // namespace doridoraz

namespace doridoraz {

bool RecordingServiceMonitor::waitForRecords(int64_t type, size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  // Counts the records of the type under the lock on every wake, so a count of 0 is met at once.
  return recorded_.wait_for(lock, timeout, [&] {
    size_t seen = 0;
    for (const auto& record : records_) {
      seen += record.type == type ? 1 : 0;
    }
    return seen >= count;
  });
}

bool RecordingServiceMonitor::waitForRecord(int64_t type, const std::function<bool(const Record&)>& matches,
                                            std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  // Only records of the given type are passed to matches.
  return recorded_.wait_for(lock, timeout, [&] {
    return std::any_of(records_.begin(), records_.end(),
                       [&](const Record& record) { return record.type == type && matches(record); });
  });
}

}  // namespace doridoraz
