#include "platform/thread_pool_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "testing/test_deadline.h"

namespace doridoraz {
namespace {

using namespace std::chrono_literals;

// Waits until count workers of the pool wait for a task; false after the test deadline.
bool waitUntilIdle(ThreadPoolQueue& pool, size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + kTestDeadline;
  while (pool.idleWorkerCount() != count) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::yield();
  }
  return true;
}

// Lets go of its waiters once count of them have arrived; each waits at most the test deadline.
class Gathering {
 public:
  explicit Gathering(int count) : left_(count) {}
  bool arriveAndWait() {
    std::unique_lock<std::mutex> lock(mu_);
    if (--left_ == 0) {
      allHere_.notify_all();
    }
    return allHere_.wait_for(lock, kTestDeadline, [this] { return left_ <= 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable allHere_;
  int left_;
};

TEST(ThreadPoolQueueTest, RunsTasksConcurrently) {
  std::promise<void> firstStarted;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<void> secondRan;
  // Declared last, so that its workers are joined before what they use goes.
  ThreadPoolQueue pool("test-pool", 2);
  pool.async([&] {
    firstStarted.set_value();
    released.wait();
  });
  firstStarted.get_future().wait();
  pool.async([&] { secondRan.set_value(); });
  EXPECT_EQ(std::future_status::ready, secondRan.get_future().wait_for(kTestDeadline));
  release.set_value();
}

TEST(ThreadPoolQueueTest, TasksPostedOneAtATimeRunOnTheWorkerThatWentIdleLast) {
  constexpr size_t kWorkers = 4;
  ThreadPoolQueue pool("test-pool", kWorkers);
  ASSERT_TRUE(waitUntilIdle(pool, kWorkers));
  std::set<std::thread::id> ranOn;
  for (int i = 0; i < 20; ++i) {
    std::promise<std::thread::id> ran;
    pool.async([&] { ran.set_value(std::this_thread::get_id()); });
    auto future = ran.get_future();
    ASSERT_EQ(std::future_status::ready, future.wait_for(kTestDeadline));
    ranOn.insert(future.get());
    ASSERT_TRUE(waitUntilIdle(pool, kWorkers));
  }
  EXPECT_EQ(1u, ranOn.size());
}

// Tasks that can only finish together: each waits until all have started, so each must have a worker of its own.
TEST(ThreadPoolQueueTest, TasksDueTogetherRunAtOnceOnIdleWorkers) {
  constexpr int kWorkers = 3;
  for (const auto delay : {0ms, 30ms}) {
    SCOPED_TRACE(delay.count());
    Gathering gathering(kWorkers);
    std::promise<void> allGathered[kWorkers];
    std::atomic<bool> ranEarly{false};
    ThreadPoolQueue pool("test-pool", kWorkers);
    ASSERT_TRUE(waitUntilIdle(pool, kWorkers));
    const auto posted = std::chrono::steady_clock::now();
    for (auto& gathered : allGathered) {
      pool.asyncAfter(delay, [&] {
        if (std::chrono::steady_clock::now() - posted < delay) {
          ranEarly = true;
        }
        if (gathering.arriveAndWait()) {
          gathered.set_value();
        }
      });
    }
    for (auto& gathered : allGathered) {
      EXPECT_EQ(std::future_status::ready, gathered.get_future().wait_for(kTestDeadline));
    }
    EXPECT_FALSE(ranEarly.load());
  }
}

TEST(ThreadPoolQueueTest, AnEarlierTaskPostedWhileWorkersWaitForALaterOneRunsFirst) {
  ThreadPoolQueue pool("test-pool", 2);
  ASSERT_TRUE(waitUntilIdle(pool, 2));
  std::promise<void> laterRan;
  std::promise<void> soonerRan;
  pool.asyncAfter(kTestDeadline * 10, [&] { laterRan.set_value(); });
  pool.asyncAfter(10ms, [&] { soonerRan.set_value(); });
  EXPECT_EQ(std::future_status::ready, soonerRan.get_future().wait_for(kTestDeadline));
  // The later task is dropped unrun with the pool.
}

// A task whose wake-up went astray would wait for a later post that never comes.
TEST(ThreadPoolQueueTest, EveryTaskRunsWhenManyThreadsPostImmediateAndDelayedTasks) {
  constexpr int kPosters = 6;
  constexpr int kTasksEach = 400;
  std::atomic<int> ran{0};
  std::promise<void> allRan;
  ThreadPoolQueue pool("test-pool", 3);
  std::vector<std::thread> posters;
  for (int poster = 0; poster < kPosters; ++poster) {
    posters.emplace_back([&, poster] {
      for (int i = 0; i < kTasksEach; ++i) {
        const auto delay = std::chrono::milliseconds((i * 37 + poster * 11) % 3);
        pool.asyncAfter(delay, [&] {
          if (++ran == kPosters * kTasksEach) {
            allRan.set_value();
          }
        });
      }
    });
  }
  for (auto& poster : posters) {
    poster.join();
  }
  EXPECT_EQ(std::future_status::ready, allRan.get_future().wait_for(kTestDeadline)) << ran.load() << " ran";
}

TEST(ThreadPoolQueueTest, StopsWithIdleBusyAndWaitingWorkers) {
  std::promise<void> started;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> droppedRan{false};
  std::thread releaser;
  {
    ThreadPoolQueue pool("test-pool", 3);
    pool.async([&] {
      started.set_value();
      released.wait();
    });
    started.get_future().wait();
    pool.asyncAfter(kTestDeadline * 10, [&] { droppedRan = true; });
    // Most likely lets the busy worker go while the pool is being destroyed; either way the pool must stop.
    releaser = std::thread([&] {
      std::this_thread::sleep_for(10ms);
      release.set_value();
    });
  }
  releaser.join();
  EXPECT_FALSE(droppedRan.load());
}

}  // namespace
}  // namespace doridoraz
