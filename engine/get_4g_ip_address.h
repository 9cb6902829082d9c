#pragma once

#include <map>
#include <optional>
#include <string>

namespace doridoraz {

// The device's addresses as the engine picks its own: by interface and family, Wi-Fi and cellular, behind a VPN
// tunnel first. Reads the interfaces through platform/network_interfaces.h. Stateless; any thread.
class Get4GIPAddress {
 public:
  Get4GIPAddress() = delete;

  // The address of every interface that is up, keyed "<interface>/ipv4" or "<interface>/ipv6" ("en0/ipv4"); a
  // later address of the same interface and family replaces an earlier one. Absent when there is none (or the
  // interfaces cannot be read). Writes the collection to the platform log.
  static std::optional<std::map<std::string, std::string>> getIPAddresses();

  // The first address that isValidatIP accepts, looking at "utun0", "en0" and "pdp_ip0" in turn, IPv4 before
  // IPv6 when preferIPv4 is set and IPv6 first otherwise. When none is accepted, the value of the last key looked
  // at ("pdp_ip0/ipv6" with preferIPv4, "pdp_ip0/ipv4" without), which may be absent or an IPv6 address.
  static std::optional<std::string> getIPAddress(bool preferIPv4);

  // True for a dotted IPv4 address whose four parts are each 0 to 255 (up to three digits, "010" allowed); an
  // absent or empty text, or any IPv6 address, is not one. Writes the match to the platform log.
  static bool isValidatIP(const std::optional<std::string>& ip);
};

}  // namespace doridoraz
