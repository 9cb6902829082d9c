#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace doridoraz {

// What the IPv6-only support asks of the operating system. The system's probes are the default; tests put fakes in
// their place. Any thread.
class BLBIPv6Probes {
 public:
  virtual ~BLBIPv6Probes() = default;
  // The addresses of the DNS servers the system's resolver is configured with, in its order; nothing when the
  // configuration cannot be read.
  virtual std::optional<std::vector<std::string>> dnsServers() = 0;
  // The system resolver's first address for host and service, asked for IPv6 stream sockets with the default flags
  // (IPv4-mapped answers as the system is configured, only families the host has addresses of); nothing when the
  // lookup fails, gives no result, or its first result is not an IPv6 address. May block while it asks.
  virtual std::optional<std::array<uint8_t, 16>> firstIPv6AddressOf(const std::string& host,
                                                                    const std::string& service) = 0;
};

// The name-server addresses of a resolver configuration text ("nameserver <address>" lines) as the system's
// resolver reads them: the first three that are IPv4 or IPv6 literals, an IPv6 zone ("%eth0") left off; comments
// ("#" or ";" first on a line) and other lines skipped.
std::vector<std::string> blb_resolvConfNameservers(std::string_view text);

// Where the system's probes read the resolver configuration.
struct BLBSystemIPv6ProbesPaths {
  std::string resolvConf = "/etc/resolv.conf";
  // Read instead when the configuration names only the local stub of the system's resolver service (127.0.0.53):
  // that service's own list of the servers it asks.
  std::string upstreamResolvConf = "/run/systemd/resolve/resolv.conf";
};

// The system's probes: the resolver configuration files above and getaddrinfo.
std::shared_ptr<BLBIPv6Probes> systemIPv6Probes();
std::shared_ptr<BLBIPv6Probes> makeSystemIPv6Probes(BLBSystemIPv6ProbesPaths paths);

}  // namespace doridoraz
