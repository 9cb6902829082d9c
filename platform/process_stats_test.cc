#include "platform/process_stats.h"

#include <gtest/gtest.h>

namespace doridoraz {
namespace {

TEST(ProcessStatsTest, ReadsCpuTimeAndAgeOfThisProcess) {
  auto times = readProcessCpuTimes();
  ASSERT_TRUE(times.ok()) << times.result().message();
  EXPECT_GE(times->cpuSeconds, 0.0);
  EXPECT_GE(times->ageSeconds, 0.0);
  EXPECT_LT(times->ageSeconds, 3600.0);
}

TEST(ProcessStatsTest, ReadsResidentMemory) {
  auto bytes = readResidentMemoryBytes();
  ASSERT_TRUE(bytes.ok()) << bytes.result().message();
  EXPECT_GT(*bytes, 1024u * 1024u);
}

}  // namespace
}  // namespace doridoraz
