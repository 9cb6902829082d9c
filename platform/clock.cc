/*
 * The system clock reads the operating system. The manual clock keeps one atomic monotonic count
 * in nanoseconds plus a wall-clock base, and its waits poll because advancing it notifies no one.
 */
#include "platform/clock.h"

#include "platform/dispatch.h"

namespace doridoraz {

int64_t systemNowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t SystemClock::nowMs() const { return systemNowMs(); }

MonoTime SystemClock::monotonicNow() const { return std::chrono::steady_clock::now(); }

bool SystemClock::waitOnce(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, MonoTime deadline) const {
  // A spurious wake-up also returns true here, so waitUntil checks its predicate again before
  // deciding.
  return cv.wait_until(lock, deadline) == std::cv_status::no_timeout;
}

bool ManualClock::waitOnce(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, MonoTime deadline) const {
  // If the deadline has already been reached, there is no wait and the call reports a timeout.
  if (monotonicNow() >= deadline) {
    return false;
  }
  // cv may still wake it early; either way, the deadline is compared again below against the
  // manual time.
  cv.wait_for(lock, std::chrono::milliseconds(1));
  return monotonicNow() < deadline;
}

void ManualClock::advance(Duration d) {
  // Zero or negative steps are ignored, so the monotonic reading never goes back.
  if (d.count() > 0) {
    monoNs_.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
  }
}

void ManualClock::advanceTo(MonoTime t) {
  int64_t target = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  int64_t current = monoNs_.load();
  // On failure, compare_exchange_weak reloads current. The loop stops once the count reaches
  // target or another thread has moved it further; for example, target 5 s while another advance
  // set 6 s leaves 6 s.
  while (target > current && !monoNs_.compare_exchange_weak(current, target)) {
  }
}

// Returns whichever clock the dispatcher holds.
Clock& processClock() { return dispatcher().clock(); }

}  // namespace doridoraz
