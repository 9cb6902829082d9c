/*
 * Tests the upload limiter through a fixture that runs real checks against defaults kept in a
 * temporary folder and a manual clock. It covers the exact refusal message and counts, which
 * checks count when the callback clears the flag or limiting is off, and that racing checks hand
 * out only the last allowed request.
 */
#include "monitor/NMOUploadProtect.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <latch>
#include <thread>
#include <vector>

#include "testing/monitor/monitor_test_support.h"

namespace doridoraz {
namespace {

class NMOUploadProtectTest : public ::testing::Test {
 protected:
  struct Check {
    bool limited = false;
    bool countFlag = false;
    Json::Value info;
  };
  // One check; clearCount clears the count flag as a pre-check does.
  Check check(bool clearCount = false) {
    Check seen;
    protect_.checkRequestLimit([&](bool isLimited, bool& countFlag, const Json::Value& info) {
      // Copies the values as the limiter offered them, before any clearing, so countFlag shows
      // what the limiter proposed.
      seen = Check{isLimited, countFlag, info};
      if (clearCount) {
        countFlag = false;
      }
    });
    return seen;
  }

  TempFolder folder_;
  UserDefaults defaults_{folder_.path() + "/defaults.json"};
  ManualClock clock_;
  // Declared after defaults_ and clock_, which it refers to, so both exist before it is built.
  NMOUploadProtect protect_{defaults_, &clock_};
};

TEST_F(NMOUploadProtectTest, RefusalCarriesTheExactMessage) {
  protect_.setLimitConfig(limitAnswer(6, 2));
  // limitAnswer(6, 2) allows two requests in a six-hour window; the first check passes, keeps its
  // flag, is counted and has an empty message.
  Check first = check();
  EXPECT_FALSE(first.limited);
  EXPECT_TRUE(first.countFlag);
  EXPECT_EQ("", first.info[NMO_INFO_MESSAGE_KEY].asString());
  EXPECT_FALSE(check().limited);

  // The third check finds reqCount 2, equal to the limit, so it is refused, offered no count flag,
  // and reqCount stays 2.
  Check refused = check();
  EXPECT_TRUE(refused.limited);
  EXPECT_FALSE(refused.countFlag);
  EXPECT_EQ("该接口被限流, 6小时区间内只允许被请求2次, 当前已经请求了2次",
            refused.info[NMO_INFO_MESSAGE_KEY].asString());
  EXPECT_EQ(2, refused.info[NMO_INFO_DETAIL_KEY]["already_request_count"].asInt64());
  EXPECT_EQ(2, protect_.zelkLimitConfig().reqCount());
}

TEST_F(NMOUploadProtectTest, OnlyChecksThatKeepTheirCountFlagAreCounted) {
  protect_.setLimitConfig(limitAnswer(6, 2));
  for (int i = 0; i < 5; ++i) {
    // Clearing the flag lets each request through without using up the window, so reqCount stays
    // 0.
    EXPECT_FALSE(check(/*clearCount=*/true).limited);
  }
  EXPECT_EQ(0, protect_.zelkLimitConfig().reqCount());
  EXPECT_FALSE(check().limited);
  EXPECT_EQ(1, protect_.zelkLimitConfig().reqCount());

  // Without limiting nothing is refused and nothing counted.
  Json::Value off = limitAnswer(6, 2);
  off["is_limited"] = false;
  // With is_limited false no check is refused or offered a count flag, and the test expects
  // reqCount back at 0.
  protect_.setLimitConfig(off);
  for (int i = 0; i < 5; ++i) {
    Check seen = check();
    EXPECT_FALSE(seen.limited);
    EXPECT_FALSE(seen.countFlag);
  }
  EXPECT_EQ(0, protect_.zelkLimitConfig().reqCount());
}

TEST_F(NMOUploadProtectTest, EightThreadsRacingForTheLastRequestLetOneThrough) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 10;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    // A new allowed count resets the count; all but one request of the window are then used up.
    const int64_t allowed = round + 2;
    protect_.setLimitConfig(limitAnswer(24, allowed));
    for (int64_t i = 0; i + 1 < allowed; ++i) {
      ASSERT_FALSE(check().limited);
    }
    // Holds every thread until all eight have arrived, so their checks contend for the lock.
    std::latch start(kThreads);
    std::atomic<int> letThrough{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        start.arrive_and_wait();
        protect_.checkRequestLimit([&](bool isLimited, bool&, const Json::Value&) {
          if (!isLimited) {
            ++letThrough;
          }
        });
      });
    }
    for (std::thread& thread : threads) {
      thread.join();
    }
    // Exactly one thread got through, and reqCount reached allowed without passing it.
    EXPECT_EQ(1, letThrough.load());
    EXPECT_EQ(allowed, protect_.zelkLimitConfig().reqCount());
  }
}

}  // namespace
}  // namespace doridoraz
