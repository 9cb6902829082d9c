#include "platform/timer.h"

#include <chrono>

namespace doridoraz {

Timer::Timer(TaskQueue& queue, MonoTime firstFire, Duration interval, Task block)
    : queue_(queue), start_(firstFire), interval_(interval), block_(std::move(block)) {}

std::shared_ptr<Timer> Timer::schedule(TaskQueue& queue, MonoTime firstFire, Duration interval, Task block) {
  std::shared_ptr<Timer> timer(new Timer(queue, firstFire, interval, std::move(block)));
  timer->armFor(firstFire);
  return timer;
}

std::shared_ptr<Timer> Timer::scheduleRepeating(TaskQueue& queue, Duration interval, Task block) {
  return schedule(queue, processClock().monotonicNow() + interval, interval, std::move(block));
}

void Timer::armFor(MonoTime fireDate) {
  auto delay = std::chrono::ceil<Duration>(fireDate - processClock().monotonicNow());
  // The pending task holds the timer: the queue keeps it alive until it fires or is invalidated.
  queue_.asyncAfter(delay, [self = shared_from_this()] { self->fire(); });
}

void Timer::fire() {
  if (!isValid()) {
    return;
  }
  if (interval_.count() <= 0) {
    invalidate();
    block_();
    return;
  }
  block_();
  if (!isValid()) {
    return;
  }
  // The next fire date after now on the grid start + k x interval; the ones already passed are skipped.
  MonoTime now = processClock().monotonicNow();
  auto elapsed = now - start_;
  int64_t k = elapsed < MonoTime::duration::zero() ? 1 : elapsed / interval_ + 1;
  armFor(start_ + k * interval_);
}

}  // namespace doridoraz
