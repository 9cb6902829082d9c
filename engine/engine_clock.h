#pragma once

#include <cstdint>

namespace doridoraz {

// The engine's monotonic clock: the process clock's monotonic reading, so that tests on mock time move it.
// Any thread; never goes back.
uint64_t ATimeNanos();
// ATimeNanos in whole milliseconds; every engine duration is measured with it.
uint64_t ATimeMillis();

}  // namespace doridoraz
