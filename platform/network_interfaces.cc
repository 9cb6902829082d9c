#include "platform/network_interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/installed_seam.h"

namespace doridoraz {

namespace {

Expected<std::vector<InterfaceAddress>> readSystemAddresses() {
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

// A socket of the kernel's notifications of links and of IPv4 and IPv6 addresses, read without waiting; -1 when it
// cannot be opened.
int openLinkAndAddressNotifications() {
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (fd < 0) {
    return -1;
  }
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

class InterfacesReadOnChange final : public NetworkInterfaces {
 public:
  InterfacesReadOnChange(InterfaceListReader read, int changes) : read_(std::move(read)), changes_(changes) {}
  ~InterfacesReadOnChange() override {
    if (changes_ >= 0) {
      ::close(changes_);
    }
  }
  InterfacesReadOnChange(const InterfacesReadOnChange&) = delete;
  InterfacesReadOnChange& operator=(const InterfacesReadOnChange&) = delete;

  Expected<std::vector<InterfaceAddress>> addresses() const override {
    std::lock_guard<std::mutex> lock(mu_);
    // What came before the read is taken first: a change during the read is then seen at the next call.
    if (changedSinceLastLook() || !kept_) {
      kept_.reset();
      Expected<std::vector<InterfaceAddress>> read = read_();
      if (!read.ok()) {
        return read;
      }
      kept_ = std::move(read).value();
    }
    return *kept_;
  }

 private:
  // Takes every notification waiting; true when there was one, or when the socket failed or lost some (and then
  // kept no list, so that every call reads).
  bool changedSinceLastLook() const {
    if (changes_ < 0) {
      return true;
    }
    bool changed = false;
    for (;;) {
      char buffer[8192];
      const ssize_t n = ::recv(changes_, buffer, sizeof(buffer), MSG_DONTWAIT);
      if (n > 0) {
        changed = true;
        continue;
      }
      if (n == 0) {
        return true;  // an empty datagram, or a socket that has ended: read, and look again next time
      }
      if (errno == EINTR) {
        continue;
      }
      // ENOBUFS: notifications were dropped; anything else: the socket is no use any more.
      return changed || (errno != EAGAIN && errno != EWOULDBLOCK);
    }
  }

  const InterfaceListReader read_;
  const int changes_;
  mutable std::mutex mu_;
  // Guarded by mu_.
  mutable std::optional<std::vector<InterfaceAddress>> kept_;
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

std::unique_ptr<NetworkInterfaces> makeSystemNetworkInterfaces() {
  return makeNetworkInterfacesReadOnChange(readSystemAddresses, openLinkAndAddressNotifications());
}

std::unique_ptr<NetworkInterfaces> makeNetworkInterfacesReadOnChange(InterfaceListReader read, int changes) {
  return std::make_unique<InterfacesReadOnChange>(std::move(read), changes);
}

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
