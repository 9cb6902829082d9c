/*
 * Tests address selection against fake interface lists that each test installs and TearDown
 * removes. The cases cover interface preference, IPv6-only results, empty listings, the
 * per-interface map, IPv4 text checks and the empty phone number.
 */
#include "engine/network_assurance.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/get_4g_ip_address.h"
#include "platform/network_interfaces.h"
#include "testing/fake_network_interfaces.h"

namespace doridoraz {
namespace {

class NetworkAssuranceTest : public testing::Test {
 protected:
  void TearDown() override { installNetworkInterfaces(nullptr); }
  void use(std::vector<InterfaceAddress> addresses) {
    installNetworkInterfaces(std::make_shared<FakeNetworkInterfaces>(std::move(addresses)));
  }
};

TEST_F(NetworkAssuranceTest, PicksTheWifiIPv4AddressInBothOrders) {
  // Wifi en0 wins over cellular pdp_ip0 listed ahead of it, whether or not IPv4 is preferred.
  use({ipv4Of("pdp_ip0", "198.51.100.3"), ipv4Of("en0", "192.0.2.5")});
  EXPECT_EQ("192.0.2.5", NetworkAssurance::get4GNetWorkIPAddress(true));
  EXPECT_EQ("192.0.2.5", NetworkAssurance::get4GNetWorkIPAddress(false));
}

TEST_F(NetworkAssuranceTest, WithOnlyIPv6AnswersTheLastKeyLookedAt) {
  use({ipv6Of("en0", "2001:db8::5"), ipv6Of("pdp_ip0", "2001:db8::3"), ipv6Of("utun0", "2001:db8::7")});
  // With IPv4 preferred, the cellular IPv6 address comes back. Without that preference no address
  // does, and the wrapper then gives empty text.
  EXPECT_EQ(std::optional<std::string>("2001:db8::3"), Get4GIPAddress::getIPAddress(true));
  EXPECT_EQ(std::nullopt, Get4GIPAddress::getIPAddress(false));
  EXPECT_EQ("", NetworkAssurance::get4GNetWorkIPAddress(false));
}

TEST_F(NetworkAssuranceTest, PrefersTheTunnelThenWifiThenCellular) {
  struct Case {
    std::vector<InterfaceAddress> addresses;
    const char* expected;
  };
  // Rows: utun0 beats wifi and cellular; an en0 address built with false is not picked, leaving
  // cellular; eth1 is passed over; of two en0 addresses the later wins.
  const Case cases[] = {
      {{ipv4Of("pdp_ip0", "198.51.100.3"), ipv4Of("en0", "192.0.2.5"), ipv4Of("utun0", "10.8.0.2")}, "10.8.0.2"},
      {{ipv4Of("pdp_ip0", "198.51.100.3"), ipv4Of("en0", "192.0.2.5", false)}, "198.51.100.3"},
      {{ipv4Of("eth1", "192.0.2.77"), ipv4Of("pdp_ip0", "198.51.100.3")}, "198.51.100.3"},
      {{ipv4Of("en0", "192.0.2.5"), ipv4Of("en0", "192.0.2.6")}, "192.0.2.6"},
  };
  for (const auto& c : cases) {
    use(c.addresses);
    EXPECT_EQ(c.expected, NetworkAssurance::get4GNetWorkIPAddress(true)) << c.expected;
  }
}

TEST_F(NetworkAssuranceTest, NoAddressesAnswerNothing) {
  use({ipv4Of("en0", "192.0.2.5", false), ipv4Of("lo0", "127.0.0.1", false)});
  // When every address is built with false, nothing is collected, and the answer is nullopt rather
  // than an empty map.
  EXPECT_EQ(std::nullopt, Get4GIPAddress::getIPAddresses());
  EXPECT_EQ("", NetworkAssurance::get4GNetWorkIPAddress(true));

  // An empty fake constructed with true also yields nullopt and empty text.
  installNetworkInterfaces(std::make_shared<FakeNetworkInterfaces>(std::vector<InterfaceAddress>{}, true));
  EXPECT_EQ(std::nullopt, Get4GIPAddress::getIPAddresses());
  EXPECT_EQ("", NetworkAssurance::get4GNetWorkIPAddress(true));
}

TEST_F(NetworkAssuranceTest, CollectsAddressesByInterfaceAndFamily) {
  use({ipv4Of("en0", "192.0.2.5"), ipv6Of("en0", "2001:db8::5"), ipv4Of("lo0", "127.0.0.1"),
       ipv4Of("awdl0", "192.0.2.200", false)});
  const auto addresses = Get4GIPAddress::getIPAddresses();
  ASSERT_TRUE(addresses.has_value());
  // Keys read interface/family; loopback stays, and the awdl0 address built with false is left
  // out.
  const std::map<std::string, std::string> expected = {
      {"en0/ipv4", "192.0.2.5"}, {"en0/ipv6", "2001:db8::5"}, {"lo0/ipv4", "127.0.0.1"}};
  EXPECT_EQ(expected, *addresses);
}

TEST_F(NetworkAssuranceTest, AcceptsOnlyDottedIPv4WithPartsUpTo255) {
  struct Case {
    std::optional<std::string> ip;
    bool valid;
  };
  // Parts of one to three digits up to 255 pass, leading zeros included. Four-digit parts, white
  // space, IPv6, empty and absent values fail.
  const Case cases[] = {
      {"0.0.0.0", true},      {"255.255.255.255", true},
      {"192.0.2.5", true},    {"010.1.199.249", true},
      {"256.1.1.1", false},   {"1.2.3.260", false},
      {"1.2.3", false},       {"1.2.3.4.5", false},
      {"0100.1.1.1", false},  {" 1.2.3.4", false},
      {"1.2.3.4\n", false},   {"a.b.c.d", false},
      {"2001:db8::5", false}, {"", false},
      {std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.valid, Get4GIPAddress::isValidatIP(c.ip)) << c.ip.value_or("(absent)");
  }
}

TEST_F(NetworkAssuranceTest, PhoneNumberIsAlwaysEmpty) { EXPECT_EQ("", NetworkAssurance::getPhoneNumber()); }

}  // namespace
}  // namespace doridoraz
