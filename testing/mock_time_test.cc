/*
 * Exercises the mock-time dispatcher through the fixture's env_, which is installed as the process
 * dispatcher and is what mainQueue(), globalQueue(), createSerialQueue() and processClock() reach.
 * The tests check how timers fire, the order of delayed tasks and the clock each one sees. They
 * also check isMainThread() and isCurrent() per queue, queues on real threads, dropped serial
 * queues, posts from other threads, and threads waiting on the process clock.
 */
#include "testing/mock_time.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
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
  // Fires at 30s, 60s, 90s and 120s; the fire due exactly at the 2min target counts.
  EXPECT_EQ(4, fires);
  timer->invalidate();
}

TEST_F(MockTimeTest, InvalidatedTimerNeverFiresAgain) {
  int fires = 0;
  auto timer = Timer::scheduleRepeating(mainQueue(), 1s, [&] { ++fires; });
  env_.fastForwardBy(3s);
  timer->invalidate();
  env_.fastForwardBy(10s);
  // Fires at 1s, 2s and 3s; none in the next 10s.
  EXPECT_EQ(3, fires);
  EXPECT_FALSE(timer->isValid());
}

TEST_F(MockTimeTest, TimerInvalidatedFromItsOwnFireStops) {
  int fires = 0;
  std::shared_ptr<Timer> timer;
  // Assigned before anything runs, because no task runs until fastForwardBy(), so the callback
  // never sees a null timer.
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
  // The overdue first fire runs here without the clock moving, which is why its offset is 0.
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
  // A zero interval makes it one-shot, and it is no longer valid after firing.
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
  // Only the zero-delay task is due. After 999ms nothing new has run; 1ms more reaches 1s, so a
  // then b in posting order, and the 5s step brings c then d at 2s.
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
  // The task sees its due time, not the 10s target, and the clock ends at the target.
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
  // Not the test thread, so false whatever queue state holds.
  std::thread([&] { onMainElsewhere = isMainThread(); }).join();
  env_.runUntilIdle();
  EXPECT_FALSE(onMainInSerial);
  EXPECT_TRUE(serialCurrent);
  EXPECT_TRUE(onMainInMain);
  EXPECT_FALSE(onMainElsewhere);
}

// Queues run on threads of their own wait there for what the main queue does, which the test's steps run
// meanwhile; their tasks are not the main queue's.
TEST_F(MockTimeTest, QueuesOnThreadsOfTheirOwnRunBesideTheTestsSteps) {
  env_.runOnItsOwnThread("engine");
  env_.runGlobalQueueOnItsOwnThreads();
  auto serial = createSerialQueue("engine");
  for (TaskQueue* queue : {serial.get(), &globalQueue()}) {
    SCOPED_TRACE(queue->name());
    std::promise<bool> onMain;
    std::promise<void> answered;
    std::promise<void> done;
    // The task blocks until the main queue answers, and only runUntilIdle() on the test thread
    // runs that answer; run on the test thread, this task would wait forever.
    queue->async([&] {
      onMain.set_value(isMainThread());
      mainQueue().async([&] { answered.set_value(); });
      answered.get_future().wait();
      done.set_value();
    });
    auto finished = done.get_future();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Pumps with 1ms real waits, up to 10s of real time.
    while (finished.wait_for(1ms) != std::future_status::ready && std::chrono::steady_clock::now() < deadline) {
      env_.runUntilIdle();
    }
    ASSERT_EQ(std::future_status::ready, finished.wait_for(0ms));
    EXPECT_FALSE(onMain.get_future().get());
    // Own-thread tasks never enter the map, and the main queue's answer has already run.
    EXPECT_EQ(0u, env_.pendingTaskCount());
  }
}

TEST_F(MockTimeTest, TasksOfADroppedSerialQueueNeverRun) {
  bool ran = false;
  auto serial = createSerialQueue("gone");
  serial->asyncAfter(1s, [&] { ran = true; });
  // Drops the only reference, so the pending task's weak queue is gone and the task is skipped.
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
  // The global queue was not switched, so the posts wait for the test's next step.
  EXPECT_EQ(0, ran);
  env_.runUntilIdle();
  EXPECT_EQ(10, ran);
}

TEST_F(MockTimeTest, SyncOnMainRunsInlineOnMain) {
  int value = 0;
  // Called on the test thread, it has run the function before returning, with no step.
  EXPECT_TRUE(syncOnMain([&] { value = 7; }));
  EXPECT_EQ(7, value);
}

// A thread that waits on the process clock until a deadline or a stop, as guard threads do.
class ClockWaiter {
 public:
  explicit ClockWaiter(Duration timeout) {
    const MonoTime deadline = processClock().monotonicNow() + timeout;
    // The deadline is taken in mock time when the waiter is built.
    thread_ = std::thread([this, deadline] {
      std::unique_lock<std::mutex> lock(mu_);
      // The tests below expect true when stop_ ended the wait and false when the deadline did.
      stopped_.set_value(processClock().waitUntil(wake_, lock, deadline, [this] { return stop_; }));
    });
  }
  ~ClockWaiter() {
    stop();
    thread_.join();
  }

  void stop() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    wake_.notify_all();
  }
  // The wait's result once it has ended within a real-time period.
  std::optional<bool> resultWithin(std::chrono::milliseconds period) {
    if (result_.wait_for(period) != std::future_status::ready) {
      return std::nullopt;
    }
    return result_.get();
  }

 private:
  std::mutex mu_;
  std::condition_variable wake_;
  bool stop_ = false;  // guarded by mu_
  std::promise<bool> stopped_;
  // Declared after stopped_, so its future is taken from a constructed promise.
  std::future<bool> result_ = stopped_.get_future();
  // Started in the constructor body, after every other member is built, and joined in the
  // destructor before any of them is destroyed.
  std::thread thread_;
};

TEST_F(MockTimeTest, ThreadWaitingOnTheClockEndsWhenMockTimeReachesItsDeadline) {
  ClockWaiter waiter(15s);
  // Real time passes, mock time does not.
  EXPECT_EQ(std::nullopt, waiter.resultWithin(30ms));
  env_.fastForwardBy(14'999ms);
  EXPECT_EQ(std::nullopt, waiter.resultWithin(30ms));
  // 14.999s plus 1ms reaches the 15s deadline exactly; 20s of real time leaves room for the thread
  // to wake.
  env_.fastForwardBy(1ms);
  EXPECT_EQ(std::optional<bool>(false), waiter.resultWithin(20s));
}

TEST_F(MockTimeTest, ThreadWaitingOnTheClockEndsAtOnceWhenStopped) {
  ClockWaiter waiter(15s);
  waiter.stop();
  // Stopped long before the deadline, so the predicate ends the wait.
  EXPECT_EQ(std::optional<bool>(true), waiter.resultWithin(20s));
}

}  // namespace
}  // namespace doridoraz
