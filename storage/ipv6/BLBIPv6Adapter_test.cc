/*
 * Tests the adapter's IPv6-only detection and literal handling, together with the two parsers the
 * system probes use. Table-driven tests feed resolv.conf texts to blb_resolvConfNameservers and
 * route-table texts to blb_hasIPv4DefaultRoute. Detection tests either write real files into a
 * temporary directory for makeSystemIPv6Probes, or drive FakeIPv6Probes, whose servers, discovery
 * answer and read counters the test controls. Each adapter comes from create, so tests never touch
 * the process-wide instance. Queued discoveries and became-active handlers run only when a test
 * calls env_.runUntilIdle().
 */
#include "storage/ipv6/BLBIPv6Adapter.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <initializer_list>
#include <iterator>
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
  // The expected lists fix the parsing rules. Only lines starting exactly with "nameserver" and
  // then whitespace count, and a trailing comment is dropped. A zone suffix such as %eth0 is cut
  // off. Text that is no address is skipped before the limit of three is applied. CRLF endings and
  // a missing final newline still yield the address.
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
  // Subtracting one drops only the array's own terminator, so the view keeps both embedded NULs;
  // building from a plain C string would already stop at the first NUL.
  EXPECT_EQ((Servers{"192.0.2.1", "2001:db8::1"}),
            blb_resolvConfNameservers(std::string_view(kNulInside, sizeof(kNulInside) - 1)));
}

// The kernel's IPv4 route table as it writes it: the header's columns, then fields padded to 127 bytes a line.
constexpr char kRouteHeader[] =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT      \n";
// Destination and Mask both 00000000 make this a default route; flags 0003 include the up bit that
// the "not up" case (0002) lacks.
constexpr char kDefaultViaGateway[] = "eth0\t00000000\t010200C0\t0003\t0\t0\t100\t00000000\t0\t0\t0      \n";
// A nonzero mask makes this a subnet route, so alone it yields false, never nullopt.
constexpr char kSubnetRoute[] = "eth0\t000200C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0      \n";

// The header always comes first, so only the routes vary. Routes are appended verbatim, so a route
// without a trailing newline must be the last one.
std::string routeTable(std::initializer_list<const char*> routes) {
  std::string table = kRouteHeader;
  for (const char* route : routes) {
    table += route;
  }
  return table;
}

TEST(BLBIPv6AdapterTest, FindsADefaultRouteOffTheMachineInTheIPv4RouteTable) {
  struct Case {
    const char* what;
    std::string table;
    std::optional<bool> found;
  };
  const Case kCases[] = {
      {"default route via a gateway", routeTable({kSubnetRoute, kDefaultViaGateway}), true},
      {"only the local subnet", routeTable({kSubnetRoute}), false},
      {"no route at all", routeTable({}), false},
      {"default route of a point-to-point link, no gateway",
       routeTable({"tun0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n"}), true},
      {"default route on loopback", routeTable({"lo\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n"}), false},
      {"default route via a gateway on loopback",
       routeTable({"lo\t00000000\t0100007F\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"}), false},
      {"unreachable default route", routeTable({"*\t00000000\t00000000\t0201\t0\t0\t0\t00000000\t0\t0\t0\n"}), false},
      {"black hole default route", routeTable({"*\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n"}), false},
      {"default route not up", routeTable({"eth0\t00000000\t010200C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n"}), false},
      {"half the addresses (0.0.0.0/1)", routeTable({"tun0\t00000000\t00000000\t0001\t0\t0\t0\t00000080\t0\t0\t0\n"}),
       false},
      {"blank lines, no final line break, other line breaks",
       routeTable({"\n", kSubnetRoute, "\r\n", "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0"}), true},
      {"columns found by their names", "Mask Flags Iface Destination\n00000000 3 wlan0 0\n", true},
      {"empty", "", std::nullopt},
      {"no header", std::string(kDefaultViaGateway) + kSubnetRoute, std::nullopt},
      {"no Mask column", "Iface\tDestination\tGateway\tFlags\neth0\t00000000\t010200C0\t0003\n", std::nullopt},
      {"a line of too few fields", routeTable({"eth0\t00000000\t010200C0\t0003\n", kDefaultViaGateway}), std::nullopt},
      {"a field that is not hexadecimal",
       routeTable({kDefaultViaGateway, "eth0\t0002OOC0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"}), std::nullopt},
      {"a field of more than 32 bits", routeTable({"eth0\t000000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"}),
       std::nullopt},
      {"a negative field", routeTable({"eth0\t-0\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"}), std::nullopt},
      {"a NUL", routeTable({kDefaultViaGateway}) + std::string(1, '\0'), std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.found, blb_hasIPv4DefaultRoute(c.table));
  }
}

// makeAdapter gives the adapter and its resolver the same fake, so discovery lookups are answered
// and counted by probes_.
class BLBIPv6AdapterDetectionTest : public ::testing::Test {
 protected:
  std::shared_ptr<BLBIPv6Adapter> makeAdapter(std::shared_ptr<BLBIPv6Probes> probes) {
    return BLBIPv6Adapter::create(probes, BLBIPv6PrefixResolver::create(probes));
  }

  // Holds queued asynchronous work until a test calls runUntilIdle.
  MockTimeEnvironment env_;
  std::shared_ptr<FakeIPv6Probes> probes_ = std::make_shared<FakeIPv6Probes>();
};

// The DNS servers decide while one of them is elsewhere on the network; a server on the machine itself says nothing
// of the network, and then the route table does. A machine with an IPv4 default route is never IPv6-only.
TEST_F(BLBIPv6AdapterDetectionTest, ResolverConfigurationAndRouteTableDecideWhetherTheNetworkIsIPv6Only) {
  struct Route {
    const char* what;
    std::optional<std::string> table;
  };
  // The second table holds only a loopback route, so it is readable but has no IPv4 default route;
  // the third writes no file at all.
  const Route kRoutes[] = {
      {"IPv4 default route", routeTable({kSubnetRoute, kDefaultViaGateway})},
      {"no IPv4 default route", routeTable({"lo\t0000007F\t00000000\t0001\t0\t0\t0\t000000FF\t0\t0\t0\n"})},
      {"route table unreadable", std::nullopt},
  };
  struct Case {
    const char* what;
    std::optional<std::string> resolvConf;
    std::optional<std::string> upstream;
    uint32_t stack;
    // Indexed in kRoutes order: default route, none, unreadable.
    std::array<bool, 3> ipv6Only;  // by kRoutes
  };
  // Worked example for stack 4 ("local stub without its list"). An IPv4 default route gives false.
  // No default route gives true. An unreadable table leaves the answer undecided, because no IPv6
  // bit is set, and undecided counts as false. With stack 6, the IPv6 bit decides true even when
  // the table is unreadable.
  const Case kCases[] = {
      {"IPv4 servers (dual stack)", "nameserver 192.0.2.53\n", std::nullopt, 1, {false, false, false}},
      {"IPv6 servers only",
       "nameserver 2001:db8::53\nnameserver fe80::1%wlan0\n",
       std::nullopt,
       2,
       {false, true, true}},
      {"mixed", "nameserver 2001:db8::53\nnameserver 192.0.2.53\n", std::nullopt, 3, {false, false, false}},
      {"an IPv4 server written as IPv6", "nameserver ::ffff:192.0.2.53\n", std::nullopt, 1, {false, false, false}},
      {"none", "search example.com\n", std::nullopt, 0, {false, false, false}},
      {"no configuration", std::nullopt, std::nullopt, 0, {false, false, false}},
      {"local stub of the resolver service, its servers IPv6",
       "nameserver 127.0.0.53\n",
       "nameserver 2001:db8::53\n",
       2,
       {false, true, true}},
      {"local stub of the resolver service, its servers IPv4",
       "nameserver 127.0.0.53\n",
       "nameserver 192.0.2.53\n",
       1,
       {false, false, false}},
      {"local stub without its list", "nameserver 127.0.0.53\n", std::nullopt, 4, {false, true, false}},
      {"local stub whose list names no server",
       "nameserver 127.0.0.53\n",
       "# No DNS servers known.\n",
       4,
       {false, true, false}},
      {"caching resolver on the machine", "nameserver 127.0.0.1\n", std::nullopt, 4, {false, true, false}},
      {"container's resolver", "nameserver 127.0.0.11\n", std::nullopt, 4, {false, true, false}},
      {"resolver on the machine over IPv6", "nameserver ::1\n", std::nullopt, 4, {false, true, false}},
      {"unspecified and mapped loopback addresses",
       "nameserver 0.0.0.0\nnameserver ::ffff:127.0.0.1\nnameserver ::\n",
       std::nullopt,
       4,
       {false, true, false}},
      {"resolver on the machine and an IPv6 server",
       "nameserver ::1\nnameserver 2001:db8::53\n",
       std::nullopt,
       6,
       {false, true, true}},
      {"resolver on the machine and an IPv4 server",
       "nameserver 127.0.0.1\nnameserver 192.0.2.53\n",
       std::nullopt,
       5,
       {false, false, false}},
  };
  for (const Case& c : kCases) {
    for (size_t r = 0; r < std::size(kRoutes); ++r) {
      SCOPED_TRACE(std::string(c.what) + " | " + kRoutes[r].what);
      // A fresh directory for each pairing, so no file from an earlier case survives into a case
      // that expects the file to be missing.
      ScopedTempDir dir;
      const BLBSystemIPv6ProbesPaths paths{dir.file("resolv.conf"), dir.file("upstream.conf"), dir.file("route")};
      // An empty optional writes no file, which is how "no configuration" and an unreadable table
      // are produced.
      if (c.resolvConf) {
        std::ofstream(paths.resolvConf) << *c.resolvConf;
      }
      if (c.upstream) {
        std::ofstream(paths.upstreamResolvConf) << *c.upstream;
      }
      if (kRoutes[r].table) {
        std::ofstream(paths.ipv4RouteTable) << *kRoutes[r].table;
      }
      // The system's reading of the files; the prefix discovery stays off the network.
      std::shared_ptr<BLBIPv6Adapter> adapter =
          BLBIPv6Adapter::create(makeSystemIPv6Probes(paths), BLBIPv6PrefixResolver::create(probes_));
      EXPECT_EQ(c.stack, adapter->getDNSServersIpStack());
      EXPECT_EQ(c.ipv6Only[r], adapter->isIPv6OnlyNetwork());
      EXPECT_EQ(c.ipv6Only[r] ? "[64:ff9b::c000:221]" : "192.0.2.33", adapter->handleIpv4Address("192.0.2.33"));
      // Runs the discovery that an IPv6-only result queued, so it does not carry over into the
      // next pairing.
      env_.runUntilIdle();
    }
  }
}

// Files too large for what they are count as unreadable: the configuration gives no server, the table no answer.
TEST_F(BLBIPv6AdapterDetectionTest, OversizedFilesAreNotRead) {
  ScopedTempDir dir;
  const BLBSystemIPv6ProbesPaths paths{dir.file("resolv.conf"), dir.file("upstream.conf"), dir.file("route")};
  // The file's first line is valid, yet the whole file is rejected for its size alone.
  std::ofstream(paths.resolvConf) << "nameserver 2001:db8::53\n" << std::string(64 * 1024, '#') << "\n";
  std::string table = routeTable({kDefaultViaGateway});
  // The default route sits at the top, so stopping at a size bound rather than finding no route is
  // what yields nullopt.
  while (table.size() <= 1024 * 1024) {
    table += kSubnetRoute;
  }
  std::ofstream(paths.ipv4RouteTable) << table;
  std::shared_ptr<BLBIPv6Probes> probes = makeSystemIPv6Probes(paths);
  EXPECT_EQ(std::nullopt, probes->dnsServers());
  EXPECT_EQ(std::nullopt, probes->hasIPv4DefaultRoute());
  // Within the bounds both are read.
  std::ofstream(paths.resolvConf) << "nameserver 2001:db8::53\n";
  std::ofstream(paths.ipv4RouteTable) << routeTable({kDefaultViaGateway});
  EXPECT_EQ(std::optional<std::vector<std::string>>(Servers{"2001:db8::53"}), probes->dnsServers());
  EXPECT_EQ(true, probes->hasIPv4DefaultRoute());
}

TEST_F(BLBIPv6AdapterDetectionTest, AddressLiteralsForUrls) {
  std::shared_ptr<BLBIPv6Adapter> adapter = makeAdapter(probes_);
  for (bool ipv6Only : {false, true}) {
    SCOPED_TRACE(ipv6Only);
    // Switches the network through the fake's DNS servers; reResolveIPv6OnlyStatus is needed
    // because the previous result is kept.
    probes_->setDnsServers(ipv6Only ? Servers{"2001:db8::53"} : Servers{"192.0.2.53"});
    ASSERT_EQ(ipv6Only, adapter->reResolveIPv6OnlyStatus());
    // IPv6 literals, mapped ones included, are bracketed on either network before any conversion
    // is tried.
    EXPECT_EQ("[2001:db8::1]", adapter->handleIpv4Address("2001:db8::1"));
    EXPECT_EQ("[::ffff:192.0.2.1]", adapter->handleIpv4Address("::ffff:192.0.2.1"));
    EXPECT_EQ(std::nullopt, adapter->handleIpv4Address(""));
  }
  // On an IPv6-only network a text that is no IPv4 literal cannot be synthesised.
  EXPECT_EQ(std::nullopt, adapter->handleIpv4Address("bucket.example.com"));
  EXPECT_TRUE(BLBIPv6Adapter::isIPv4Address("192.0.2.1"));
  // AF_INET inet_pton accepts only a full dotted quad, so shorter forms are not literals.
  EXPECT_FALSE(BLBIPv6Adapter::isIPv4Address("192.0.2"));
  EXPECT_FALSE(BLBIPv6Adapter::isIPv4Address("2001:db8::1"));
  EXPECT_TRUE(BLBIPv6Adapter::isIPv6Address("2001:db8::1"));
  // Brackets belong to the URL form, not to the literal.
  EXPECT_FALSE(BLBIPv6Adapter::isIPv6Address("[2001:db8::1]"));
  // A literal followed by a NUL and more text is not a literal, however the system's reader stops at the NUL.
  EXPECT_FALSE(BLBIPv6Adapter::isIPv4Address(std::string("192.0.2.1\0.example/x", 20)));
  // Length 13 keeps the NUL and the "x", so isLiteralOf's NUL check, not inet_pton, rejects the
  // text.
  EXPECT_FALSE(BLBIPv6Adapter::isIPv6Address(std::string("2001:db8::1\0x", 13)));
  // On the IPv6-only network the loop ended on, such a text cannot be synthesised either.
  EXPECT_EQ(std::nullopt, adapter->handleIpv4Address(std::string("192.0.2.1\0.example/x", 20)));
}

TEST_F(BLBIPv6AdapterDetectionTest, ResultIsKeptUntilDetectedAgain) {
  std::shared_ptr<BLBIPv6Adapter> adapter = makeAdapter(probes_);
  // The first call detects with the fake's initial servers and caches the answer.
  EXPECT_FALSE(adapter->isIPv6OnlyNetwork());
  probes_->setDnsServers(Servers{"2001:db8::53"});
  // The changed servers go unseen, because the cached answer is returned without reading the
  // probes.
  EXPECT_FALSE(adapter->isIPv6OnlyNetwork());
  EXPECT_EQ(1, probes_->dnsServerReads());
  // Clearing the mark forces a second read, which now finds only an IPv6 server.
  EXPECT_TRUE(adapter->reResolveIPv6OnlyStatus());
  EXPECT_TRUE(adapter->isIPv6OnlyNetwork());
  EXPECT_EQ(2, probes_->dnsServerReads());
}

TEST_F(BLBIPv6AdapterDetectionTest, IPv6OnlyNetworkStartsAPrefixDiscovery) {
  probes_->setDnsServers(Servers{"2001:db8::53"});
  // The answer starts with 2001:db8, so discover stores a 4-byte table prefix; IPv4 bytes then go
  // to positions 4 to 7.
  probes_->setDiscoveryAnswer("2001:db8::c000:aa");
  std::shared_ptr<BLBIPv6Adapter> adapter = makeAdapter(probes_);
  // The first conversion cannot wait for the discovery: it uses the well-known prefix.
  EXPECT_EQ("[64:ff9b::c000:221]", adapter->handleIpv4Address("192.0.2.33"));
  env_.runUntilIdle();
  EXPECT_EQ("[2001:db8:c000:221::]", adapter->handleIpv4Address("192.0.2.33"));
  // resolveIPv6Prefix queues a new discovery whenever the status is idle, so the previous
  // conversion started one. It must run before lookups are counted.
  env_.runUntilIdle();  // the discovery that conversion started

  // A dual-stack network starts none.
  probes_->setDnsServers(Servers{"192.0.2.53"});
  const int lookups = probes_->lookups();
  EXPECT_FALSE(adapter->reResolveIPv6OnlyStatus());
  env_.runUntilIdle();
  // An unchanged count shows that a dual-stack detection queued no discovery.
  EXPECT_EQ(lookups, probes_->lookups());
}

TEST_F(BLBIPv6AdapterDetectionTest, BecomingActiveDetectsAgainWhileTheAdapterLives) {
  std::shared_ptr<BLBIPv6Adapter> adapter = makeAdapter(probes_);
  EXPECT_FALSE(adapter->isIPv6OnlyNetwork());
  probes_->setDnsServers(Servers{"2001:db8::53"});
  // The notification's handler runs only at runUntilIdle, where it detects again and makes the
  // second read.
  Application::shared().enterForeground();
  env_.runUntilIdle();
  EXPECT_EQ(2, probes_->dnsServerReads());
  EXPECT_TRUE(adapter->isIPv6OnlyNetwork());

  std::weak_ptr<BLBIPv6Adapter> gone = adapter;
  const size_t observers = Application::shared().observerCount();
  // The observer's lambda holds only a weak_ptr, so dropping the last owner destroys the adapter,
  // and its destructor removes the observer.
  adapter.reset();
  EXPECT_TRUE(gone.expired());
  EXPECT_EQ(observers - 1, Application::shared().observerCount());
  Application::shared().enterForeground();
  env_.runUntilIdle();
  // After removal, becoming active no longer triggers a read.
  EXPECT_EQ(2, probes_->dnsServerReads());
}

TEST_F(BLBIPv6AdapterDetectionTest, LogLines) {
  BLBLogRecorder log;
  std::shared_ptr<BLBIPv6Adapter> adapter = makeAdapter(probes_);
  // The unparsable entry adds bit 0 and logs "Undefined family", but the IPv6 server still decides
  // IPv6-only.
  probes_->setDnsServers(Servers{"2001:db8::53", "not an address"});
  adapter->isIPv6OnlyNetwork();
  // No configuration gives stack 0, which leaves the answer undecided, so "Error" is logged before
  // "Not IPv6-Only".
  probes_->setDnsServers(std::nullopt);
  adapter->reResolveIPv6OnlyStatus();
  probes_->setDnsServers(Servers{"127.0.0.1"});
  adapter->reResolveIPv6OnlyStatus();
  probes_->setDnsServers(Servers{"192.0.2.53"});
  // Calling the handler directly logs its own line before the detection lines.
  adapter->appDidBecomeActiveFunc();
  const std::vector<std::string> expected = {
      "[Debug]: Start resolved network to see if in IPv6-Only env.",
      "[Debug]: -[BLBIPv6Adapter getDNSServersIpStack]: Undefined family.",
      "[Debug]: [-[BLBIPv6Adapter isIPv6OnlyNetwork]]: IPv6-Only network now.",
      "[Debug]: Start resolved network to see if in IPv6-Only env.",
      "[Debug]: [-[BLBIPv6Adapter isIPv6OnlyNetwork]]: Error.",
      "[Debug]: [-[BLBIPv6Adapter isIPv6OnlyNetwork]]: Not IPv6-Only network now.",
      // A server on the machine with a route table that cannot be read leaves the question open.
      "[Debug]: Start resolved network to see if in IPv6-Only env.",
      "[Debug]: [-[BLBIPv6Adapter isIPv6OnlyNetwork]]: Error.",
      "[Debug]: [-[BLBIPv6Adapter isIPv6OnlyNetwork]]: Not IPv6-Only network now.",
      "[Debug]: [-[BLBIPv6Adapter appDidBecomeActiveFunc]]: App become active, refresh IPv6-Only status.",
      "[Debug]: Start resolved network to see if in IPv6-Only env.",
      "[Debug]: [-[BLBIPv6Adapter isIPv6OnlyNetwork]]: Not IPv6-Only network now.",
  };
  // The lines are compared in order, so the sequence of log calls inside isIPv6OnlyNetworkLocked
  // is part of what is tested.
  EXPECT_EQ(expected, log.lines());
}

}  // namespace
}  // namespace doridoraz
