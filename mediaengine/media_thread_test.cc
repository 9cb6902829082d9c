/*
 * Checks MediaThread from outside: posted tasks run in order on the thread's own id, a repeating
 * task runs until it is replaced or stopped, and an owner deleted from one of its own tasks lets
 * the thread end while later queued tasks are dropped. Each test waits on a promise bounded by
 * kTestDeadline rather than sleeping.
 */
#include "mediaengine/media_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "testing/mediaengine/standin_test_support.h"
#include "testing/test_deadline.h"

namespace doridoraz {
namespace {

using namespace std::chrono_literals;

// Each test declares its MediaThread after everything its tasks touch, so that the thread is stopped first.

TEST(MediaThreadTest, RunsPostedTasksInOrderOnItsOwnThread) {
  std::mutex mu;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  std::promise<void> done;
  MediaThread thread("test");
  for (int i = 0; i < 50; ++i) {
    thread.post([&, i] {
      std::lock_guard<std::mutex> lock(mu);
      order.push_back(i);
      threads.push_back(std::this_thread::get_id());
    });
  }
  // Tasks run in order, so once this last one fulfils done all 50 have run and the lock below sees
  // every entry.
  thread.post([&] { done.set_value(); });
  ASSERT_EQ(std::future_status::ready, done.get_future().wait_for(kTestDeadline));
  std::lock_guard<std::mutex> lock(mu);
  ASSERT_EQ(50u, order.size());
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(i, order[i]);
    EXPECT_EQ(thread.id(), threads[i]);
  }
  EXPECT_NE(std::this_thread::get_id(), thread.id());
}

TEST(MediaThreadTest, RepeatsUntilStoppedAndReplacesTheRepeatingTask) {
  std::atomic<int> first{0};
  std::atomic<int> second{0};
  std::promise<void> repeated;
  std::promise<void> replaced;
  std::promise<int> seen;
  std::promise<void> barrier;
  MediaThread thread("test");

  thread.startRepeating(1ms, [&] {
    // ++ reaches 3 exactly once, so the promise is set only once however many more beats come.
    if (++first == 3) {
      repeated.set_value();
    }
  });
  ASSERT_EQ(std::future_status::ready, repeated.get_future().wait_for(kTestDeadline));
  thread.startRepeating(1ms, [&] {
    if (++second == 2) {
      replaced.set_value();
    }
  });
  ASSERT_EQ(std::future_status::ready, replaced.get_future().wait_for(kTestDeadline));
  // The first task is no longer scheduled and ran on the same thread as the second, so its count
  // is final here.
  const int firstAfterReplace = first.load();
  thread.stopRepeating();
  // Posted tasks run in order, so no beat comes between these two once repeating has stopped.
  thread.post([&] { seen.set_value(second.load()); });
  auto secondAtFirstBarrier = seen.get_future();
  ASSERT_EQ(std::future_status::ready, secondAtFirstBarrier.wait_for(kTestDeadline));
  const int secondBefore = secondAtFirstBarrier.get();
  thread.post([&] { barrier.set_value(); });
  ASSERT_EQ(std::future_status::ready, barrier.get_future().wait_for(kTestDeadline));
  // Neither counter moved across two posted tasks after stopRepeating.
  EXPECT_EQ(firstAfterReplace, first.load());
  EXPECT_EQ(secondBefore, second.load());
}

TEST(MediaThreadTest, OwnerDeletedFromItsOwnTaskLetsTheThreadEnd) {
  auto ended = std::make_shared<std::promise<void>>();
  std::future<void> threadEnded = ended->get_future();
  auto gate = std::make_shared<std::promise<void>>();
  // Made with new because its own task deletes it; the gate holds that task until the second post
  // is queued.
  auto* thread = new MediaThread("test");
  thread->post([thread, ended, opened = gate->get_future().share()] {
    opened.wait();
    threadEndSignal.ended = ended;
    delete thread;  // stop() from the thread itself must neither join itself nor touch freed memory
  });
  // stop(), reached through the destructor inside the first task, drops this queued task.
  thread->post([] { ADD_FAILURE() << "a task queued when the owner went must not run"; });
  gate->set_value();
  ASSERT_EQ(std::future_status::ready, threadEnded.wait_for(kTestDeadline));
}

}  // namespace
}  // namespace doridoraz
