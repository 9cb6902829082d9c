#pragma once

#include <atomic>
#include <memory>

#include "platform/task_queue.h"

namespace doridoraz {

// A run-loop timer on a task queue. It fires at its first fire date, then at first + k x interval; fires missed
// while the queue was busy are skipped, not made up. A timer whose first fire date has passed fires at once.
// A zero interval fires once. The queue keeps the timer alive until it is invalidated (or has fired, for a one-shot
// timer): dropping the handle does not stop it.
// Any thread. A fire that has already begun when invalidate() is called on another thread runs to its end.
class Timer : public std::enable_shared_from_this<Timer> {
 public:
  static std::shared_ptr<Timer> schedule(TaskQueue& queue, MonoTime firstFire, Duration interval, Task block);
  // The usual form: the first fire one interval from now.
  static std::shared_ptr<Timer> scheduleRepeating(TaskQueue& queue, Duration interval, Task block);

  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // Stops the timer for good.
  void invalidate() { valid_.store(false); }
  bool isValid() const { return valid_.load(); }
  Duration interval() const { return interval_; }

 private:
  Timer(TaskQueue& queue, MonoTime firstFire, Duration interval, Task block);
  void armFor(MonoTime fireDate);
  void fire();

  TaskQueue& queue_;
  const MonoTime start_;
  const Duration interval_;
  const Task block_;
  std::atomic<bool> valid_{true};
};

}  // namespace doridoraz
