#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <mutex>
#include <string_view>
#include <thread>

#include "bridge/EventLoop.h"

namespace doridoraz {

class Clock;

// Settings of a looper; the defaults are the production values.
struct LooperOptions {
  // Where due times are read (its monotonic reading); the system clock when null. Must outlive the looper.
  // The loop still waits in real time for the difference between now and the next due time.
  const Clock* clock = nullptr;
  // How long the idle loop sleeps before it looks again; posts, tasks and stop() wake it earlier.
  std::chrono::microseconds idleWait = std::chrono::milliseconds(10);
};

// The bridge's worker thread: runs deferred tasks in posting order, then delivers due events in due-time order
// (equal due times in posting order) and fires timers, one thing at a time, all on its one thread, named
// "com.marandel.eventloop". Due times are read on a monotonic clock, so changing the device time moves nothing.
// While idle it looks again at least every idleWait (10 ms).
//
// Owned by one object (the manager), which must not destroy it on the loop thread itself. Any thread may post
// events and tasks, arm and kill timers, start and stop. One mutex guards the lists and the timer state; it is
// never held while a task, a timer callback or a handler runs.
class Looper {
 public:
  // The loop thread's full name; Linux keeps only its first 15 bytes ("com.marandel.ev") as the system name.
  static constexpr std::string_view kThreadName = "com.marandel.eventloop";
  // start() could not create the loop thread.
  static constexpr int32_t kStartFailed = -3;

  explicit Looper(LooperOptions options = {});
  Looper(const Looper&) = delete;
  Looper& operator=(const Looper&) = delete;
  // Logs "Now Looper::~Looper()\n", stops and joins the loop thread (a task or callback in progress finishes
  // first), then releases each pending task without running it and drops each pending event.
  ~Looper();

  // Registers handler with this looper in the process registry; see EventLoopManager::registerHandler.
  int32_t registerHandler(IHandler* handler);

  // Queues a copy of event, due after delayUs microseconds (a negative delay counts as 0), behind every queued
  // event due at the same time or earlier. The event is delivered (a message, timerId -1) or fired (a timer) on
  // the loop thread; a message for an id that is not registered is logged and dropped there.
  void post(const Event& event, int64_t delayUs);
  // Appends task (ignored when null); it runs before any event that is not yet delivered. The looper owns it
  // from here on and always ends with its Release, also when it is never executed.
  void post_task(ILoopTask* task);

  // Starts the loop thread; returns 0, also when it already runs. After stop() it starts again (from another
  // thread: once the previous loop thread has ended; from the loop thread: that thread simply carries on).
  // Returns -3 when no thread can be created.
  int32_t start();
  // Logs "Now in Looper::stop .started_[%d]" and asks the loop thread to end after what it runs now. Pending
  // tasks and events stay queued. Returns 0.
  int32_t stop();

  // Arms a periodic timer: callback(id, userData) runs on the loop thread every intervalMs milliseconds, each
  // interval counted from the end of the previous run, until kill_timer(id). Returns the timer's id (0, 1, ...).
  int32_t set_timer(uint32_t intervalMs, TimerCallback callback, void* userData);
  // Disarms the timer for good: removes its queued run and, when its callback is running now (even from inside
  // it), keeps it from being armed again. Any id that set_timer returned; other ids do nothing.
  void kill_timer(int32_t timerId);

  // True on this looper's own thread.
  bool isCurrent() const;
  // kThreadName on any looper's thread, empty elsewhere.
  static std::string_view currentThreadName();

 private:
  struct Entry {
    explicit Entry(const Event& queued) : event(queued) {}
    int64_t dueUs = 0;
    Event event;
    int64_t delayUs = 0;
  };
  using EntryList = std::list<Entry>;

  int64_t nowUs() const;
  // Inserts the entries of node (one) by their due time. Needs mu_. True when it became the first entry: the
  // caller then wakes the loop, after releasing mu_, so that the loop does not wake only to wait for the lock.
  [[nodiscard]] bool insertLocked(EntryList& node, int64_t delayUs);
  void run();
  // One turn of the loop: one task, one event, or one wait.
  void runOnce();
  void runTask(std::unique_lock<std::mutex>& lock);
  void deliverFirstEvent(std::unique_lock<std::mutex>& lock);

  const Clock& clock_;
  const std::chrono::microseconds idleWait_;

  std::atomic<bool> started_{false};

  // Serialises start() and the destructor, which create and join the thread.
  std::mutex lifeMu_;
  // Guarded by lifeMu_.
  std::thread worker_;

  std::mutex mu_;
  std::condition_variable wake_;
  // Guarded by mu_.
  EntryList events_;
  std::deque<ILoopTask*> tasks_;
  uint32_t nextTimerId_ = 0;
  // The timer whose callback runs now (one entry or none), from the moment it leaves the event list until it is
  // armed again: a kill_timer meanwhile clears its periodic flag. Killed ids need no other memory: a timer that is
  // neither queued nor running can never be armed again.
  EntryList currentTimer_;
};

}  // namespace doridoraz
