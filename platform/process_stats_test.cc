/*
 * Checks the process statistics readers against the running test process, and checks
 * ticksSinceStart against fixed uptime texts. The live tests only bound their results, except that
 * ageSeconds must equal ageTicks divided by ticksPerSecond. The table test pins exact tick counts,
 * including zero when the start lies after the uptime. The rejection test lists uptime texts, and
 * a zero tick rate, that must give nullopt.
 */
#include "platform/process_stats.h"

#include <gtest/gtest.h>

namespace doridoraz {
namespace {

TEST(ProcessStatsTest, ReadsCpuTimeAndAgeOfThisProcess) {
  auto times = readProcessCpuTimes();
  ASSERT_TRUE(times.ok()) << times.result().message();
  EXPECT_GT(times->ticksPerSecond, 0u);
  EXPECT_GE(times->cpuSeconds, 0.0);
  EXPECT_GE(times->ageSeconds, 0.0);
  // The test process is taken to have started less than an hour ago.
  EXPECT_LT(times->ageSeconds, 3600.0);
  EXPECT_DOUBLE_EQ(times->ageSeconds,
                   static_cast<double>(times->ageTicks) / static_cast<double>(times->ticksPerSecond));
}

// Worked case: "100.5" at 100 ticks per second is 10050 ticks, so a start at 5000 gives 5050.
// "2.35" at 1000 per second is 2350 ticks, so a start at 1000 gives 1350 and a start at 3000 gives
// 0.
TEST(ProcessStatsTest, AgeInTicksIsExactAndNeverNegative) {
  struct Case {
    const char* uptime;
    uint64_t startTicks;
    uint64_t ticksPerSecond;
    uint64_t age;
  };
  // A process started in the tick that the uptime reads as now is 0 ticks old, not a hair below.
  const Case cases[] = {
      {"12345.67 98765.43\n", 1234567, 100, 0},
      {"12345.67 98765.43\n", 1234560, 100, 7},
      {"12345.67 98765.43\n", 1234568, 100, 0},  // started after the (truncated) uptime: not negative
      {"0.00 0.00\n", 0, 100, 0},
      {"100.5 1.0\n", 5000, 100, 5050},
      {"100 1\n", 5000, 100, 5000},
      {"2.35 0.00\n", 1000, 1000, 1350},
      {"2.35 0.00\n", 3000, 1000, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ticksSinceStart(c.uptime, c.startTicks, c.ticksPerSecond), c.age)
        << c.uptime << " start " << c.startTicks << " at " << c.ticksPerSecond << "/s";
  }
}

TEST(ProcessStatsTest, RejectsUptimeThatIsNoFigure) {
  // Accepted uptimes are whole numbers or have one or two fraction digits. These fail: empty text,
  // a leading space, a bare or leading dot, a sign, three fraction digits, an exponent, letters,
  // trailing characters and a figure too large.
  for (const char* uptime : {"", " 12.00", "12.", ".5", "-1.00", "12.345", "1e3", "abc", "12.3x",
                             "99999999999999999999.00"}) {
    EXPECT_EQ(ticksSinceStart(uptime, 0, 100), std::nullopt) << uptime;
  }
  // A zero tick rate fails even when the uptime is well formed.
  EXPECT_EQ(ticksSinceStart("12.00", 0, 0), std::nullopt);
}

TEST(ProcessStatsTest, ReadsResidentMemory) {
  auto bytes = readResidentMemoryBytes();
  ASSERT_TRUE(bytes.ok()) << bytes.result().message();
  // A running test binary is expected to hold more than one MiB resident.
  EXPECT_GT(*bytes, 1024u * 1024u);
}

}  // namespace
}  // namespace doridoraz
