#include "calls/NorvelDeviceManager.h"

#include "platform/interface_address_map.h"
#include "platform/network_interfaces.h"

namespace doridoraz {

namespace {

// Only the first Wi-Fi (or wired) and the first cellular interface are ever chosen.

}  // namespace

std::optional<std::map<std::string, std::string>> NorvelDeviceManager::getIPAddresses() const {
  auto listed = networkInterfaces()->addresses();
  if (!listed.ok()) {
    return std::nullopt;
  }
  std::map<std::string, std::string> addresses = interfaceAddressMap(*listed);
  if (addresses.empty()) {
    return std::nullopt;
  }
  return addresses;
}

std::string NorvelDeviceManager::getIPAddress(bool preferIPv4) const {
  return preferredInterfaceAddress(getIPAddresses().value_or(std::map<std::string, std::string>()), preferIPv4);
}

}  // namespace doridoraz
