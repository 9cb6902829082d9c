#include "storage/ipv6/BLBIPv6Adapter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app_lifecycle.h"
#include "testing/fake_ipv6_probes.h"
#include "testing/mock_time.h"
#include "testing/scoped_temp_dir.h"
#include "testing/storage/blb_log_recorder.h"

namespace doridoraz {
namespace {

using Servers = std::vector<std::string>;

TEST(BLBIPv6AdapterTest, ReadsNameServersAsTheSystemResolverDoes) {
  struct Case {
    const char* what;
    const char* text;
    Servers servers;
  };
  const Case kCases[] = {
      {"IPv4", "nameserver 192.0.2.53\n", {"192.0.2.53"}},
      {"IPv6", "nameserver 2001:db8::53\n", {"2001:db8::53"}},
      {"mixed, with options and a search list",
       "# written by the network manager\nsearch example.com\nnameserver 2001:db8::53\n"
       "options edns0\nnameserver\t192.0.2.53  # office\n",
       {"2001:db8::53", "192.0.2.53"}},
      {"none", "# no servers\nsearch example.com\n", {}},
      {"empty", "", {}},
      {"zone of a link-local server left off", "nameserver fe80::1%eth0\n", {"fe80::1"}},
      {"three at most",
       "nameserver 192.0.2.1\nnameserver 192.0.2.2\nnameserver 192.0.2.3\nnameserver 192.0.2.4\n",
       {"192.0.2.1", "192.0.2.2", "192.0.2.3"}},
      {"text that is no address skipped and not counted",
       "nameserver dns.example\nnameserver 192.0.2.1\nnameserver 192.0.2.2\nnameserver 192.0.2.3\n",
       {"192.0.2.1", "192.0.2.2", "192.0.2.3"}},
      {"commented out, indented or misspelt lines",
       "#nameserver 192.0.2.1\n;nameserver 192.0.2.2\n nameserver 192.0.2.3\nnameservers 192.0.2.4\nnameserver\n",
       {}},
      {"line breaks of another system",
       "nameserver 192.0.2.1\r\nnameserver 2001:db8::1\r\n",
       {"192.0.2.1", "2001:db8::1"}},
      {"no final line break", "nameserver 192.0.2.9", {"192.0.2.9"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.servers, blb_resolvConfNameservers(c.text));
  }
  // A NUL ends a line's text, as it does for the system's resolver: what follows it is not part of the address.
  constexpr char kNulInside[] = "nameserver 192.0.2.1\0.example\nnameserver 2001:db8::1\0%x\n";
  EXPECT_EQ((Servers{"192.0.2.1", "2001:db8::1"}),
            blb_resolvConfNameservers(std::string_view(kNulInside, sizeof(kNulInside) - 1)));
}

class BLBIPv6AdapterDetectionTest : public ::testing::Test {
 protected:
  std::shared_ptr<BLBIPv6Adapter> makeAdapter(std::shared_ptr<BLBIPv6Probes> probes) {
    return BLBIPv6Adapter::create(probes, BLBIPv6PrefixResolver::create(probes));
  }

  MockTimeEnvironment env_;
  std::shared_ptr<FakeIPv6Probes> probes_ = std::make_shared<FakeIPv6Probes>();
};

TEST_F(BLBIPv6AdapterDetectionTest, ResolverConfigurationDecidesWhetherTheNetworkIsIPv6Only) {
  struct Case {
    const char* what;
    std::optional<std::string> resolvConf;
    std::optional<std::string> upstream;
    uint32_t stack;
    bool ipv6Only;
    const char* handled;
  };
  const Case kCases[] = {
      {"IPv4 servers (dual stack)", "nameserver 192.0.2.53\n", std::nullopt, 1, false, "192.0.2.33"},
      {"IPv6 servers only", "nameserver 2001:db8::53\nnameserver fe80::1%wlan0\n", std::nullopt, 2, true,
       "[64:ff9b::c000:221]"},
      {"mixed", "nameserver 2001:db8::53\nnameserver 192.0.2.53\n", std::nullopt, 3, false, "192.0.2.33"},
      {"none", "search example.com\n", std::nullopt, 0, false, "192.0.2.33"},
      {"no configuration", std::nullopt, std::nullopt, 0, false, "192.0.2.33"},
      {"local stub of the resolver service, its servers IPv6", "nameserver 127.0.0.53\n", "nameserver 2001:db8::53\n",
       2, true, "[64:ff9b::c000:221]"},
      {"local stub without its list", "nameserver 127.0.0.53\n", std::nullopt, 1, false, "192.0.2.33"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ScopedTempDir dir;
    BLBSystemIPv6ProbesPaths paths{dir.file("resolv.conf"), dir.file("upstream.conf")};
    if (c.resolvConf) {
      std::ofstream(paths.resolvConf) << *c.resolvConf;
    }
    if (c.upstream) {
      std::ofstream(paths.upstreamResolvConf) << *c.upstream;
    }
    // The system's reading of the configuration; the prefix discovery stays off the network.
    std::shared_ptr<BLBIPv6Adapter> adapter =
        BLBIPv6Adapter::create(makeSystemIPv6Probes(paths), BLBIPv6PrefixResolver::create(probes_));
    EXPECT_EQ(c.stack, adapter->getDNSServersIpStack());
    EXPECT_EQ(c.ipv6Only, adapter->isIPv6OnlyNetwork());
    EXPECT_EQ(c.handled, adapter->handleIpv4Address("192.0.2.33"));
    env_.runUntilIdle();
  }
}

TEST_F(BLBIPv6AdapterDetectionTest, AddressLiteralsForUrls) {
  std::shared_ptr<BLBIPv6Adapter> adapter = makeAdapter(probes_);
  for (bool ipv6Only : {false, true}) {
    SCOPED_TRACE(ipv6Only);
    probes_->setDnsServers(ipv6Only ? Servers{"2001:db8::53"} : Servers{"192.0.2.53"});
    ASSERT_EQ(ipv6Only, adapter->reResolveIPv6OnlyStatus());
    EXPECT_EQ("[2001:db8::1]", adapter->handleIpv4Address("2001:db8::1"));
    EXPECT_EQ("[::ffff:192.0.2.1]", adapter->handleIpv4Address("::ffff:192.0.2.1"));
    EXPECT_EQ(std::nullopt, adapter->handleIpv4Address(""));
  }
  // On an IPv6-only network a text that is no IPv4 literal cannot be synthesised.
  EXPECT_EQ(std::nullopt, adapter->handleIpv4Address("bucket.example.com"));
  EXPECT_TRUE(BLBIPv6Adapter::isIPv4Address("192.0.2.1"));
  EXPECT_FALSE(BLBIPv6Adapter::isIPv4Address("192.0.2"));
  EXPECT_FALSE(BLBIPv6Adapter::isIPv4Address("2001:db8::1"));
  EXPECT_TRUE(BLBIPv6Adapter::isIPv6Address("2001:db8::1"));
  EXPECT_FALSE(BLBIPv6Adapter::isIPv6Address("[2001:db8::1]"));
  // A literal followed by a NUL and more text is not a literal, however the system's reader stops at the NUL.
  EXPECT_FALSE(BLBIPv6Adapter::isIPv4Address(std::string("192.0.2.1\0.example/x", 20)));
  EXPECT_FALSE(BLBIPv6Adapter::isIPv6Address(std::string("2001:db8::1\0x", 13)));
  // On the IPv6-only network the loop ended on, such a text cannot be synthesised either.
  EXPECT_EQ(std::nullopt, adapter->handleIpv4Address(std::string("192.0.2.1\0.example/x", 20)));
}

TEST_F(BLBIPv6AdapterDetectionTest, ResultIsKeptUntilDetectedAgain) {
  std::shared_ptr<BLBIPv6Adapter> adapter = makeAdapter(probes_);
  EXPECT_FALSE(adapter->isIPv6OnlyNetwork());
  probes_->setDnsServers(Servers{"2001:db8::53"});
  EXPECT_FALSE(adapter->isIPv6OnlyNetwork());
  EXPECT_EQ(1, probes_->dnsServerReads());
  EXPECT_TRUE(adapter->reResolveIPv6OnlyStatus());
  EXPECT_TRUE(adapter->isIPv6OnlyNetwork());
  EXPECT_EQ(2, probes_->dnsServerReads());
}

TEST_F(BLBIPv6AdapterDetectionTest, IPv6OnlyNetworkStartsAPrefixDiscovery) {
  probes_->setDnsServers(Servers{"2001:db8::53"});
  probes_->setDiscoveryAnswer("2001:db8::c000:aa");
  std::shared_ptr<BLBIPv6Adapter> adapter = makeAdapter(probes_);
  // The first conversion cannot wait for the discovery: it uses the well-known prefix.
  EXPECT_EQ("[64:ff9b::c000:221]", adapter->handleIpv4Address("192.0.2.33"));
  env_.runUntilIdle();
  EXPECT_EQ("[2001:db8:c000:221::]", adapter->handleIpv4Address("192.0.2.33"));
  env_.runUntilIdle();  // the discovery that conversion started

  // A dual-stack network starts none.
  probes_->setDnsServers(Servers{"192.0.2.53"});
  const int lookups = probes_->lookups();
  EXPECT_FALSE(adapter->reResolveIPv6OnlyStatus());
  env_.runUntilIdle();
  EXPECT_EQ(lookups, probes_->lookups());
}

TEST_F(BLBIPv6AdapterDetectionTest, BecomingActiveDetectsAgainWhileTheAdapterLives) {
  std::shared_ptr<BLBIPv6Adapter> adapter = makeAdapter(probes_);
  EXPECT_FALSE(adapter->isIPv6OnlyNetwork());
  probes_->setDnsServers(Servers{"2001:db8::53"});
  Application::shared().enterForeground();
  env_.runUntilIdle();
  EXPECT_EQ(2, probes_->dnsServerReads());
  EXPECT_TRUE(adapter->isIPv6OnlyNetwork());

  std::weak_ptr<BLBIPv6Adapter> gone = adapter;
  const size_t observers = Application::shared().observerCount();
  adapter.reset();
  EXPECT_TRUE(gone.expired());
  EXPECT_EQ(observers - 1, Application::shared().observerCount());
  Application::shared().enterForeground();
  env_.runUntilIdle();
  EXPECT_EQ(2, probes_->dnsServerReads());
}

TEST_F(BLBIPv6AdapterDetectionTest, LogLines) {
  BLBLogRecorder log;
  std::shared_ptr<BLBIPv6Adapter> adapter = makeAdapter(probes_);
  probes_->setDnsServers(Servers{"2001:db8::53", "not an address"});
  adapter->isIPv6OnlyNetwork();
  probes_->setDnsServers(std::nullopt);
  adapter->reResolveIPv6OnlyStatus();
  probes_->setDnsServers(Servers{"192.0.2.53"});
  adapter->appDidBecomeActiveFunc();
  const std::vector<std::string> expected = {
      "[Debug]: Start resolved network to see if in IPv6-Only env.",
      "[Debug]: -[BLBIPv6Adapter getDNSServersIpStack]: Undefined family.",
      "[Debug]: [-[BLBIPv6Adapter isIPv6OnlyNetwork]]: IPv6-Only network now.",
      "[Debug]: Start resolved network to see if in IPv6-Only env.",
      "[Debug]: [-[BLBIPv6Adapter isIPv6OnlyNetwork]]: Error.",
      "[Debug]: [-[BLBIPv6Adapter isIPv6OnlyNetwork]]: Not IPv6-Only network now.",
      "[Debug]: [-[BLBIPv6Adapter appDidBecomeActiveFunc]]: App become active, refresh IPv6-Only status.",
      "[Debug]: Start resolved network to see if in IPv6-Only env.",
      "[Debug]: [-[BLBIPv6Adapter isIPv6OnlyNetwork]]: Not IPv6-Only network now.",
  };
  EXPECT_EQ(expected, log.lines());
}

}  // namespace
}  // namespace doridoraz
