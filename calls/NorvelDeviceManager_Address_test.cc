/*
 * Checks the manager's address lookup against listings from a fake network-interface source. Each
 * test installs a FakeNetworkInterfaces whose fail flag makes the listing fail, and TearDown
 * installs null again. ipv4Of and ipv6Of take false as a third argument for an interface that is
 * down. The last test installs no fake and reads the interfaces of the machine it runs on.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "calls/NorvelDeviceManager.h"
#include "platform/device_simulation.h"
#include "platform/network_interfaces.h"
#include "testing/fake_network_interfaces.h"

namespace doridoraz {
namespace {

using AddressMap = std::map<std::string, std::string>;

class NorvelDeviceManagerAddressTest : public testing::Test {
 protected:
  void TearDown() override { installNetworkInterfaces(nullptr); }
  void use(std::vector<InterfaceAddress> addresses, bool fail = false) {
    installNetworkInterfaces(std::make_shared<FakeNetworkInterfaces>(std::move(addresses), fail));
  }

  // Declared before manager_, so the simulation is built first and destroyed last, as the manager
  // requires of device.
  DeviceSimulation device_{"/nonexistent-sys"};
  NorvelDeviceManager manager_{device_};
};

TEST_F(NorvelDeviceManagerAddressTest, ChoosesWifiThenCellularInTheOrderOfTheFamilyPreferred) {
  struct Case {
    const char* name;
    std::vector<InterfaceAddress> addresses;
    const char* preferringIPv4;
    const char* preferringIPv6;
  };
  const Case cases[] = {
      {"wifi both families",
       {ipv4Of("en0", "192.0.2.5"), ipv6Of("en0", "2001:db8::5"), ipv4Of("pdp_ip0", "198.51.100.3")},
       "192.0.2.5",
       "2001:db8::5"},
      {"wifi IPv6 comes before cellular IPv4",
       {ipv4Of("pdp_ip0", "198.51.100.3"), ipv6Of("en0", "2001:db8::5")},
       "2001:db8::5",
       "2001:db8::5"},
      {"only cellular IPv6", {ipv6Of("pdp_ip0", "2001:db8::3")}, "2001:db8::3", "2001:db8::3"},
      {"cellular both families",
       {ipv6Of("pdp_ip0", "2001:db8::3"), ipv4Of("pdp_ip0", "198.51.100.3")},
       "198.51.100.3",
       "2001:db8::3"},
      {"wifi down: cellular",
       {ipv4Of("en0", "192.0.2.5", false), ipv4Of("pdp_ip0", "198.51.100.3")},
       "198.51.100.3",
       "198.51.100.3"},
      {"tunnels, loopback and second interfaces are never chosen",
       {ipv4Of("utun0", "10.8.0.2"), ipv4Of("lo", "127.0.0.1"), ipv4Of("en1", "192.0.2.9"),
        ipv4Of("pdp_ip1", "198.51.100.9")},
       "0.0.0.0",
       "0.0.0.0"},
      {"nothing up",
       {ipv4Of("en0", "192.0.2.5", false), ipv6Of("pdp_ip0", "2001:db8::3", false)},
       "0.0.0.0",
       "0.0.0.0"},
      {"no interfaces", {}, "0.0.0.0", "0.0.0.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each install replaces the previous case's fake, so one case's listing never reaches the
    // next.
    use(c.addresses);
    EXPECT_EQ(c.preferringIPv4, manager_.getIPAddress(true));
    EXPECT_EQ(c.preferringIPv6, manager_.getIPAddress(false));
  }
}

TEST_F(NorvelDeviceManagerAddressTest, MapsEveryInterfaceThatIsUpByNameAndFamily) {
  use({ipv4Of("en0", "192.0.2.5"), ipv6Of("en0", "fe80::1"), ipv6Of("en0", "2001:db8::5"), ipv4Of("lo", "127.0.0.1"),
       ipv4Of("awdl0", "192.0.2.200", false), ipv4Of("utun0", "")});
  // The second en0 IPv6 address replaces fe80::1. The down awdl0 and the address-less utun0 are
  // left out, and lo is mapped even though getIPAddress never picks it.
  const AddressMap expected = {{"en0/ipv4", "192.0.2.5"}, {"en0/ipv6", "2001:db8::5"}, {"lo/ipv4", "127.0.0.1"}};
  EXPECT_EQ(std::optional<AddressMap>(expected), manager_.getIPAddresses());
}

TEST_F(NorvelDeviceManagerAddressTest, NoAddressOrAnUnreadableListGivesNoMap) {
  use({ipv4Of("en0", "192.0.2.5", false)});
  EXPECT_EQ(std::nullopt, manager_.getIPAddresses());
  use({ipv4Of("en0", "192.0.2.5")}, /*fail=*/true);
  EXPECT_EQ(std::nullopt, manager_.getIPAddresses());
  // An unreadable list still yields the fallback address instead of failing.
  EXPECT_EQ("0.0.0.0", manager_.getIPAddress(true));
}

TEST_F(NorvelDeviceManagerAddressTest, ReadsTheMachinesOwnInterfaces) {
  // With no fake installed this depends on the host machine having a loopback interface up.
  const std::optional<AddressMap> addresses = manager_.getIPAddresses();
  ASSERT_TRUE(addresses.has_value());
  EXPECT_EQ("127.0.0.1", addresses->at("lo/ipv4"));
}

}  // namespace
}  // namespace doridoraz
