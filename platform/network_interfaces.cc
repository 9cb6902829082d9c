#include "platform/network_interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <map>
#include <utility>

#include "platform/installed_seam.h"

namespace doridoraz {

namespace {

class SystemNetworkInterfaces final : public NetworkInterfaces {
 public:
  Expected<std::vector<InterfaceAddress>> addresses() const override {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
      return Result::fromErrno("getifaddrs", errno);
    }
    std::vector<InterfaceAddress> found;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
      if (entry->ifa_addr == nullptr || entry->ifa_name == nullptr) {
        continue;
      }
      InterfaceAddress item;
      item.interfaceName = entry->ifa_name;
      item.up = (entry->ifa_flags & IFF_UP) != 0;
      char text[INET6_ADDRSTRLEN] = {};
      const int family = entry->ifa_addr->sa_family;
      if (family == AF_INET) {
        item.family = AddressFamily::kIPv4;
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, text, sizeof(text));
      } else if (family == AF_INET6) {
        item.family = AddressFamily::kIPv6;
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr, text, sizeof(text));
      } else {
        continue;
      }
      item.address = text;
      found.push_back(std::move(item));
    }
    ::freeifaddrs(list);
    return phoneInterfaceNames(std::move(found));
  }
};

// The phone's name for the kind of a Linux interface; empty when the phone has no such kind.
std::string phoneKindName(const std::string& linuxName) {
  if (linuxName.starts_with("tun") || linuxName.starts_with("wg")) {
    return "utun0";
  }
  if (linuxName.starts_with("wl") || linuxName.starts_with("eth") || linuxName.starts_with("en")) {
    return "en0";
  }
  if (linuxName.starts_with("wwan")) {
    return "pdp_ip0";
  }
  return {};
}

InstalledSeam<const NetworkInterfaces>& installedInterfaces() {
  static auto* const seam =  // kept for the life of the process
      new InstalledSeam<const NetworkInterfaces>([] { return makeSystemNetworkInterfaces(); });
  return *seam;
}

}  // namespace

std::unique_ptr<NetworkInterfaces> makeSystemNetworkInterfaces() { return std::make_unique<SystemNetworkInterfaces>(); }

std::vector<InterfaceAddress> phoneInterfaceNames(std::vector<InterfaceAddress> addresses) {
  std::map<std::string, std::string> renamed;  // Linux name -> phone name
  std::map<std::string, bool> kindTaken;       // phone name -> given to an interface already
  for (InterfaceAddress& item : addresses) {
    auto known = renamed.find(item.interfaceName);
    if (known == renamed.end()) {
      std::string phoneName = phoneKindName(item.interfaceName);
      if (phoneName.empty() || kindTaken[phoneName]) {
        phoneName = item.interfaceName;
      } else {
        kindTaken[phoneName] = true;
      }
      known = renamed.emplace(item.interfaceName, std::move(phoneName)).first;
    }
    item.interfaceName = known->second;
  }
  return addresses;
}

std::shared_ptr<const NetworkInterfaces> networkInterfaces() { return installedInterfaces().get(); }

void installNetworkInterfaces(std::shared_ptr<const NetworkInterfaces> interfaces) {
  installedInterfaces().install(std::move(interfaces));
}

}  // namespace doridoraz
