#pragma once

#include <functional>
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

// The Linux machine's interfaces (getifaddrs), named as a phone would name them: see phoneInterfaceNames. The list
// is read again only when the kernel has told of a change of a link or an address since the last read (its route
// notifications, looked for without waiting), so that the many readers of a call do not each ask the kernel; it is
// read every time when the notifications cannot be opened.
std::unique_ptr<NetworkInterfaces> makeSystemNetworkInterfaces();

// Interfaces listed by read, kept until a datagram comes on changes, a socket that the object takes over and closes
// (for the system's: the kernel's notifications of links and addresses; tests give one end of a socket pair). A list
// is read when none is kept, after a change, or after an error on changes; a failed read is not kept. With changes -1
// every call reads.
using InterfaceListReader = std::function<Expected<std::vector<InterfaceAddress>>()>;
std::unique_ptr<NetworkInterfaces> makeNetworkInterfacesReadOnChange(InterfaceListReader read, int changes);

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
