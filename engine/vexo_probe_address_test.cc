/*
 * Checks vexoProbeAddressRefusal against a table of IPv4 addresses. Each address is parsed with
 * inet_pton and asked twice, once with loopback refused and once with it allowed. The table holds
 * one address inside each refused block and its neighbours just outside the block's edges, so a
 * mask one bit too wide or too narrow fails a row.
 */
#include "engine/vexo_probe_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

namespace doridoraz {
namespace {

struct AddressCase {
  const char* address;
  const char* refusal;              // "" when the probes may reach it
  const char* refusalWithLoopback;  // the same with loopback allowed
};

constexpr AddressCase kAddressCases[] = {
    {"198.51.100.7", "", ""},
    {"8.8.8.8", "", ""},
    {"10.1.2.3", "", ""},
    {"172.16.0.1", "", ""},
    {"192.168.1.1", "", ""},
    {"100.64.0.1", "", ""},
    {"127.0.0.1", "loopback", ""},
    {"127.255.255.254", "loopback", ""},
    {"126.255.255.255", "", ""},
    {"128.0.0.0", "", ""},
    {"169.254.169.254", "link-local", "link-local"},
    {"169.254.0.0", "link-local", "link-local"},
    {"169.253.255.255", "", ""},
    {"169.255.0.0", "", ""},
    {"0.0.0.0", "unspecified", "unspecified"},
    {"0.1.2.3", "unspecified", "unspecified"},
    {"1.0.0.0", "", ""},
    {"255.255.255.255", "broadcast", "broadcast"},
    {"255.255.255.254", "", ""},
    {"224.0.0.1", "multicast", "multicast"},
    {"239.255.255.250", "multicast", "multicast"},
    {"223.255.255.255", "", ""},
    {"240.0.0.1", "", ""},
};

// An address with no refusal becomes an empty string, so each row compares as plain text.
std::string refusalOf(const char* text, bool allowLoopback) {
  in_addr address{};
  EXPECT_EQ(1, ::inet_pton(AF_INET, text, &address));
  return std::string(vexoProbeAddressRefusal(address, allowLoopback).value_or(""));
}

TEST(VexoProbeAddressTest, RefusesLoopbackLinkLocalUnspecifiedBroadcastAndMulticastOnly) {
  for (const AddressCase& c : kAddressCases) {
    // Names the failing row's address in the message.
    SCOPED_TRACE(c.address);
    EXPECT_EQ(c.refusal, refusalOf(c.address, false));
    EXPECT_EQ(c.refusalWithLoopback, refusalOf(c.address, true));
  }
}

}  // namespace
}  // namespace doridoraz
