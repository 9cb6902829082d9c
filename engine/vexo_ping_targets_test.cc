/*
 * Checks how a relay host is cut out of its address, and that a relay's speed-test item gets the
 * echo port, set and datagram count, or the port a caller names.
 */
#include "engine/vexo_ping_targets.h"

#include <gtest/gtest.h>

namespace doridoraz {
namespace {

TEST(VexoPingTargetsTest, RelayHostIsTheTextBetweenTheFirstAndLastColon) {
  struct Case {
    const char* address;
    const char* host;
  };
  // Covers two colons, a query after the port, a name host, no colon, one colon before or after
  // the host, and empty text.
  constexpr Case kCases[] = {
      {"turn:192.0.2.1:3478", "192.0.2.1"},
      {"turn:192.0.2.7:3478?transport=udp", "192.0.2.7"},
      {"turns:relay.example.net:5349", "relay.example.net"},
      {"192.0.2.9", "192.0.2.9"},
      {"turn:192.0.2.3", "192.0.2.3"},
      {"192.0.2.4:3478", "192.0.2.4"},
      {"", ""},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.host, vexoRelayHost(c.address)) << c.address;
  }
}

TEST(VexoPingTargetsTest, RelayItemSendsTenDatagramsToTheEchoPort) {
  const VexoTestSpeedResultItem item = vexoRelaySpeedTestItem("turn:192.0.2.7:3478");
  EXPECT_EQ("192.0.2.7", item.ip);
  EXPECT_EQ("3578", item.port);
  EXPECT_EQ("TURNSPEED", item.set);
  EXPECT_EQ(10, item.packetsCount);
  EXPECT_EQ("40000", vexoRelaySpeedTestItem("turn:192.0.2.7:3478", "40000").port);
}

}  // namespace
}  // namespace doridoraz
