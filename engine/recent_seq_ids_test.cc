/*
 * Tests the duplicate filter under a mock clock, so ages move only when fastForwardBy is called.
 * The cases cover the resend pattern, expiry at exactly a minute, both eviction bounds and a busy
 * run.
 */
#include "engine/recent_seq_ids.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/mock_time.h"

namespace doridoraz {
namespace {

using namespace std::chrono_literals;

class RecentSeqIdsTest : public testing::Test {
 protected:
  MockTimeEnvironment env_;
};

TEST_F(RecentSeqIdsTest, CatchesBothResendsTwoSecondsApart) {
  RecentSeqIds ids;
  EXPECT_TRUE(ids.insertIfNew("17000000000001"));
  env_.fastForwardBy(2s);
  EXPECT_FALSE(ids.insertIfNew("17000000000001"));
  env_.fastForwardBy(2s);
  EXPECT_FALSE(ids.insertIfNew("17000000000001"));
  EXPECT_TRUE(ids.insertIfNew("17000000000002"));
}

TEST_F(RecentSeqIdsTest, ForgetsIdsAfterAMinute) {
  RecentSeqIds ids;
  EXPECT_TRUE(ids.insertIfNew("a"));
  env_.fastForwardBy(59'999ms);
  // At 59 999 ms the id is one millisecond short of the memory and still a repeat. At 60 000 ms
  // its age equals the memory, so forgetExpired drops it.
  EXPECT_FALSE(ids.insertIfNew("a"));
  env_.fastForwardBy(1ms);
  EXPECT_TRUE(ids.insertIfNew("a"));
  EXPECT_EQ(1u, ids.size());
}

TEST_F(RecentSeqIdsTest, KeepsAtMostTheCountAndForgetsTheOldestFirst) {
  RecentSeqIds ids(RecentSeqIds::Limits{60s, 3, 1024});
  for (const char* id : {"a", "b", "c", "d"}) {
    EXPECT_TRUE(ids.insertIfNew(id));
  }
  EXPECT_EQ(3u, ids.size());
  // With room for 3 ids, inserting d evicted a. So d and b are still repeats, and a is new again.
  EXPECT_FALSE(ids.insertIfNew("d"));
  EXPECT_FALSE(ids.insertIfNew("b"));
  EXPECT_TRUE(ids.insertIfNew("a"));
}

TEST_F(RecentSeqIdsTest, KeepsAtMostTheBytes) {
  RecentSeqIds ids(RecentSeqIds::Limits{60s, 100, 10});
  EXPECT_TRUE(ids.insertIfNew("12345"));
  EXPECT_TRUE(ids.insertIfNew("67890"));
  EXPECT_EQ(2u, ids.size());
  // 5 + 5 + 1 = 11 bytes exceeds 10, so the oldest id, 12345, goes, leaving 67890 and x.
  EXPECT_TRUE(ids.insertIfNew("x"));
  EXPECT_EQ(2u, ids.size());
  EXPECT_TRUE(ids.insertIfNew("12345"));
  EXPECT_TRUE(ids.insertIfNew(std::string(11, 'y')));  // Longer than the bound: accepted, not remembered.
  EXPECT_EQ(0u, ids.size());
}

TEST_F(RecentSeqIdsTest, CatchesEveryResendUnderBusyTraffic) {
  // 200 new messages a second for 10 s, each resent 2 s and 4 s after it first came.
  RecentSeqIds ids;
  constexpr int kPerTick = 2;
  constexpr int kTicks = 1000;
  int firstSeen = 0;
  int resendsDropped = 0;
  for (int tick = 0; tick < kTicks + 400; ++tick) {
    for (int k = 0; k < kPerTick && tick < kTicks; ++k) {
      firstSeen += ids.insertIfNew(std::to_string(tick * kPerTick + k)) ? 1 : 0;
    }
    for (int back : {200, 400}) {
      for (int k = 0; k < kPerTick && tick >= back && tick - back < kTicks; ++k) {
        resendsDropped += ids.insertIfNew(std::to_string((tick - back) * kPerTick + k)) ? 0 : 1;
      }
    }
    env_.fastForwardBy(10ms);
  }
  // Each tick is 10 ms, so resends come 200 and 400 ticks (2 s and 4 s) after the first arrival.
  // All 2000 ids fall within one minute and under the count of 4096, so none is evicted before
  // both of its resends.
  EXPECT_EQ(kTicks * kPerTick, firstSeen);
  EXPECT_EQ(2 * kTicks * kPerTick, resendsDropped);
  EXPECT_LE(ids.size(), RecentSeqIds::kDefaultLimits.maxCount);
}

}  // namespace
}  // namespace doridoraz
