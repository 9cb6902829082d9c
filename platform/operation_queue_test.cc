/*
 * Tests of OperationQueue that hold operations at a Gate to pin down how many run at once, then
 * open it and check counts, order, cancellation, destruction and a queue dropped on its own
 * thread. Waits are bounded by kTestDeadline, so a stuck queue fails the test instead of hanging
 * it.
 */
#include "platform/operation_queue.h"
#include "testing/test_deadline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

namespace doridoraz {
namespace {

using namespace std::chrono_literals;

// Holds operations until opened; counts how many wait at once.
class Gate {
 public:
  // Each caller counts itself in and wakes waitForInside before blocking until open().
  void pass() {
    std::unique_lock<std::mutex> lock(mu_);
    ++inside_;
    // The peak, which the width test compares with the queue's width.
    mostInside_ = std::max(mostInside_, inside_);
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    --inside_;
  }
  bool waitForInside(int count) {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, kTestDeadline, [&] { return inside_ == count; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
    changed_.notify_all();
  }
  int mostInside() {
    std::lock_guard<std::mutex> lock(mu_);
    return mostInside_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int inside_ = 0;
  int mostInside_ = 0;
  bool open_ = false;
};

TEST(OperationQueueTest, RunsAtMostItsWidthAtOnceAndEveryOperationInTheEnd) {
  for (unsigned width : {1u, 3u, 5u}) {
    SCOPED_TRACE(width);
    OperationQueue queue("test-width", width);
    Gate gate;
    std::atomic<int> finished{0};
    for (int i = 0; i < 12; ++i) {
      queue.addOperation([&] {
        gate.pass();
        ++finished;
      });
    }
    // With 12 operations and width n, n wait at the gate while 12 − n stay queued, so
    // operationCount still reports all 12.
    ASSERT_TRUE(gate.waitForInside(static_cast<int>(width)));
    EXPECT_EQ(12u, queue.operationCount());
    gate.open();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(12, finished.load());
    // Equal, not just at most: the queue filled its width.
    EXPECT_EQ(static_cast<int>(width), gate.mostInside());
    EXPECT_EQ(0u, queue.operationCount());
  }
}

TEST(OperationQueueTest, WidthOneRunsOperationsInTheOrderAdded) {
  OperationQueue queue("test-serial", 1);
  std::vector<int> order;
  for (int i = 0; i < 100; ++i) {
    queue.addOperation([&order, i] { order.push_back(i); });
  }
  queue.waitUntilAllOperationsAreFinished();
  ASSERT_EQ(100u, order.size());
  // With one worker each operation ends before the next starts, so order is written by one thread
  // at a time, in order.
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
}

TEST(OperationQueueTest, CancelDropsWaitingOperationsAndLetsRunningOnesEnd) {
  OperationQueue queue("test-cancel", 2);
  Gate gate;
  std::atomic<int> finished{0};
  for (int i = 0; i < 6; ++i) {
    queue.addOperation([&] {
      gate.pass();
      ++finished;
    });
  }
  ASSERT_TRUE(gate.waitForInside(2));
  queue.cancelAllOperations();
  // The four waiting operations are gone; the two at the gate still count as running.
  EXPECT_EQ(2u, queue.operationCount());
  gate.open();
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_EQ(2, finished.load());
}

TEST(OperationQueueTest, DestructionDropsWaitingOperationsAndWaitsForRunningOnes) {
  Gate gate;
  std::atomic<int> finished{0};
  {
    OperationQueue queue("test-destroy", 1);
    queue.addOperation([&] {
      gate.pass();
      ++finished;
    });
    ASSERT_TRUE(gate.waitForInside(1));
    // Held only by the waiting operations: the gate opens when the destructor has dropped them.
    auto openWhenDropped = std::shared_ptr<void>(nullptr, [&gate](void*) { gate.open(); });
    for (int i = 0; i < 2; ++i) {
      // Each copy shares openWhenDropped; once the local goes, the destructor's dropping of the
      // waiting deque releases the last copy, opening the gate so the running operation can end
      // and be joined.
      queue.addOperation([&, openWhenDropped] { ++finished; });
    }
  }
  // Only the gated operation ran; the two waiting ones were dropped unrun.
  EXPECT_EQ(1, finished.load());
}

TEST(OperationQueueTest, QueueDroppedOnItsOwnThreadLetsThatThreadEnd) {
  auto queue = std::make_shared<OperationQueue>("test-self", 1);
  std::promise<void> done;
  OperationQueue* raw = queue.get();
  raw->addOperation([queue = std::move(queue), &done]() mutable {
    queue.reset();  // the last reference: the queue goes on its own thread
    done.set_value();
  });
  // A set promise shows the worker got past the queue's destructor without joining itself.
  ASSERT_EQ(std::future_status::ready, done.get_future().wait_for(kTestDeadline));
}

TEST(OperationQueueTest, WidthZeroMeansTheDefaultWidth) {
  OperationQueue queue("test-default", 0);
  EXPECT_EQ(OperationQueue::kDefaultMaxConcurrentOperationCount, queue.maxConcurrentOperationCount());
}

}  // namespace
}  // namespace doridoraz
