#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "engine/guard_thread.h"
#include "platform/clock.h"

namespace doridoraz {

// One request guard of the channel manager: a thread that waits for the answer to one request and, when the
// answer has not stopped it within its time-out, reports the time-out on its own thread. The wait is measured on
// the process clock's monotonic reading, from the call of start, so a change of the device time neither shortens
// nor stretches it (and under mock time it ends when the mock clock passes the deadline).
// At most one guard thread exists at a time: start joins the previous one, and so do stop and the destructor, so
// every thread is joined exactly once and none outlives the guard. Owned by VexoChannelMgr.
// Threads: start, stop and isRunning may be called from any thread at once (the requesting thread, the thread
// that delivers received messages); control_ serialises start and stop.
class VexoChannelMgrGuard {
 public:
  // name appears in the guard's log lines ("VexoChannelMgr::<name> thread start").
  VexoChannelMgrGuard(std::string name, std::chrono::milliseconds timeout);
  // Stops the guard without a time-out call and waits for its thread.
  ~VexoChannelMgrGuard();
  VexoChannelMgrGuard(const VexoChannelMgrGuard&) = delete;
  VexoChannelMgrGuard& operator=(const VexoChannelMgrGuard&) = delete;

  // Waits for an earlier guard thread (stopping it if it still waits), then starts a new one, which calls
  // onTimeout on its own thread, outside the guard's locks, unless stop comes first. False when the thread cannot
  // be started, or when start is called from the guard's own thread (it cannot wait for itself); then nothing
  // will be called and the guard is idle.
  [[nodiscard]] bool start(std::function<void()> onTimeout);
  // Ends the waiting guard thread without its time-out call and waits for the thread to end; a time-out call
  // already under way finishes first. True when the guard was running. From the guard's own thread (inside the
  // time-out call) it only marks the guard stopped.
  bool stop();
  // True from start until the guard thread ends, by a stop or after its time-out call.
  bool isRunning();

 private:
  void run(const Clock& clock, MonoTime deadline, std::function<void()> onTimeout);
  // True on the guard thread itself (inside the time-out call).
  bool onGuardThread() const;

  const std::string name_;
  const std::chrono::milliseconds timeout_;
  // The id of the guard thread while it runs, set and cleared by the thread itself; empty otherwise. Lets start
  // and stop, called from the time-out call, avoid waiting for their own thread or for control_, which a thread
  // that waits for this one may hold.
  std::atomic<std::thread::id> guardThreadId_{};

  // Serialises start and stop, so that two threads never replace or join thread_ at once. Never taken by the
  // guard thread, which is why stop may wait for that thread while holding it.
  std::mutex control_;
  // Guarded by control_.
  GuardThread thread_;

  std::mutex mu_;
  std::condition_variable wake_;
  // Guarded by mu_.
  bool stopRequested_ = false;
  bool running_ = false;
};

}  // namespace doridoraz
