#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/result.h"

namespace doridoraz {

enum class AddressFamily { kIPv4, kIPv6 };

// One address of one network interface of the device.
struct InterfaceAddress {
  std::string interfaceName;  // as the phone names it: "en0" (Wi-Fi), "pdp_ip0" (cellular), "utun0" (tunnel), ...
  AddressFamily family = AddressFamily::kIPv4;
  std::string address;  // text form: dotted IPv4, or IPv6 as inet_ntop writes it
  bool up = false;      // the interface is up

  bool operator==(const InterfaceAddress&) const = default;
};

// The device's network interfaces and their addresses. Implementations are safe to call from any thread.
class NetworkInterfaces {
 public:
  virtual ~NetworkInterfaces() = default;
  // Every IPv4 and IPv6 address of every interface, in the order the system lists them; a failure when the
  // list cannot be read.
  virtual Expected<std::vector<InterfaceAddress>> addresses() const = 0;
};

// The Linux machine's interfaces (getifaddrs), named as a phone would name them: see phoneInterfaceNames.
std::unique_ptr<NetworkInterfaces> makeSystemNetworkInterfaces();

// Renames Linux interfaces to the names a phone gives the same kinds, so that code looking for "en0" or
// "pdp_ip0" finds the machine's addresses: the first tunnel (tun*, wg*) becomes "utun0", the first Wi-Fi or wired
// interface (wl*, eth*, en*) "en0", the first mobile broadband modem (wwan*) "pdp_ip0"; every address of that
// interface follows it. Other interfaces, and later ones of a kind already named, keep their names.
std::vector<InterfaceAddress> phoneInterfaceNames(std::vector<InterfaceAddress> addresses);

// The interfaces the library reads: the system's, unless replaced. Any thread.
std::shared_ptr<const NetworkInterfaces> networkInterfaces();
// Replaces them (a test installs a fake; null puts the system's back). Any thread.
void installNetworkInterfaces(std::shared_ptr<const NetworkInterfaces> interfaces);

}  // namespace doridoraz
