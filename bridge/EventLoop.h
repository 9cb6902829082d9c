#pragma once

#include <atomic>
#include <cstdint>

#include "engine/param.h"

namespace doridoraz {

// What a looper calls when a timer is due: the timer's id and the user data given to Looper::set_timer.
using TimerCallback = void (*)(int32_t timerId, void* userData);

// One message for a registered handler, or one run of a timer. A plain value: every copy is independent.
//
// Strings of the payload: a poster calls param.dupString() before posting, so that the payload owns its strings.
// Every copy (the queued entry, the copy taken off the list for delivery) then owns copies of its own and frees
// them when it goes, so the strings stay valid from posting until delivery has ended and each is freed once.
struct Event {
  // What the event means to its handler; 0 for timers.
  uint32_t code = 0;
  // Handler id of the receiver (see IHandler).
  int32_t targetId = 0;
  // Up to 20 typed values, read back in the order they were put.
  Param param;
  // -1 for a message; otherwise the id of the timer this event is.
  int32_t timerId = -1;
  // Timer events only: fire again one interval after each run.
  bool periodic = false;
  // Timer events only: called with timerId and userData when the timer is due.
  TimerCallback timerCallback = nullptr;
  void* userData = nullptr;

  // A message for the same handler with the same code: empty payload, timerId -1, no timer fields.
  Event dup() const;
  // Queues a copy for the target handler's looper, due after delayUs microseconds (a negative delay counts as 0).
  // Returns 0, or -2 when the target is not registered or its looper or handler is gone (see
  // EventLoopManager::postMessage). Any thread.
  int32_t post(int64_t delayUs) const;
};

// Receives the events posted to its handler id, one at a time, on the thread of the looper it was registered
// with. The id is 0 until Looper::registerHandler (or EventLoopManager::registerHandler) gives it one.
//
// Destroying a handler tells the registry, so later posts to its id are refused and events still queued for it
// are dropped: the registry never keeps a pointer to a destroyed handler. A handler must not be destroyed while
// its looper may be delivering to it on another thread: destroy it on the looper's thread, or stop and destroy
// the looper first.
class IHandler {
 public:
  IHandler() = default;
  IHandler(const IHandler&) = delete;
  IHandler& operator=(const IHandler&) = delete;
  virtual ~IHandler();

  // Called on the looper's thread with each event for this handler. May post further events and tasks.
  virtual void onEvent(const Event& event) = 0;

  // The id given at registration; 0 while not registered. Any thread.
  int32_t handlerId() const { return handlerId_.load(); }

 private:
  friend class EventLoopManager;
  std::atomic<int32_t> handlerId_{0};
};

// A deferred task: the looper runs every queued task, in posting order, before it delivers the next event.
// The looper calls Execute and then Release, which disposes of the task; a task still queued when the looper is
// destroyed is only released.
class ILoopTask {
 public:
  virtual void Execute() = 0;
  virtual void Release() = 0;
  virtual ~ILoopTask() = default;
};

}  // namespace doridoraz
