#include "platform/network_status.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/fake_network.h"

namespace doridoraz {
namespace {

using namespace std::chrono_literals;

class SystemNetworkStatusTest : public ::testing::Test {
 protected:
  void SetUp() override { installNetworkInterfaces(interfaces_); }
  void TearDown() override { installNetworkInterfaces(nullptr); }

  std::shared_ptr<FakeNetworkInterfaces> interfaces_ = std::make_shared<FakeNetworkInterfaces>();
  std::unique_ptr<NetworkStatus> status_ = makeSystemNetworkStatus(2s);
};

TEST_F(SystemNetworkStatusTest, PathFollowsTheInterfacesThatAreUp) {
  const InterfaceAddress loopback4 = interfaceAddress("lo", AddressFamily::kIPv4, "127.0.0.1");
  const InterfaceAddress loopback6 = interfaceAddress("lo", AddressFamily::kIPv6, "::1");
  const InterfaceAddress wifi = interfaceAddress("en0", AddressFamily::kIPv4, "192.0.2.4");
  const InterfaceAddress wifiDown = interfaceAddress("en0", AddressFamily::kIPv4, "192.0.2.4", false);
  const InterfaceAddress modem = interfaceAddress("pdp_ip0", AddressFamily::kIPv6, "2001:db8::7");
  const InterfaceAddress secondModem = interfaceAddress("wwan1", AddressFamily::kIPv4, "198.51.100.7");
  struct Case {
    const char* name;
    std::vector<InterfaceAddress> addresses;
    NetworkReachability expected;
  };
  const Case cases[] = {
      {"nothing", {}, NetworkReachability::kNotReachable},
      {"loopback only", {loopback4, loopback6}, NetworkReachability::kNotReachable},
      {"Wi-Fi down", {loopback4, wifiDown}, NetworkReachability::kNotReachable},
      {"Wi-Fi", {loopback4, wifi}, NetworkReachability::kViaWiFi},
      {"modems only", {loopback4, modem, secondModem, wifiDown}, NetworkReachability::kViaWWAN},
      {"Wi-Fi and modem", {modem, wifi}, NetworkReachability::kViaWiFi},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    interfaces_->setAddresses(c.addresses);
    EXPECT_EQ(c.expected, status_->reachabilityForHost(""));
    EXPECT_EQ(c.expected, status_->reachabilityForHost("localhost"));
  }
  interfaces_->setFails();
  EXPECT_EQ(NetworkReachability::kNotReachable, status_->reachabilityForHost(""));
  EXPECT_FALSE(status_->currentRadioAccessTechnology());
}

TEST_F(SystemNetworkStatusTest, AHostThatDoesNotResolveIsNotReachable) {
  interfaces_->setAddresses({interfaceAddress("en0", AddressFamily::kIPv4, "192.0.2.4")});
  // The system resolver would ask the name server, which may sit off this machine, about a name: the name does not
  // resolve by a stand-in's answer, while an address is still looked up by the system, which needs no server.
  auto status = makeSystemNetworkStatus(
      2s, [](const std::string& host) { return host != "probe.invalid" && systemResolvesHost(host); });
  EXPECT_EQ(NetworkReachability::kNotReachable, status->reachabilityForHost("probe.invalid"));
  EXPECT_EQ(NetworkReachability::kViaWiFi, status->reachabilityForHost("127.0.0.1"));
}

// A resolver that hangs until released, counting its lookups.
class HangingResolver {
 public:
  bool resolve() {
    std::unique_lock<std::mutex> lock(mu_);
    ++lookups_;
    released_.wait(lock, [&] { return release_; });
    return true;
  }
  void release() {
    std::lock_guard<std::mutex> lock(mu_);
    release_ = true;
    released_.notify_all();
  }
  int lookups() {
    std::lock_guard<std::mutex> lock(mu_);
    return lookups_;
  }

 private:
  std::mutex mu_;
  std::condition_variable released_;
  bool release_ = false;
  int lookups_ = 0;
};

TEST_F(SystemNetworkStatusTest, HangingResolverCostsOneBoundOnce) {
  interfaces_->setAddresses({interfaceAddress("en0", AddressFamily::kIPv4, "192.0.2.4")});
  auto resolver = std::make_shared<HangingResolver>();
  // The lookup threads share the resolver, so it lives as long as the last of them.
  auto status = makeSystemNetworkStatus(200ms, [resolver](const std::string&) { return resolver->resolve(); });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(NetworkReachability::kNotReachable, status->reachabilityForHost("probe.example"));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  start = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(NetworkReachability::kNotReachable, status->reachabilityForHost("probe.example"));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 150ms);
  EXPECT_EQ(1, resolver->lookups());

  resolver->release();  // the lookup ends; the next ask starts a new one, which answers at once
  // Until the released lookup has ended, each ask still sees it and answers at once; then a new one succeeds.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (status->reachabilityForHost("probe.example") != NetworkReachability::kViaWiFi) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::yield();
  }
  status.reset();  // a lookup still running outlives the status without harm
}

TEST(NetworkStatusTest, InstalledStatusReplacesTheSystemsUntilRemoved) {
  auto fake = std::make_shared<FakeNetworkStatus>();
  installNetworkStatus(fake);
  EXPECT_EQ(fake.get(), networkStatus().get());
  installNetworkStatus(nullptr);
  EXPECT_NE(fake.get(), networkStatus().get());
  EXPECT_NE(nullptr, networkStatus());
}

}  // namespace
}  // namespace doridoraz
