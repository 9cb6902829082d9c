/*
 * Checks which of a list of interface addresses end up in the map, and under which key.
 */
#include "platform/interface_address_map.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "testing/fake_network_interfaces.h"

namespace doridoraz {
namespace {

TEST(InterfaceAddressMapTest, KeysTheAddressesOfInterfacesThatAreUp) {
  const std::map<std::string, std::string> expected = {
      {"en0/ipv4", "192.0.2.6"}, {"en0/ipv6", "2001:db8::5"}, {"pdp_ip0/ipv6", "2001:db8::3"}};
  EXPECT_EQ(expected, interfaceAddressMap({ipv4Of("en0", "192.0.2.5"), ipv6Of("en0", "2001:db8::5"),
                                           ipv4Of("en0", "192.0.2.6"),  // a later address replaces
                                           ipv6Of("pdp_ip0", "2001:db8::3"), ipv4Of("pdp_ip0", "198.51.100.3", false),
                                           ipv4Of("utun0", "")}));
  EXPECT_TRUE(interfaceAddressMap({}).empty());
}

}  // namespace
}  // namespace doridoraz
