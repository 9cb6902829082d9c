#include "storage/ipv6/BLBIPv6Adapter.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include "platform/app_lifecycle.h"
#include "storage/BLBLog.h"

namespace doridoraz {

namespace {

// The operation names that the log lines carry, as the platform's function names give them.
constexpr const char* kDetectionName = "-[BLBIPv6Adapter isIPv6OnlyNetwork]";
constexpr const char* kServersName = "-[BLBIPv6Adapter getDNSServersIpStack]";
constexpr const char* kBecameActiveName = "-[BLBIPv6Adapter appDidBecomeActiveFunc]";

bool isLiteralOf(int family, const std::string& text) {
  // inet_pton reads up to the first NUL: "10.0.0.1" followed by a NUL and a host name is no literal, and the rest
  // must not ride along into a URL.
  if (text.find('\0') != std::string::npos) {
    return false;
  }
  unsigned char bytes[sizeof(in6_addr)];
  return ::inet_pton(family, text.c_str(), bytes) == 1;
}

// Whether an IPv4 address is this machine itself: 127.0.0.0/8 or 0.0.0.0.
bool isOnThisMachine(const in_addr& address) {
  const uint32_t host = ntohl(address.s_addr);
  return (host >> 24) == 127 || host == 0;
}

// The stack bit of a DNS server's address literal (BLBIPv6Adapter::getDNSServersIpStack); 0 for a text that is no
// literal.
uint32_t stackBitOf(const std::string& server) {
  if (server.find('\0') != std::string::npos) {
    return 0;
  }
  in_addr ipv4{};
  in6_addr ipv6{};
  if (::inet_pton(AF_INET6, server.c_str(), &ipv6) == 1) {
    if (!IN6_IS_ADDR_V4MAPPED(&ipv6)) {
      return IN6_IS_ADDR_LOOPBACK(&ipv6) || IN6_IS_ADDR_UNSPECIFIED(&ipv6) ? BLBIPv6Adapter::kLocalDnsServer
                                                                           : BLBIPv6Adapter::kIPv6DnsServer;
    }
    // A mapped address is asked over IPv4.
    std::memcpy(&ipv4.s_addr, ipv6.s6_addr + 12, sizeof(ipv4.s_addr));
  } else if (::inet_pton(AF_INET, server.c_str(), &ipv4) != 1) {
    return 0;
  }
  return isOnThisMachine(ipv4) ? BLBIPv6Adapter::kLocalDnsServer : BLBIPv6Adapter::kIPv4DnsServer;
}

}  // namespace

std::shared_ptr<BLBIPv6Adapter> BLBIPv6Adapter::getInstance() {
  // Kept for the life of the process: the request builders may use it while statics are destroyed.
  static auto* const instance =
      new std::shared_ptr<BLBIPv6Adapter>(create(systemIPv6Probes(), BLBIPv6PrefixResolver::getInstance()));
  return *instance;
}

std::shared_ptr<BLBIPv6Adapter> BLBIPv6Adapter::create(std::shared_ptr<BLBIPv6Probes> probes,
                                                       std::shared_ptr<BLBIPv6PrefixResolver> resolver) {
  std::shared_ptr<BLBIPv6Adapter> adapter(new BLBIPv6Adapter(std::move(probes), std::move(resolver)));
  auto becameActive = [weak = std::weak_ptr<BLBIPv6Adapter>(adapter)] {
    if (auto self = weak.lock()) {
      self->appDidBecomeActiveFunc();
    }
  };
  adapter->becameActiveObserver_ =
      Application::shared().addObserver(ApplicationNotification::kDidBecomeActive, std::move(becameActive));
  return adapter;
}

BLBIPv6Adapter::~BLBIPv6Adapter() { Application::shared().removeObserver(becameActiveObserver_); }

bool BLBIPv6Adapter::isIPv6OnlyNetwork() {
  std::lock_guard<std::mutex> lock(mu_);
  return isIPv6OnlyNetworkLocked();
}

bool BLBIPv6Adapter::reResolveIPv6OnlyStatus() {
  std::lock_guard<std::mutex> lock(mu_);
  isIPv6OnlyResolved_ = false;
  return isIPv6OnlyNetworkLocked();
}

bool BLBIPv6Adapter::isIPv6OnlyNetworkLocked() {
  if (isIPv6OnlyResolved_) {
    return isIPv6Only_;
  }
  blbLogDebug("Start resolved network to see if in IPv6-Only env.");
  const uint32_t stack = getDNSServersIpStack();
  std::optional<bool> ipv6Only;  // nothing while undecided
  if ((stack & kIPv4DnsServer) != 0) {
    ipv6Only = false;
  } else if ((stack & (kIPv6DnsServer | kLocalDnsServer)) != 0) {
    // A machine that can send to the IPv4 world is never IPv6-only, whatever its DNS servers; a server on the
    // machine itself (a caching resolver, a container's) tells nothing of the network, so without one elsewhere the
    // route table alone decides.
    if (const std::optional<bool> defaultRoute = probes_->hasIPv4DefaultRoute()) {
      ipv6Only = !*defaultRoute;
    } else if ((stack & kIPv6DnsServer) != 0) {
      ipv6Only = true;
    }
  }
  if (ipv6Only == true) {
    isIPv6Only_ = true;
    // The resolver takes its own lock under ours; it never calls back (lock order adapter, then resolver).
    resolver_->updateIPv6Prefix();
    blbLogDebug("[%s]: IPv6-Only network now.", kDetectionName);
  } else {
    if (!ipv6Only) {
      blbLogDebug("[%s]: Error.", kDetectionName);
    }
    isIPv6Only_ = false;
  }
  isIPv6OnlyResolved_ = true;
  if (!isIPv6Only_) {
    blbLogDebug("[%s]: Not IPv6-Only network now.", kDetectionName);
  }
  return isIPv6Only_;
}

std::optional<std::string> BLBIPv6Adapter::handleIpv4Address(const std::string& address) {
  if (address.empty()) {
    return std::nullopt;
  }
  if (isIPv6Address(address)) {
    return "[" + address + "]";
  }
  if (isIPv6OnlyNetwork()) {
    const std::optional<std::string> synthesised = resolver_->convertIPv4toIPv6(address);
    if (!synthesised) {
      return std::nullopt;
    }
    return "[" + *synthesised + "]";
  }
  return address;
}

bool BLBIPv6Adapter::isIPv4Address(const std::string& text) { return isLiteralOf(AF_INET, text); }

bool BLBIPv6Adapter::isIPv6Address(const std::string& text) { return isLiteralOf(AF_INET6, text); }

uint32_t BLBIPv6Adapter::getDNSServersIpStack() {
  const std::optional<std::vector<std::string>> servers = probes_->dnsServers();
  if (!servers) {
    return 0;
  }
  uint32_t stack = 0;
  for (const std::string& server : *servers) {
    const uint32_t bit = stackBitOf(server);
    if (bit == 0) {
      blbLogDebug("%s: Undefined family.", kServersName);
    }
    stack |= bit;
  }
  return stack;
}

void BLBIPv6Adapter::appDidBecomeActiveFunc() {
  blbLogDebug("[%s]: App become active, refresh IPv6-Only status.", kBecameActiveName);
  reResolveIPv6OnlyStatus();
}

}  // namespace doridoraz
