#include "engine/vexo_channel_mgr_guard.h"

#include <functional>
#include <utility>

#include "engine/vexo_log.h"

namespace doridoraz {

VexoChannelMgrGuard::VexoChannelMgrGuard(std::string name, std::chrono::milliseconds timeout)
    : name_(std::move(name)), timeout_(timeout) {}

VexoChannelMgrGuard::~VexoChannelMgrGuard() { stop(); }

bool VexoChannelMgrGuard::start(std::function<void()> onTimeout) {
  if (onGuardThread()) {
    return false;
  }
  std::lock_guard<std::mutex> control(control_);
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopRequested_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopRequested_ = false;
    running_ = true;
  }
  // The deadline is taken here, not when the new thread first runs, so time that passes before then counts.
  const Clock& clock = processClock();
  const MonoTime deadline = clock.monotonicNow() + timeout_;
  if (!thread_.start([this, clock = &clock, deadline, onTimeout = std::move(onTimeout)]() mutable {
        run(*clock, deadline, std::move(onTimeout));
      })) {
    std::lock_guard<std::mutex> lock(mu_);
    running_ = false;
    return false;
  }
  return true;
}

bool VexoChannelMgrGuard::stop() {
  const bool self = onGuardThread();
  std::unique_lock<std::mutex> control(control_, std::defer_lock);
  if (!self) {
    control.lock();
  }
  bool wasRunning = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    wasRunning = running_;
    stopRequested_ = true;
  }
  wake_.notify_all();
  if (!self && thread_.joinable()) {
    thread_.join();
  }
  return wasRunning;
}

bool VexoChannelMgrGuard::isRunning() {
  std::lock_guard<std::mutex> lock(mu_);
  return running_;
}

bool VexoChannelMgrGuard::onGuardThread() const { return guardThreadId_.load() == std::this_thread::get_id(); }

void VexoChannelMgrGuard::run(const Clock& clock, MonoTime deadline, std::function<void()> onTimeout) {
  guardThreadId_.store(std::this_thread::get_id());
  vexoLog(kVlogError, "VexoChannelMgr::%s thread start", name_.c_str());
  bool stopped = false;
  {
    std::unique_lock<std::mutex> lock(mu_);
    stopped = clock.waitUntil(wake_, lock, deadline, [this] { return stopRequested_; });
    // A guard whose time-out is being reported no longer guards anything: a request made from the report, or just
    // after it, is not one that came too quickly.
    if (!stopped) {
      running_ = false;
    }
  }
  if (!stopped && onTimeout) {
    onTimeout();
  }
  vexoLog(kVlogError, "VexoChannelMgr::%s thread stop", name_.c_str());
  {
    std::lock_guard<std::mutex> lock(mu_);
    running_ = false;
  }
  // Cleared before the thread ends, so that a later thread that gets the same id is never taken for this one.
  guardThreadId_.store(std::thread::id());
}

}  // namespace doridoraz
