// The call guard: one thread per manager that waits, on the monotonic clock, for the answer to the latest outgoing
// call and tells the handler once when the call time-out passes first.

#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "engine/vexo_call_mgr.h"
#include "engine/vexo_call_mgr_handler.h"
#include "engine/vexo_log.h"

namespace doridoraz {

bool VexoCallMgr::onGuardThreadLocked() const { return guardThread_.isCurrent(); }

void VexoCallMgr::joinGuardThreadLocked(std::unique_lock<std::mutex>& lock) {
  // Another thread may start a guard while this one joins; that guard ends too, so the slot ends empty.
  while (guardThread_.joinable()) {
    stop_ = true;
    guardWake_.notify_all();
    GuardThread ending = std::move(guardThread_);
    lock.unlock();
    ending.join();
    lock.lock();
  }
}

int32_t VexoCallMgr::startGuard(const std::string& channelId, const std::string& calleeId) {
  std::unique_lock<std::mutex> lock(mu_);
  // Called from the guard's own report, the running thread cannot join itself: it takes up the new call and waits
  // again once the report returns. Otherwise a guard still waiting ends without a report, and its thread is joined
  // before the next one starts.
  const bool fromReport = onGuardThreadLocked();
  if (!fromReport) {
    joinGuardThreadLocked(lock);
  }
  m_timeoutCalleeId = calleeId;
  m_timeoutChannelId = channelId;
  m_status = kGuardWaiting;
  stop_ = false;
  ++guardGeneration_;
  if (fromReport) {
    return 0;
  }
  std::string failure;
  // The thread waits for this start only: one that starts running after a later start waits for nothing.
  // Timer takes mu_ before anything else, so it sees guardThread_ set.
  const bool started = guardThread_.start(
      [this, generation = guardGeneration_, destroyed = destroyed_] { Timer(generation, *destroyed); },
      [this, &failure](std::thread& thread, std::function<void()> body) {
        try {
          thread = startGuardThread_(std::move(body));
        } catch (const std::system_error& error) {
          failure = error.what();
          return false;
        }
        return true;
      });
  if (!started) {
    m_status = kGuardIdle;
    lock.unlock();
    vexoLog(kVlogError, "VexoCallMgr call guard thread not started: %s", failure.c_str());
    return kGuardStartFailed;
  }
  return 0;
}

void VexoCallMgr::stopGuard() {
  std::unique_lock<std::mutex> lock(mu_);
  if (onGuardThreadLocked()) {
    // From inside the guard's own report: the thread ends once the report returns, and is joined by the next
    // start or by the destructor.
    stop_ = true;
    return;
  }
  joinGuardThreadLocked(lock);
}

void VexoCallMgr::Timer(uint64_t generation, const std::atomic<bool>& destroyed) {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    const int32_t status = m_status;
    const std::chrono::milliseconds timeout = m_callTimeout;
    lock.unlock();
    vexoLog(kVlogError, "VexoCallMgr::Timer thread start, m_status %d", status);
    lock.lock();
    // One deadline on the monotonic clock for the whole wait: a wake-up early, or a change of the device time,
    // moves nothing.
    guardWake_.wait_for(lock, timeout, [&] { return stop_ || generation != guardGeneration_; });

    if (!stop_ && generation == guardGeneration_ && m_status == kGuardWaiting && handler_ != nullptr) {
      VexoCallMgrHandler* const handler = handler_;
      const std::string channelId = m_timeoutChannelId;
      const std::string calleeId = m_timeoutCalleeId;
      lock.unlock();
      handler->onCallTimeout(channelId, calleeId);
      if (destroyed.load()) {
        // The report destroyed the manager: nothing of it may be touched, its mutex included.
        vexoLog(kVlogError, "VexoCallMgr::Timer thread stop, m_status %d", kGuardIdle);
        return;
      }
      lock.lock();
    }
    if (generation == guardGeneration_) {
      m_status = kGuardIdle;
    }
    // Only a start made inside the report, while this thread still holds the slot, re-arms it; a thread that
    // another one is joining ends.
    const bool restartedByReport = onGuardThreadLocked() && !stop_ && generation != guardGeneration_;
    lock.unlock();
    vexoLog(kVlogError, "VexoCallMgr::Timer thread stop, m_status %d", kGuardIdle);
    lock.lock();
    if (!restartedByReport) {
      return;
    }
    generation = guardGeneration_;
  }
}

}  // namespace doridoraz
