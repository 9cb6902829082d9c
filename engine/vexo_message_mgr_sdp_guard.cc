// The SDP guard of VexoMessageMgr: one thread per local offer, which reports when the remote side's SDP and
// candidates do not come in time.
#include <cassert>

#include "engine/vexo_log.h"
#include "engine/vexo_message_mgr.h"
#include "engine/vexo_message_mgr_handler.h"

namespace doridoraz {

int32_t VexoMessageMgr::startSdpGuard(const std::string& channelId) {
  std::lock_guard<std::mutex> threadLock(guardThreadMu_);
  if (guardThread_.isCurrent()) {
    // Asked from the guard's own report: the thread cannot wait for itself to end.
    vexoLog(kVlogError, "VexoMessageMgr sdp guard cannot restart from its own thread");
    return kGuardNotStarted;
  }
  stopAndJoinGuardLocked();
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopGuard_ = false;
    m_sdpChannelId = channelId;
    m_status = kGuardWaiting;
  }
  if (!guardThread_.start([this] { Timer(); }, options_.startGuardThread)) {
    std::lock_guard<std::mutex> lock(mu_);
    m_status = kGuardIdle;
    vexoLog(kVlogError, "VexoMessageMgr sdp guard thread failed to start");
    return kGuardNotStarted;
  }
  return kOk;
}

void VexoMessageMgr::stopSdpGuard() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopGuard_ = true;
  }
  guardWake_.notify_all();
}

void VexoMessageMgr::dismissTimer() { stopSdpGuard(); }

void VexoMessageMgr::stopAndJoinGuardLocked() {
  stopSdpGuard();
  if (guardThread_.joinable()) {
    // Joining from the guard's own thread would wait for itself; the class comment rules out deletion from its report.
    assert(!guardThread_.isCurrent());
    guardThread_.join();
  }
}

void VexoMessageMgr::Timer() {
  int32_t status = kGuardIdle;
  {
    std::lock_guard<std::mutex> lock(mu_);
    status = m_status;
  }
  vexoLog(kVlogError, "VexoMessageMgr timer thread start, m_status %d", status);

  VexoMessageMgrHandler* reportTo = nullptr;
  {
    std::unique_lock<std::mutex> lock(mu_);
    // The deadline is taken once, on the monotonic clock, so a change of the device time does not move it.
    guardWake_.wait_for(lock, options_.sdpGuardTimeout, [this] { return stopGuard_; });
    if (!stopGuard_ && m_status == kGuardWaiting) {
      reportTo = handler_;
    }
  }
  if (reportTo != nullptr) {
    reportTo->onReceiveSdpCandidates(kSdpTimeoutChannelId, VexoSdpInfo{}, {});
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    m_status = kGuardIdle;
  }
  vexoLog(kVlogError, "VexoMessageMgr timer thread stop");
}

}  // namespace doridoraz
