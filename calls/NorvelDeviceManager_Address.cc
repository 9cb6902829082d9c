#include "calls/NorvelDeviceManager.h"

#include "platform/interface_address_map.h"
#include "platform/network_interfaces.h"

namespace doridoraz {

namespace {

// Only the first Wi-Fi (or wired) and the first cellular interface are ever chosen.
constexpr const char* kIPv4First[] = {"en0/ipv4", "en0/ipv6", "pdp_ip0/ipv4", "pdp_ip0/ipv6"};
constexpr const char* kIPv6First[] = {"en0/ipv6", "en0/ipv4", "pdp_ip0/ipv6", "pdp_ip0/ipv4"};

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
  const std::optional<std::map<std::string, std::string>> addresses = getIPAddresses();
  if (addresses) {
    for (const char* key : preferIPv4 ? kIPv4First : kIPv6First) {
      if (auto found = addresses->find(key); found != addresses->end()) {
        return found->second;
      }
    }
  }
  return kNoAddress;
}

}  // namespace doridoraz
