#pragma once

#include <string>

#include "engine/vexo_test_speed_result_item.h"

namespace doridoraz {

// The UDP port of the relays' echo service.
inline constexpr const char* kVexoRelaySpeedTestPort = "3578";
// Datagrams sent to each relay in a test.
inline constexpr int32_t kVexoRelaySpeedTestPackets = 10;

// The host part of a relay address "scheme:host:port": the text between its first and its last colon
// ("turn:192.0.2.1:3478" gives "192.0.2.1"). An address without a colon is taken whole. With a single colon the
// host is the text before it when a port number follows ("192.0.2.1:3478"), else the text after it
// ("turn:192.0.2.1"): both give "192.0.2.1".
std::string vexoRelayHost(const std::string& address);

// The speed-test item of one relay: its host, the echo port (3578 unless a test names another), the set
// "TURNSPEED" and 10 datagrams.
VexoTestSpeedResultItem vexoRelaySpeedTestItem(const std::string& relayAddress,
                                               const std::string& port = kVexoRelaySpeedTestPort);

}  // namespace doridoraz
