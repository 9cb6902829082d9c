/*
 * Tests of ObserverList: registration, removal before a later notify, an observer removing itself
 * mid-call, and remove() blocking while another thread runs the observer. The last test uses
 * promises so each step happens in a fixed order, with timing used only to check that remove() has
 * not yet returned.
 */
#include "platform/observer_list.h"
#include "testing/test_deadline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace doridoraz {
namespace {

TEST(ObserverListTest, NotifiesEveryObserverRegisteredAndNoneRemoved) {
  ObserverList<int> list;
  std::vector<int> seen;
  const auto first = list.add([&](const int& v) { seen.push_back(v); });
  list.add([&](const int& v) { seen.push_back(v * 10); });
  // An empty observer is refused with id 0 and is never stored, which is why size() ends at 1.
  EXPECT_EQ(0u, list.add(nullptr));

  list.notify(1);
  list.remove(first);
  list.remove(first);  // unknown by now: nothing
  list.notify(2);

  // The first observer saw only 1; the second saw 1 and 2, pushing 10 and 20 after it in id order.
  EXPECT_EQ((std::vector<int>{1, 10, 20}), seen);
  EXPECT_EQ(1u, list.size());
}

TEST(ObserverListTest, ObserverMayRemoveItselfWhileItRuns) {
  ObserverList<int> list;
  int calls = 0;
  ObserverList<int>::Id id = 0;
  id = list.add([&](const int&) {
    ++calls;
    // notify() holds this entry's recursive runMu on this same thread, so remove() takes it again
    // and returns instead of deadlocking.
    list.remove(id);
  });
  list.notify(1);
  list.notify(2);
  EXPECT_EQ(1, calls);
}

TEST(ObserverListTest, RemoveWaitsForCallInProgressOnAnotherThread) {
  ObserverList<int> list;
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> finished{false};
  const auto id = list.add([&](const int&) {
    entered.set_value();
    released.wait();
    finished = true;
  });

  std::thread notifier([&] { list.notify(1); });
  ASSERT_EQ(std::future_status::ready, entered.get_future().wait_for(kTestDeadline));

  auto removal = std::async(std::launch::async, [&] {
    list.remove(id);
    return finished.load();
  });
  // The removal cannot finish while the observer runs.
  EXPECT_EQ(std::future_status::timeout, removal.wait_for(std::chrono::milliseconds(50)));
  release.set_value();
  ASSERT_EQ(std::future_status::ready, removal.wait_for(kTestDeadline));
  EXPECT_TRUE(removal.get());
  notifier.join();

  list.notify(2);  // no longer registered
}

}  // namespace
}  // namespace doridoraz
