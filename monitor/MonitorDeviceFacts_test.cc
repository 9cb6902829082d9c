#include "monitor/MonitorDeviceFacts.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/device_simulation.h"
#include "testing/fake_network.h"

namespace doridoraz {
namespace {

TEST(MonitorDeviceFactsTest, OneAddressComesFromWiFiThenCellularInTheOrderAsked) {
  const InterfaceAddress wifi4 = interfaceAddress("en0", AddressFamily::kIPv4, "192.0.2.4");
  const InterfaceAddress wifi6 = interfaceAddress("en0", AddressFamily::kIPv6, "2001:db8::4");
  const InterfaceAddress cell4 = interfaceAddress("pdp_ip0", AddressFamily::kIPv4, "198.51.100.9");
  const InterfaceAddress cell6 = interfaceAddress("pdp_ip0", AddressFamily::kIPv6, "2001:db8::9");
  const InterfaceAddress tunnel = interfaceAddress("utun0", AddressFamily::kIPv4, "10.8.0.2");
  // The trailing false marks this address as down, so it must be left out.
  const InterfaceAddress wifi4Down = interfaceAddress("en0", AddressFamily::kIPv4, "192.0.2.4", false);
  struct Case {
    const char* name;
    std::vector<InterfaceAddress> addresses;
    const char* preferringIPv4;
    const char* preferringIPv6;
  };
  // The expected answers follow the key order: in "Wi-Fi IPv6 only", preferring IPv4 finds nothing
  // under en0/ipv4 and then takes en0/ipv6 before pdp_ip0/ipv4 is tried. In "all four" the listing
  // order does not matter, and utun0 is never one of the keys looked up.
  const Case cases[] = {
      {"all four", {cell6, cell4, wifi6, wifi4}, "192.0.2.4", "2001:db8::4"},
      {"Wi-Fi IPv6 only", {wifi6, cell4}, "2001:db8::4", "2001:db8::4"},
      {"cellular only", {cell4, cell6}, "198.51.100.9", "2001:db8::9"},
      {"cellular IPv6 only", {cell6}, "2001:db8::9", "2001:db8::9"},
      {"Wi-Fi down", {wifi4Down, cell4}, "198.51.100.9", "198.51.100.9"},
      {"a tunnel only", {tunnel}, "0.0.0.0", "0.0.0.0"},
      {"nothing", {}, "0.0.0.0", "0.0.0.0"},
  };
  FakeNetworkInterfaces interfaces;
  for (const Case& c : cases) {
    // Labels any failure with the case's name, since all cases share these expectations.
    SCOPED_TRACE(c.name);
    interfaces.setAddresses(c.addresses);
    EXPECT_EQ(c.preferringIPv4, ipAddressOf(interfaces, true));
    EXPECT_EQ(c.preferringIPv6, ipAddressOf(interfaces, false));
  }
  // From here on the listing itself fails, which must give the same answer as an empty list.
  interfaces.setFails();
  EXPECT_EQ("0.0.0.0", ipAddressOf(interfaces, true));
  EXPECT_FALSE(ipAddressesOf(interfaces));
}

TEST(MonitorDeviceFactsTest, AddressMapKeepsTheLastAddressOfAKey) {
  FakeNetworkInterfaces interfaces;
  interfaces.setAddresses({interfaceAddress("en0", AddressFamily::kIPv4, "192.0.2.4"),
                           interfaceAddress("en0", AddressFamily::kIPv4, "192.0.2.5"),
                           interfaceAddress("en0", AddressFamily::kIPv6, "2001:db8::4", false)});
  // The later en0 IPv4 address replaces the earlier one, and the down IPv6 address adds no key.
  EXPECT_EQ((std::map<std::string, std::string>{{"en0/ipv4", "192.0.2.5"}}), ipAddressesOf(interfaces));
  interfaces.setAddresses({interfaceAddress("en0", AddressFamily::kIPv6, "2001:db8::4", false)});
  EXPECT_FALSE(ipAddressesOf(interfaces));
}

TEST(MonitorDeviceFactsTest, StandInReadsThePlatformAndKeepsItsTraceId) {
  installMonitorDeviceFacts(nullptr);
  DeviceSimulation::shared().setSystemVersion("6.1.0-test");
  const std::shared_ptr<MonitorDeviceFacts> facts = monitorDeviceFacts();
  EXPECT_EQ("iOS 6.1.0-test", facts->rtcOSVersion());
  EXPECT_EQ("6.1.0-test", facts->systemVersion());
  EXPECT_EQ("iOS", facts->rtcOSType());
  EXPECT_EQ("2.0", facts->rtcMonitorVersion());
  EXPECT_EQ("", facts->rtcBundleId());
  const std::string traceId = facts->rtcTraceId();
  // 36 characters is the length of a hyphenated UUID text.
  EXPECT_EQ(36u, traceId.size());
  // A second call must return the id the first call made.
  EXPECT_EQ(traceId, facts->rtcTraceId());
}

}  // namespace
}  // namespace doridoraz
