#include "testing/mock_time.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/timer.h"

namespace doridoraz {
namespace {

using namespace std::chrono_literals;

class MockTimeTest : public ::testing::Test {
 protected:
  MockTimeEnvironment env_;
};

TEST_F(MockTimeTest, RepeatingTimerFiresOncePerInterval) {
  int fires = 0;
  auto timer = Timer::scheduleRepeating(mainQueue(), 30s, [&] { ++fires; });
  env_.fastForwardBy(2min);
  EXPECT_EQ(4, fires);
  timer->invalidate();
}

TEST_F(MockTimeTest, InvalidatedTimerNeverFiresAgain) {
  int fires = 0;
  auto timer = Timer::scheduleRepeating(mainQueue(), 1s, [&] { ++fires; });
  env_.fastForwardBy(3s);
  timer->invalidate();
  env_.fastForwardBy(10s);
  EXPECT_EQ(3, fires);
  EXPECT_FALSE(timer->isValid());
}

TEST_F(MockTimeTest, TimerInvalidatedFromItsOwnFireStops) {
  int fires = 0;
  std::shared_ptr<Timer> timer;
  timer = Timer::scheduleRepeating(mainQueue(), 1s, [&] {
    if (++fires == 2) {
      timer->invalidate();
    }
  });
  env_.fastForwardBy(10s);
  EXPECT_EQ(2, fires);
}

TEST_F(MockTimeTest, TimerWithPastFirstFireDateFiresAtOnceThenOnItsGrid) {
  std::vector<int64_t> firedAt;
  const int64_t t0 = processClock().nowMs();
  auto timer = Timer::schedule(mainQueue(), processClock().monotonicNow() - 2500ms, 1s,
                               [&] { firedAt.push_back(processClock().nowMs() - t0); });
  env_.runUntilIdle();
  env_.fastForwardBy(2s);
  timer->invalidate();
  // Start was 2.5 s ago: fires now, then at start + 3 s and + 4 s, i.e. 0.5 s and 1.5 s from now.
  EXPECT_EQ((std::vector<int64_t>{0, 500, 1500}), firedAt);
}

TEST_F(MockTimeTest, MissedFiresAreSkippedNotMadeUp) {
  std::vector<int64_t> firedAt;
  const int64_t t0 = processClock().nowMs();
  auto timer = Timer::scheduleRepeating(mainQueue(), 1s, [&] { firedAt.push_back(processClock().nowMs() - t0); });
  // A task that keeps the queue busy for 3.5 s, as a slow callback would.
  mainQueue().asyncAfter(500ms, [&] { env_.manualClock().advance(3500ms); });
  env_.fastForwardBy(6s);
  timer->invalidate();
  // Due at 1 s, it runs late at 4 s; 2 s, 3 s and 4 s are skipped; then 5 s and 6 s.
  EXPECT_EQ((std::vector<int64_t>{4000, 5000, 6000}), firedAt);
}

TEST_F(MockTimeTest, OneShotTimerFiresOnce) {
  int fires = 0;
  auto timer = Timer::schedule(mainQueue(), processClock().monotonicNow() + 3s, Duration::zero(), [&] { ++fires; });
  env_.fastForwardBy(10s);
  EXPECT_EQ(1, fires);
  EXPECT_FALSE(timer->isValid());
}

TEST_F(MockTimeTest, DelayedTasksRunInDueOrderAndEqualDueTimesInPostingOrder) {
  std::string order;
  mainQueue().asyncAfter(2s, [&] { order += "c"; });
  mainQueue().asyncAfter(1s, [&] { order += "a"; });
  mainQueue().asyncAfter(1s, [&] { order += "b"; });
  mainQueue().asyncAfter(2s, [&] { order += "d"; });
  mainQueue().async([&] { order += "0"; });
  env_.runUntilIdle();
  EXPECT_EQ("0", order);
  env_.fastForwardBy(999ms);
  EXPECT_EQ("0", order);
  env_.fastForwardBy(1ms);
  EXPECT_EQ("0ab", order);
  env_.fastForwardBy(5s);
  EXPECT_EQ("0abcd", order);
}

TEST_F(MockTimeTest, TaskSeesClockAtItsDueTime) {
  const int64_t t0 = processClock().nowMs();
  int64_t seen = 0;
  mainQueue().asyncAfter(1500ms, [&] { seen = processClock().nowMs() - t0; });
  env_.fastForwardBy(10s);
  EXPECT_EQ(1500, seen);
  EXPECT_EQ(10'000, processClock().nowMs() - t0);
}

TEST_F(MockTimeTest, MainThreadMeansTestThreadOutsideOtherQueues) {
  EXPECT_TRUE(isMainThread());
  auto serial = createSerialQueue("serial");
  bool onMainInSerial = true;
  bool serialCurrent = false;
  bool onMainInMain = false;
  serial->async([&] {
    onMainInSerial = isMainThread();
    serialCurrent = serial->isCurrent();
  });
  mainQueue().async([&] { onMainInMain = isMainThread(); });
  bool onMainElsewhere = true;
  std::thread([&] { onMainElsewhere = isMainThread(); }).join();
  env_.runUntilIdle();
  EXPECT_FALSE(onMainInSerial);
  EXPECT_TRUE(serialCurrent);
  EXPECT_TRUE(onMainInMain);
  EXPECT_FALSE(onMainElsewhere);
}

TEST_F(MockTimeTest, TasksOfADroppedSerialQueueNeverRun) {
  bool ran = false;
  auto serial = createSerialQueue("gone");
  serial->asyncAfter(1s, [&] { ran = true; });
  serial.reset();
  env_.fastForwardBy(2s);
  EXPECT_FALSE(ran);
}

TEST_F(MockTimeTest, TasksPostedFromAnotherThreadRunAtTheNextStep) {
  int ran = 0;
  std::thread([&] {
    for (int i = 0; i < 10; ++i) {
      globalQueue().async([&] { ++ran; });
    }
  }).join();
  EXPECT_EQ(0, ran);
  env_.runUntilIdle();
  EXPECT_EQ(10, ran);
}

TEST_F(MockTimeTest, SyncOnMainRunsInlineOnMain) {
  int value = 0;
  EXPECT_TRUE(syncOnMain([&] { value = 7; }));
  EXPECT_EQ(7, value);
}

}  // namespace
}  // namespace doridoraz
