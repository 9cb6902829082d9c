/*
 * Keys the addresses of up interfaces by interface name and family, then picks one of them by a
 * fixed order of four keys.
 */
#include "platform/interface_address_map.h"

namespace doridoraz {

std::map<std::string, std::string> interfaceAddressMap(const std::vector<InterfaceAddress>& addresses) {
  std::map<std::string, std::string> map;
  for (const InterfaceAddress& item : addresses) {
    if (item.up && !item.address.empty()) {
      // operator[] overwrites, so the last address listed for a key wins; every family other than
      // kIPv4 goes under "/ipv6".
      map[item.interfaceName + (item.family == AddressFamily::kIPv4 ? "/ipv4" : "/ipv6")] = item.address;
    }
  }
  return map;
}

std::string preferredInterfaceAddress(const std::map<std::string, std::string>& addressMap, bool preferIPv4) {
  static constexpr const char* kIPv4First[] = {"en0/ipv4", "en0/ipv6", "pdp_ip0/ipv4", "pdp_ip0/ipv6"};
  static constexpr const char* kIPv6First[] = {"en0/ipv6", "en0/ipv4", "pdp_ip0/ipv6", "pdp_ip0/ipv4"};
  // Both orders try Wi-Fi (en0) before cellular (pdp_ip0); preferIPv4 only decides which family
  // comes first within each interface.
  for (const char* key : preferIPv4 ? kIPv4First : kIPv6First) {
    if (auto found = addressMap.find(key); found != addressMap.end()) {
      return found->second;
    }
  }
  // This is also the result when the map holds only other interfaces, such as utun0.
  return "0.0.0.0";
}

}  // namespace doridoraz
