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
  // Whether the machine's IPv4 route table has a default route that leads off the machine (blb_hasIPv4DefaultRoute);
  // nothing when the table cannot be read or is damaged.
  virtual std::optional<bool> hasIPv4DefaultRoute() = 0;
};

// The name-server addresses of a resolver configuration text ("nameserver <address>" lines) as the system's
// resolver reads them: the first three that are IPv4 or IPv6 literals, an IPv6 zone ("%eth0") left off; comments
// ("#" or ";" first on a line) and other lines skipped.
std::vector<std::string> blb_resolvConfNameservers(std::string_view text);

// Whether a text of the kernel's IPv4 route table (/proc/net/route: a header line naming the columns, then one line
// of blank-separated fields a route) holds a default route that leads off the machine: destination and mask 0, up,
// neither refusing (unreachable, prohibited) nor without an interface (a black hole, "*"), and on an interface other
// than the loopback one ("lo"). Nothing when the text is damaged: no header naming the Iface, Destination, Flags and
// Mask columns, a NUL, or a route line with too few fields or a field that is not hexadecimal.
std::optional<bool> blb_hasIPv4DefaultRoute(std::string_view routeTable);

// Where the system's probes read the resolver configuration and the route table.
struct BLBSystemIPv6ProbesPaths {
  std::string resolvConf = "/etc/resolv.conf";
  // Read instead when the configuration names only the local stub of the system's resolver service (127.0.0.53):
  // that service's own list of the servers it asks, when it lists any (the stub itself stands otherwise).
  std::string upstreamResolvConf = "/run/systemd/resolve/resolv.conf";
  // The kernel's main IPv4 route table.
  std::string ipv4RouteTable = "/proc/net/route";
};

// The system's probes: the files above and getaddrinfo. A resolver configuration longer than 64 KiB, or a route
// table longer than 1 MiB, counts as one that cannot be read.
std::shared_ptr<BLBIPv6Probes> systemIPv6Probes();
std::shared_ptr<BLBIPv6Probes> makeSystemIPv6Probes(BLBSystemIPv6ProbesPaths paths);

}  // namespace doridoraz
