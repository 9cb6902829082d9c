/*
 * Collects the device's interface addresses into a map keyed by interface and family, then picks
 * the first dotted IPv4 address among utun0, en0 and pdp_ip0 in a fixed order. Each step writes
 * what it found to the platform log.
 */
#include "engine/get_4g_ip_address.h"

#include <regex>
#include <vector>

#include "platform/interface_address_map.h"
#include "platform/network_interfaces.h"
#include "platform/platform_log.h"

namespace doridoraz {

namespace {

constexpr const char* kPreferIPv4Order[] = {"utun0/ipv4", "utun0/ipv6",   "en0/ipv4",
                                            "en0/ipv6",   "pdp_ip0/ipv4", "pdp_ip0/ipv6"};
constexpr const char* kPreferIPv6Order[] = {"utun0/ipv6", "utun0/ipv4",   "en0/ipv6",
                                            "en0/ipv4",   "pdp_ip0/ipv6", "pdp_ip0/ipv4"};

// Never destroyed: a join on an engine thread may check an address while the process exits.
const std::regex& ipv4Pattern() {
  // Each part allows 0 to 199 with an optional leading digit, 200 to 249, or 250 to 255, so "256"
  // fails and "010" passes.
  static const std::regex* const pattern =
      new std::regex(R"(^([01]?\d\d?|2[0-4]\d|25[0-5])\.([01]?\d\d?|2[0-4]\d|25[0-5])\.([01]?\d\d?|2[0-4]\d|25[0-5])\.)"
                     R"(([01]?\d\d?|2[0-4]\d|25[0-5])$)");
  return *pattern;
}

std::string describe(const std::map<std::string, std::string>& addresses) {
  std::string text = "{";
  for (const auto& [key, value] : addresses) {
    text += "\n    \"" + key + "\" = \"" + value + "\";";
  }
  return text + "\n}";
}

}  // namespace

std::optional<std::map<std::string, std::string>> Get4GIPAddress::getIPAddresses() {
  auto listed = networkInterfaces()->addresses();
  // A failed listing is logged and then handled like an empty one, so the caller gets an absent
  // result.
  if (!listed.ok()) {
    platformLog("%s", listed.result().message().c_str());
  }
  std::map<std::string, std::string> addresses;
  if (listed.ok()) {
    addresses = interfaceAddressMap(*listed);
  }
  if (addresses.empty()) {
    platformLog("addresses: %s", "(null)");
    return std::nullopt;
  }
  platformLog("addresses: %s", describe(addresses).c_str());
  return addresses;
}

std::optional<std::string> Get4GIPAddress::getIPAddress(bool preferIPv4) {
  const auto addresses = getIPAddresses();
  const auto& order = preferIPv4 ? kPreferIPv4Order : kPreferIPv6Order;
  std::optional<std::string> address;
  for (const char* key : order) {
    // Reset on each turn, so after the loop the value is that of the last key looked at, absent
    // when that key is missing.
    address.reset();
    if (addresses) {
      if (auto found = addresses->find(key); found != addresses->end()) {
        address = found->second;
      }
    }
    // Only IPv4 text passes, so in the IPv6-first order an IPv6 address found is skipped and the
    // IPv4 key of the same interface is tried next.
    if (isValidatIP(address)) {
      break;
    }
  }
  return address;
}

bool Get4GIPAddress::isValidatIP(const std::optional<std::string>& ip) {
  if (!ip || ip->empty()) {
    return false;
  }
  std::smatch match;
  const bool matched = std::regex_match(*ip, match, ipv4Pattern());
  platformLog("%s", matched ? match.str(0).c_str() : "(null)");
  return matched;
}

}  // namespace doridoraz
