/*
 * Drives the manager with a fake watcher whose start can be refused and whose changes the test
 * posts itself onto the queue the manager handed over. The adapter and resolver run over
 * FakeIPv6Probes, so changing the configured DNS servers changes what the next detection finds.
 * Queued work runs only at runUntilIdle. The tests check the before-change log lines, the retry
 * behavior of _startNotifier, and that a change posted before the manager is destroyed does
 * nothing.
 */
#include "storage/ipv6/BLBReachabilityManager.h"

#include <gtest/gtest.h>

#include "testing/fake_ipv6_probes.h"
#include "testing/mock_time.h"
#include "testing/storage/blb_log_recorder.h"

namespace doridoraz {
namespace {

// A watcher whose changes the test makes; it can refuse to start.
class FakeWatcher final : public NetworkChangeWatcher {
 public:
  // The test fixture and every watcher the factory makes share this state, so the test can see the
  // queue and callback that start received.
  struct State {
    std::shared_ptr<TaskQueue> queue;
    std::function<void()> onChange;
    bool refuse = false;
    int starts = 0;
    bool stopped = false;
  };
  explicit FakeWatcher(std::shared_ptr<State> state) : state_(std::move(state)) {}

  Result start(std::shared_ptr<TaskQueue> queue, std::function<void()> onChange) override {
    ++state_->starts;
    if (state_->refuse) {
      return Result::failure(Result::kGeneric, "refused");
    }
    state_->queue = std::move(queue);
    state_->onChange = std::move(onChange);
    return Result::success();
  }
  void stop() override { state_->stopped = true; }

 private:
  std::shared_ptr<State> state_;
};

class BLBReachabilityManagerTest : public ::testing::Test {
 protected:
  BLBReachabilityManager::WatcherFactory factory() {
    // Each call of the factory returns a new watcher over the same shared State.
    return [state = watcher_] { return std::make_unique<FakeWatcher>(state); };
  }
  // A change as the watcher reports it: posted to the manager's queue.
  void changeNetwork() { watcher_->queue->async(watcher_->onChange); }

  MockTimeEnvironment env_;
  std::shared_ptr<FakeIPv6Probes> probes_ = std::make_shared<FakeIPv6Probes>();
  std::shared_ptr<BLBIPv6Adapter> adapter_ = BLBIPv6Adapter::create(probes_, BLBIPv6PrefixResolver::create(probes_));
  std::shared_ptr<FakeWatcher::State> watcher_ = std::make_shared<FakeWatcher::State>();
};

TEST_F(BLBReachabilityManagerTest, EveryNetworkChangeLogsThePreviousStatusAndDetectsAgain) {
  BLBLogRecorder log;
  auto manager = BLBReachabilityManager::create(factory(), adapter_);
  ASSERT_TRUE(watcher_->onChange);
  EXPECT_EQ("com.brontal.blb.network.ReachabilityQueue", watcher_->queue->name());

  probes_->setDnsServers(std::vector<std::string>{"2001:db8::53"});
  // Detects directly so that the status before the first change is IPv6-only. The DNS servers are
  // then switched to an IPv4 address for that change to find.
  ASSERT_TRUE(adapter_->reResolveIPv6OnlyStatus());
  probes_->setDnsServers(std::vector<std::string>{"192.0.2.53"});
  changeNetwork();
  env_.runUntilIdle();
  EXPECT_FALSE(adapter_->isIPv6OnlyNetwork());
  EXPECT_TRUE(
      log.anyLineContains("[Debug]: [MeridaxReachabilityManager]: Network changed, Pre network status is IPv6-Only."));

  // Back to an IPv6 server: the log must now show the previous status as not IPv6-only, and
  // detection finds IPv6-only again.
  probes_->setDnsServers(std::vector<std::string>{"2001:db8::53"});
  changeNetwork();
  env_.runUntilIdle();
  EXPECT_TRUE(adapter_->isIPv6OnlyNetwork());
  EXPECT_TRUE(log.anyLineContains(
      "[Debug]: [MeridaxReachabilityManager]: Network changed, Pre network status is not IPv6-Only."));
}

TEST_F(BLBReachabilityManagerTest, NotifierThatCannotStartReportsIt) {
  // A factory that returns null means no watcher, so no notifications can ever start.
  auto none = BLBReachabilityManager::create([] { return nullptr; }, adapter_);
  EXPECT_FALSE(none->_startNotifier());

  watcher_->refuse = true;
  auto refused = BLBReachabilityManager::create(factory(), adapter_);
  EXPECT_FALSE(refused->_startNotifier());
  watcher_->refuse = false;
  EXPECT_TRUE(refused->_startNotifier());
  EXPECT_TRUE(refused->_startNotifier());
  // There are three starts: the refused one inside create, the refused retry, and the successful
  // one. The last call returns true without starting again.
  EXPECT_EQ(3, watcher_->starts);
}

TEST_F(BLBReachabilityManagerTest, ChangeAfterTheManagerIsGoneDoesNothing) {
  auto manager = BLBReachabilityManager::create(factory(), adapter_);
  // The change is queued before the manager is destroyed. When it runs, the weak pointer is empty,
  // so no detection reads the DNS servers.
  changeNetwork();
  manager.reset();
  EXPECT_TRUE(watcher_->stopped);
  env_.runUntilIdle();
  EXPECT_EQ(0, probes_->dnsServerReads());
}

}  // namespace
}  // namespace doridoraz
