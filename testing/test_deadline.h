#pragma once

#include <chrono>

namespace doridoraz {

// How long a test waits for something that happens at once on a quiet machine: long enough for a loaded machine
// under the sanitizers, and only ever reached when the test fails.
inline constexpr std::chrono::seconds kTestDeadline{20};

}  // namespace doridoraz
