/*
 * Checks that join waits for the body to return and its captures to be destroyed, that isCurrent
 * is true only on the body's thread, and that a failing starter leaves the handle empty and the
 * body unrun.
 */
#include "engine/guard_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "testing/engine/engine_test_support.h"

namespace doridoraz {
namespace {

TEST(GuardThreadTest, JoinReturnsOnceTheBodyAndWhatItCapturedAreGone) {
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  auto captured = std::make_shared<int>(0);
  std::weak_ptr<int> watch = captured;
  std::atomic<bool> returned{false};
  GuardThread thread;
  ASSERT_TRUE(thread.start([opened, captured = std::move(captured), &returned] {
    opened.wait();
    returned = true;
  }));
  EXPECT_TRUE(thread.joinable());
  auto joined = std::async(std::launch::async, [&] { thread.join(); });
  // The body is held at the gate, so a join begun on another thread must still be waiting after 20
  // ms.
  EXPECT_EQ(std::future_status::timeout, joined.wait_for(std::chrono::milliseconds(20)));
  gate.set_value();
  ASSERT_EQ(std::future_status::ready, joined.wait_for(kEngineTestDeadline));
  EXPECT_TRUE(returned);
  // The shared int was held only by the body's capture, so its expiry shows the captures were
  // destroyed before join returned.
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(thread.joinable());
}

TEST(GuardThreadTest, IsCurrentOnlyInsideTheBody) {
  GuardThread thread;
  // The body reads the handle only once start has returned, as a guard's owner makes sure with its lock.
  std::promise<void> started;
  std::future<void> go = started.get_future();
  std::promise<bool> inside;
  std::future<bool> wasCurrent = inside.get_future();
  ASSERT_TRUE(thread.start([&] {
    go.wait();
    inside.set_value(thread.isCurrent());
  }));
  started.set_value();
  EXPECT_TRUE(wasCurrent.get());
  EXPECT_FALSE(thread.isCurrent());
  thread.join();
}

TEST(GuardThreadTest, ThreadThatCannotStartLeavesTheHandleEmpty) {
  GuardThread thread;
  bool ran = false;
  // The starter reports failure without making a thread, so the body never runs and start must not
  // keep its run state.
  EXPECT_FALSE(thread.start([&] { ran = true; }, [](std::thread&, std::function<void()>) { return false; }));
  EXPECT_FALSE(thread.joinable());
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace doridoraz
