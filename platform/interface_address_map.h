#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/network_interfaces.h"

namespace doridoraz {

// The addresses of the interfaces that are up, keyed "<interface>/ipv4" or "<interface>/ipv6" ("en0/ipv4",
// "pdp_ip0/ipv6"); a later address of the same key replaces an earlier one, and an address without text counts as
// none. Empty when there is no such address.
std::map<std::string, std::string> interfaceAddressMap(const std::vector<InterfaceAddress>& addresses);

// The device's one address: the first found of Wi-Fi IPv4, Wi-Fi IPv6, cellular IPv4, cellular IPv6 (each family
// pair swapped when IPv6 is preferred); "0.0.0.0" when there is none.
std::string preferredInterfaceAddress(const std::map<std::string, std::string>& addressMap, bool preferIPv4);

}  // namespace doridoraz
