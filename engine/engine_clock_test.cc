/*
 * Checks that the engine clock never decreases over many readings and that it moves by exactly the
 * mock time fast-forwarded.
 */
#include "engine/engine_clock.h"

#include <gtest/gtest.h>

#include "testing/mock_time.h"

namespace doridoraz {
namespace {

using namespace std::chrono_literals;

TEST(EngineClockTest, NeverGoesBack) {
  uint64_t previous = ATimeMillis();
  for (int i = 0; i < 10000; ++i) {
    const uint64_t now = ATimeMillis();
    ASSERT_GE(now, previous);
    previous = now;
  }
}

TEST(EngineClockTest, FollowsMockTime) {
  MockTimeEnvironment env;
  const uint64_t startNs = ATimeNanos();
  const uint64_t startMs = ATimeMillis();
  env.fastForwardBy(1500ms);
  EXPECT_EQ(startNs + 1'500'000'000u, ATimeNanos());
  EXPECT_EQ(startMs + 1500u, ATimeMillis());
  // Milliseconds are the nanosecond reading cut by whole division, so the two start readings agree
  // while mock time has not moved.
  EXPECT_EQ(startNs / 1'000'000, startMs);
}

}  // namespace
}  // namespace doridoraz
