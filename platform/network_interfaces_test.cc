#include "platform/network_interfaces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace doridoraz {
namespace {

InterfaceAddress v4(std::string name, std::string address) {
  return {std::move(name), AddressFamily::kIPv4, std::move(address), true};
}
InterfaceAddress v6(std::string name, std::string address) {
  return {std::move(name), AddressFamily::kIPv6, std::move(address), true};
}

std::vector<std::string> names(const std::vector<InterfaceAddress>& addresses) {
  std::vector<std::string> result;
  for (const auto& item : addresses) {
    result.push_back(item.interfaceName);
  }
  return result;
}

TEST(NetworkInterfacesTest, SystemListHoldsTheUpLoopbackAddress) {
  auto listed = makeSystemNetworkInterfaces()->addresses();
  ASSERT_TRUE(listed.ok()) << listed.result().message();
  const bool hasLoopback = std::any_of(listed->begin(), listed->end(), [](const InterfaceAddress& item) {
    return item.interfaceName == "lo" && item.family == AddressFamily::kIPv4 && item.address == "127.0.0.1" && item.up;
  });
  EXPECT_TRUE(hasLoopback);
}

TEST(NetworkInterfacesTest, NamesLinuxInterfacesAsAPhoneWould) {
  struct Case {
    std::vector<std::string> linux;
    std::vector<std::string> phone;
  };
  const Case cases[] = {
      {{"lo", "wlp2s0", "wwan0", "tun0"}, {"lo", "en0", "pdp_ip0", "utun0"}},
      {{"eth0", "eth1", "wlan0"}, {"en0", "eth1", "wlan0"}},
      {{"enp3s0", "wg0", "tun1"}, {"en0", "utun0", "tun1"}},
      {{"docker0", "veth12", "br-1"}, {"docker0", "veth12", "br-1"}},
  };
  for (const auto& c : cases) {
    std::vector<InterfaceAddress> input;
    for (const auto& name : c.linux) {
      input.push_back(v4(name, "192.0.2.1"));
    }
    EXPECT_EQ(c.phone, names(phoneInterfaceNames(input)));
  }
}

TEST(NetworkInterfacesTest, EveryAddressOfARenamedInterfaceFollowsIt) {
  const auto renamed = phoneInterfaceNames(
      {v4("wlan0", "192.0.2.5"), v4("eth0", "198.51.100.3"), v6("wlan0", "2001:db8::5"), v6("eth0", "2001:db8::3")});
  EXPECT_EQ((std::vector<std::string>{"en0", "eth0", "en0", "eth0"}), names(renamed));
  EXPECT_EQ("2001:db8::5", renamed[2].address);
}

class FixedInterfaces final : public NetworkInterfaces {
 public:
  Expected<std::vector<InterfaceAddress>> addresses() const override {
    return std::vector<InterfaceAddress>{v4("en0", "192.0.2.9")};
  }
};

TEST(NetworkInterfacesTest, InstalledInterfacesReplaceTheSystemsUntilRemoved) {
  auto fake = std::make_shared<FixedInterfaces>();
  installNetworkInterfaces(fake);
  EXPECT_EQ(fake.get(), networkInterfaces().get());
  installNetworkInterfaces(nullptr);
  EXPECT_NE(fake.get(), networkInterfaces().get());
  EXPECT_NE(nullptr, networkInterfaces());
}

}  // namespace
}  // namespace doridoraz
