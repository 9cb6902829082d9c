#include "engine/vexo_probe_address.h"

#include <arpa/inet.h>

#include <cstdint>

namespace doridoraz {

namespace {

// Whether address (in host order) lies in the network of prefix (in host order) with bits leading ones.
constexpr bool inNetwork(uint32_t address, uint32_t prefix, int bits) {
  const uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
  return (address & mask) == prefix;
}

}  // namespace

std::optional<std::string_view> vexoProbeAddressRefusal(const in_addr& address, bool allowLoopback) {
  const uint32_t host = ntohl(address.s_addr);
  if (inNetwork(host, 0x7f000000, 8)) {
    return allowLoopback ? std::nullopt : std::optional<std::string_view>("loopback");
  }
  if (inNetwork(host, 0xa9fe0000, 16)) {
    return "link-local";
  }
  // The whole "this network" block: the kernel takes 0.0.0.0 for this host.
  if (inNetwork(host, 0x00000000, 8)) {
    return "unspecified";
  }
  if (host == 0xffffffff) {
    return "broadcast";
  }
  if (inNetwork(host, 0xe0000000, 4)) {
    return "multicast";
  }
  return std::nullopt;
}

}  // namespace doridoraz
