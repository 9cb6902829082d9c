/*
 * Tests PollLoopQueue directly: ordering of tasks posted from many threads, stop dropping pending
 * tasks, releasing the queue from its own task, descriptor watches, delays, and a queue built with
 * no descriptors left. It also tests syncOnMain and a repeating Timer on the process's main queue.
 * Results cross threads through promises that are waited on with kTestDeadline, so a broken queue
 * fails with a timeout instead of hanging the run.
 */
#include "platform/dispatch.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/poll_loop_queue.h"
#include "platform/timer.h"
#include "testing/no_free_descriptors.h"
#include "testing/test_deadline.h"

namespace doridoraz {
namespace {

using namespace std::chrono_literals;

TEST(PollLoopQueueTest, TasksFromManyThreadsRunOnTheQueueThreadInPerPosterOrder) {
  constexpr int kPosters = 8;
  constexpr int kTasksEach = 500;
  PollLoopQueue queue("test-main");
  std::mutex mu;
  std::vector<std::vector<int>> seen(kPosters);
  // Counts tasks that ran on a thread other than the queue's; the test requires 0.
  std::atomic<int> offQueue{0};
  std::promise<void> allDone;
  // Counts down across all 4000 tasks; only the task that brings it to zero sets the promise, so
  // set_value is called once.
  std::atomic<int> remaining{kPosters * kTasksEach};

  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&, p] {
      for (int i = 0; i < kTasksEach; ++i) {
        // p and i are captured by value so each task records its own poster and index.
        queue.async([&, p, i] {
          if (!queue.isCurrent()) {
            ++offQueue;
          }
          {
            std::lock_guard<std::mutex> lock(mu);
            // The lock orders these writes on the queue thread with the test thread's reads after
            // stop.
            seen[p].push_back(i);
          }
          if (--remaining == 0) {
            allDone.set_value();
          }
        });
      }
    });
  }
  for (auto& poster : posters) {
    poster.join();
  }
  // The posters are joined first, so every task has been posted before the wait starts.
  ASSERT_EQ(std::future_status::ready, allDone.get_future().wait_for(kTestDeadline));
  queue.stop();
  EXPECT_EQ(0, offQueue.load());
  for (int p = 0; p < kPosters; ++p) {
    ASSERT_EQ(static_cast<size_t>(kTasksEach), seen[p].size());
    for (int i = 0; i < kTasksEach; ++i) {
      // Only the order within each poster is checked; how tasks from different posters interleave
      // is left open.
      ASSERT_EQ(i, seen[p][i]) << "poster " << p;
    }
  }
}

TEST(PollLoopQueueTest, StopJoinsAndDropsPendingTasks) {
  std::atomic<bool> lateRan{false};
  auto queue = std::make_unique<PollLoopQueue>("test-stop");
  std::promise<void> ran;
  queue->async([&] { ran.set_value(); });
  ASSERT_EQ(std::future_status::ready, ran.get_future().wait_for(kTestDeadline));
  // The pending task is destroyed by stop(), releasing what it holds.
  auto held = std::make_shared<int>(0);
  // The one-hour delay keeps this task pending when stop runs.
  queue->asyncAfter(1h, [&, held] { lateRan = true; });
  queue->stop();
  // A use count of 1 means stop destroyed the pending task's copy of held.
  EXPECT_EQ(1, held.use_count());
  // A task posted after stop never runs.
  queue->async([&] { lateRan = true; });
  queue.reset();
  EXPECT_FALSE(lateRan.load());
}

TEST(PollLoopQueueTest, DroppingTheQueueFromItsOwnTaskDoesNotDeadlock) {
  auto queue = std::make_shared<PollLoopQueue>("test-self");
  std::promise<void> done;
  queue->async([&, q = queue]() mutable {
    // Whichever of this reset and the one below runs second destroys the queue; when it is this
    // one, the destructor runs on the queue's own thread, which is the case that must not
    // deadlock.
    q.reset();
    done.set_value();
  });
  queue.reset();
  EXPECT_EQ(std::future_status::ready, done.get_future().wait_for(kTestDeadline));
}

TEST(PollLoopQueueTest, WatchedDescriptorReportsReadinessOnTheQueue) {
  int pair[2];
  ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
  PollLoopQueue queue("test-fd");
  std::promise<bool> readable;
  std::unique_ptr<FdWatch> watch;
  std::promise<void> watching;
  // The watch is created from a task running on the queue.
  queue.async([&] {
    watch = queue.watchFd(pair[0], POLLIN, [&](FdEvents events) {
      char c;
      ASSERT_EQ(1, ::read(pair[0], &c, 1));
      // Cancelled inside the callback after the single byte is consumed, so it does not fire
      // again.
      watch->cancel();
      readable.set_value((events & POLLIN) != 0 && queue.isCurrent());
    });
    watching.set_value();
  });
  // Waits until the watch exists before writing, so the write is what makes the socket readable.
  watching.get_future().wait();
  ASSERT_EQ(1, ::write(pair[1], "x", 1));
  auto result = readable.get_future();
  ASSERT_EQ(std::future_status::ready, result.wait_for(kTestDeadline));
  EXPECT_TRUE(result.get());
  // The watch is destroyed on the queue thread before the queue stops.
  queue.async([&] { watch.reset(); });
  queue.stop();
  ::close(pair[0]);
  ::close(pair[1]);
}

TEST(PollLoopQueueTest, DelayedTaskWaitsItsDelay) {
  PollLoopQueue queue("test-delay");
  auto posted = std::chrono::steady_clock::now();
  std::promise<std::chrono::steady_clock::time_point> ranAt;
  queue.asyncAfter(50ms, [&] { ranAt.set_value(std::chrono::steady_clock::now()); });
  auto future = ranAt.get_future();
  ASSERT_EQ(std::future_status::ready, future.wait_for(kTestDeadline));
  // Measured from before the post, so the task ran at least the full 50ms after being posted.
  EXPECT_GE(future.get() - posted, 50ms);
}

// A queue made while the process has no descriptor left (no eventfd to wake its loop) still runs what is posted.
TEST(PollLoopQueueTest, AQueueMadeWhileNoDescriptorIsLeftRunsItsTasks) {
  // One queue made first: a sanitizer build checks the object of a virtual call through a descriptor the first time it
  // meets its type, so the types of a queue are met while descriptors are left.
  PollLoopQueue("test-first").async([] {});
  std::unique_ptr<PollLoopQueue> queue;
  {
    // The descriptor shortage lasts only while the queue is constructed; the tasks are posted
    // after it ends.
    NoFreeDescriptors outOfDescriptors;
    queue = std::make_unique<PollLoopQueue>("test-no-fd");
  }
  std::promise<void> ran;
  std::promise<void> ranLater;
  queue->async([&] { ran.set_value(); });
  // The delayed task checks that timed wake-ups also work on a queue that has no eventfd.
  queue->asyncAfter(1ms, [&] { ranLater.set_value(); });
  EXPECT_EQ(std::future_status::ready, ran.get_future().wait_for(kTestDeadline));
  EXPECT_EQ(std::future_status::ready, ranLater.get_future().wait_for(kTestDeadline));
  queue->stop();
}

TEST(DispatchTest, SyncOnMainRunsOnTheMainQueueAndWaits) {
  std::atomic<bool> onMain{false};
  int result = 0;
  bool ran = false;
  // The caller is a separate thread, and the last check shows the test thread is not the main
  // queue's either, so syncOnMain has to hand the block over and wait.
  std::thread([&] {
    // ran is true only when the main queue was still running and executed the block.
    ran = syncOnMain([&] {
      onMain = isMainThread();
      result = 42;
    });
  }).join();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(onMain.load());
  EXPECT_EQ(42, result);
  EXPECT_FALSE(isMainThread());
}

TEST(DispatchTest, RealTimerRepeatsOnTheMainQueue) {
  std::atomic<int> fires{0};
  std::atomic<bool> offMain{false};
  std::promise<void> third;
  auto timer = Timer::scheduleRepeating(mainQueue(), 20ms, [&] {
    if (!isMainThread()) {
      offMain = true;
    }
    if (++fires == 3) {
      third.set_value();
    }
  });
  ASSERT_EQ(std::future_status::ready, third.get_future().wait_for(kTestDeadline));
  // Invalidated on the main queue, so no fire can be running at the same moment.
  syncOnMain([&] { timer->invalidate(); });
  int after = fires.load();
  std::promise<void> flushed;
  // 60ms is three of the timer's 20ms periods; if no fire arrives in that time, the invalidation
  // held.
  mainQueue().asyncAfter(60ms, [&] { flushed.set_value(); });
  flushed.get_future().wait();
  EXPECT_EQ(after, fires.load());
  EXPECT_FALSE(offMain.load());
}

}  // namespace
}  // namespace doridoraz
