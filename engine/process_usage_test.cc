/*
 * Exercises the usage readers on the live process. CPU use must rise after a measured burst of
 * work, and resident memory must grow once a large block's pages are written.
 */
#include "engine/process_usage.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cstring>
#include <memory>

namespace doridoraz {
namespace {

double processCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

TEST(ProcessUsageTest, CpuUseRisesWhileTheProcessWorks) {
  float percent = -1.0f;
  ASSERT_TRUE(GetCpuUsage(percent));
  EXPECT_GE(percent, 0.0f);
  // Burn 300 ms of CPU: the next reading covers it.
  const double start = processCpuSeconds();
  // volatile keeps the increments from being optimised away, so the time really is spent on the
  // CPU.
  volatile uint64_t sink = 0;
  while (processCpuSeconds() - start < 0.3) {
    sink = sink + 1;
  }
  ASSERT_TRUE(GetCpuUsage(percent));
  EXPECT_GT(percent, 0.0f);
}

TEST(ProcessUsageTest, ResidentMemoryGrowsWithTouchedPages) {
  float before = 0.0f;
  ASSERT_TRUE(GetCurrentTaskUsedMemory(before));
  EXPECT_GT(before, 0.0f);
  constexpr size_t kBytes = 64 * 1024 * 1024;
  auto block = std::make_unique<char[]>(kBytes);
  // Writing every byte makes the 64 MB resident; the 48 MB threshold leaves slack for other
  // changes in the process's memory.
  std::memset(block.get(), 1, kBytes);
  float after = 0.0f;
  ASSERT_TRUE(GetCurrentTaskUsedMemory(after));
  EXPECT_GT(after - before, 48.0f);
  EXPECT_EQ(1, block[kBytes - 1]);
}

}  // namespace
}  // namespace doridoraz
