#include "platform/interface_address_map.h"

namespace doridoraz {

std::map<std::string, std::string> interfaceAddressMap(const std::vector<InterfaceAddress>& addresses) {
  std::map<std::string, std::string> map;
  for (const InterfaceAddress& item : addresses) {
    if (item.up && !item.address.empty()) {
      map[item.interfaceName + (item.family == AddressFamily::kIPv4 ? "/ipv4" : "/ipv6")] = item.address;
    }
  }
  return map;
}

}  // namespace doridoraz
