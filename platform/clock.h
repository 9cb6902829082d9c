#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace doridoraz {

using Duration = std::chrono::milliseconds;
using MonoTime = std::chrono::steady_clock::time_point;

// Wall-clock and monotonic time. Implementations are safe to read from any thread.
class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since 1970-01-01 00:00 UTC.
  virtual int64_t nowMs() const = 0;
  // A time that never goes back; only differences between two readings mean anything.
  virtual MonoTime monotonicNow() const = 0;

  // Waits on cv (lock holds its mutex and is released while waiting) until stop() holds or the monotonic reading
  // reaches deadline; returns stop(). cv must be notified after what stop() reads has changed.
  template <class Predicate>
  bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, MonoTime deadline,
                 Predicate stop) const {
    while (!stop()) {
      if (!waitOnce(cv, lock, deadline)) {
        return stop();
      }
    }
    return true;
  }

  // One wait of waitUntil: until cv is notified, a spurious wake-up, or deadline; false once deadline has come.
  virtual bool waitOnce(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, MonoTime deadline) const = 0;
};

// Milliseconds since 1970-01-01 00:00 UTC by the operating system's clock, as SystemClock reads them, without a
// virtual call: for the platform log, which also writes while no descriptor is left, where a sanitizer build cannot
// check the object of a virtual call it meets for the first time.
int64_t systemNowMs();

// The operating system's clocks.
class SystemClock final : public Clock {
 public:
  int64_t nowMs() const override;
  MonoTime monotonicNow() const override;
  bool waitOnce(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, MonoTime deadline) const override;
};

// A clock that moves only when told to. Both readings advance together. Any thread.
class ManualClock final : public Clock {
 public:
  // 2023-11-14 22:13:20 UTC: a fixed, recognisable start.
  static constexpr int64_t kDefaultStartMs = 1'700'000'000'000;

  explicit ManualClock(int64_t startMs = kDefaultStartMs) : wallBaseMs_(startMs - kMonoStartNs / 1'000'000) {}

  int64_t nowMs() const override { return wallBaseMs_.load() + monoNs_.load() / 1'000'000; }
  MonoTime monotonicNow() const override { return MonoTime(std::chrono::nanoseconds(monoNs_.load())); }
  // The clock moves without notice to waiting threads, so a wait looks at it again after each millisecond of real
  // time.
  bool waitOnce(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, MonoTime deadline) const override;

  // Moves both readings forward by d (d must not be negative).
  void advance(Duration d);
  // Moves both readings to the monotonic time t (no effect when t is not later).
  void advanceTo(MonoTime t);
  // Sets the wall-clock reading alone, as a user changing the device time would.
  void setNowMs(int64_t ms) { wallBaseMs_.store(ms - monoNs_.load() / 1'000'000); }

 private:
  // Starts one day in, so that "now minus a few seconds" is never before the epoch of the steady clock.
  static constexpr int64_t kMonoStartNs = int64_t{86'400} * 1'000'000'000;

  // The wall clock is the monotonic reading plus this base.
  std::atomic<int64_t> wallBaseMs_;
  std::atomic<int64_t> monoNs_{kMonoStartNs};
};

// The clock of the running process: the system clock, or the manual clock of an installed mock-time environment.
Clock& processClock();

}  // namespace doridoraz
