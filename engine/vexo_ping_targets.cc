/*
 * Derives the host part of a relay address and builds the speed-test item that a relay measurement
 * is given for that host.
 */
#include "engine/vexo_ping_targets.h"

#include <algorithm>

#include "engine/vexo_test_speed_results.h"

namespace doridoraz {

namespace {

// Digits only, with no range check; empty text is not a port number.
bool isPortNumber(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string vexoRelayHost(const std::string& address) {
  const size_t first = address.find(':');
  if (first == std::string::npos) {
    return address;
  }
  const size_t last = address.rfind(':');
  if (first != last) {
    return address.substr(first + 1, last - first - 1);
  }
  const std::string after = address.substr(first + 1);
  return isPortNumber(after) ? address.substr(0, first) : after;
}

VexoTestSpeedResultItem vexoRelaySpeedTestItem(const std::string& relayAddress, const std::string& port) {
  VexoTestSpeedResultItem item;
  item.ip = vexoRelayHost(relayAddress);
  item.port = port;
  item.set = kVexoTurnSpeedSet;
  item.packetsCount = kVexoRelaySpeedTestPackets;
  return item;
}

}  // namespace doridoraz
