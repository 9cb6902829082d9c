/*
 * Checks that a concurrent queue runs tasks in parallel under its label. Also checks that posted
 * tasks survive dropping the queue handle, with delays timed by mock time.
 */
#include "platform/concurrent_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch.h"
#include "testing/mock_time.h"

namespace doridoraz {
namespace {

using namespace std::chrono_literals;

TEST(ConcurrentQueueTest, TasksRunAtTheSameTimeUnderTheQueuesLabel) {
  auto queue = createConcurrentQueue("test.concurrent");
  EXPECT_EQ("test.concurrent", queue->name());
  EXPECT_FALSE(queue->isCurrent());
  // Each task waits for the other to start: only a queue that runs them side by side lets both finish.
  std::promise<void> firstStarted;
  std::promise<void> secondStarted;
  std::promise<bool> firstSawSecond;
  std::promise<bool> secondSawFirst;
  std::promise<bool> wasCurrent;
  queue->async([&] {
    firstStarted.set_value();
    wasCurrent.set_value(queue->isCurrent());
    // Waits at most 10 seconds, so a queue that runs one task at a time fails the test instead of
    // hanging it.
    firstSawSecond.set_value(secondStarted.get_future().wait_for(10s) == std::future_status::ready);
  });
  queue->async([&] {
    secondStarted.set_value();
    secondSawFirst.set_value(firstStarted.get_future().wait_for(10s) == std::future_status::ready);
  });
  EXPECT_TRUE(wasCurrent.get_future().get());
  EXPECT_TRUE(firstSawSecond.get_future().get());
  EXPECT_TRUE(secondSawFirst.get_future().get());
}

TEST(ConcurrentQueueTest, PostedTasksOutliveTheHandleAndRunOffTheMainQueueUnderMockTime) {
  MockTimeEnvironment env;
  std::vector<std::string> seen;
  {
    auto queue = createConcurrentQueue("test.dropped");
    // Captures a raw pointer, so the lambda does not keep the queue alive; only the wrapping does.
    queue->async([&, raw = queue.get()] {
      seen.push_back(std::string("now main=") + (isMainThread() ? "1" : "0") + " current=" +
                     (raw->isCurrent() ? "1" : "0") + " label=" + currentConcurrentQueueLabel());
    });
    queue->asyncAfter(3s, [&] { seen.push_back("later"); });
  }
  // The test body is no queue's task, so the label is empty.
  EXPECT_EQ("", currentConcurrentQueueLabel());
  // The immediate task runs now; the delayed one is still 3 s away.
  env.runUntilIdle();
  // Under mock time, the task still runs off the main thread, as the main=0 entry shows.
  EXPECT_EQ(std::vector<std::string>{"now main=0 current=1 label=test.dropped"}, seen);
  // One millisecond short of the 3 s delay, so "later" has not run yet.
  env.fastForwardBy(2999ms);
  EXPECT_EQ(1u, seen.size());
  env.fastForwardBy(1ms);
  // The parentheses stop the braced list's comma from splitting the macro's arguments.
  EXPECT_EQ((std::vector<std::string>{"now main=0 current=1 label=test.dropped", "later"}), seen);
}

}  // namespace
}  // namespace doridoraz
