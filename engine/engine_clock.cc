/*
 * Reads the process clock's monotonic time as nanoseconds since its epoch, and milliseconds from
 * that by whole division.
 */
#include "engine/engine_clock.h"

#include <chrono>

#include "platform/clock.h"

namespace doridoraz {

uint64_t ATimeNanos() {
  const auto sinceEpoch = processClock().monotonicNow().time_since_epoch();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch).count());
}

uint64_t ATimeMillis() { return ATimeNanos() / 1'000'000; }

}  // namespace doridoraz
