// The IPv6-only support's probes of this machine: the resolver configuration, the IPv4 route table and the system's
// address lookup.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "platform/atomic_file.h"
#include "storage/ipv6/BLBIPv6Probes.h"

namespace doridoraz {

namespace {

// As many name servers as the system's resolver reads; later lines are ignored.
constexpr size_t kMaxNameservers = 3;
constexpr std::string_view kLocalResolverStub = "127.0.0.53";
// Far above a real file of each (a route table line is 128 bytes): a larger one is damaged and is not read.
constexpr size_t kMaxResolvConfBytes = 64 * 1024;
constexpr size_t kMaxRouteTableBytes = 1024 * 1024;
// Route flags of the kernel's table.
constexpr uint32_t kRouteUp = 0x0001;
constexpr uint32_t kRouteReject = 0x0200;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// The next blank-separated word of line from at, and at moved past it.
std::string_view nextWord(std::string_view line, size_t& at) {
  while (at < line.size() && isBlank(line[at])) {
    ++at;
  }
  const size_t start = at;
  while (at < line.size() && !isBlank(line[at])) {
    ++at;
  }
  return line.substr(start, at - start);
}

// The blank-separated words of line.
std::vector<std::string_view> wordsOf(std::string_view line) {
  std::vector<std::string_view> words;
  for (size_t at = 0;;) {
    std::string_view word = nextWord(line, at);
    if (word.empty()) {
      return words;
    }
    words.push_back(word);
  }
}

// A field of 1 to 8 hexadecimal digits; nothing for any other text.
std::optional<uint32_t> hexField(std::string_view field) {
  uint32_t value = 0;
  if (field.empty() || field.size() > 8) {
    return std::nullopt;
  }
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value, 16);
  if (error != std::errc() || end != field.data() + field.size()) {
    return std::nullopt;
  }
  return value;
}

bool isAddressLiteral(const std::string& text) {
  unsigned char bytes[sizeof(in6_addr)];
  return ::inet_pton(AF_INET, text.c_str(), bytes) == 1 || ::inet_pton(AF_INET6, text.c_str(), bytes) == 1;
}

class SystemIPv6Probes final : public BLBIPv6Probes {
 public:
  explicit SystemIPv6Probes(BLBSystemIPv6ProbesPaths paths) : paths_(std::move(paths)) {}

  std::optional<std::vector<std::string>> dnsServers() override {
    Expected<std::string> text = readWholeFile(paths_.resolvConf, kMaxResolvConfBytes);
    if (!text.ok()) {
      return std::nullopt;
    }
    std::vector<std::string> servers = blb_resolvConfNameservers(*text);
    if (servers.size() == 1 && servers[0] == kLocalResolverStub) {
      if (Expected<std::string> upstream = readWholeFile(paths_.upstreamResolvConf, kMaxResolvConfBytes);
          upstream.ok()) {
        // A service that knows no server yet leaves the stub, a server on this machine, as what is configured.
        if (std::vector<std::string> upstreamServers = blb_resolvConfNameservers(*upstream); !upstreamServers.empty()) {
          return upstreamServers;
        }
      }
    }
    return servers;
  }

  std::optional<bool> hasIPv4DefaultRoute() override {
    Expected<std::string> table = readWholeFile(paths_.ipv4RouteTable, kMaxRouteTableBytes);
    if (!table.ok()) {
      return std::nullopt;
    }
    return blb_hasIPv4DefaultRoute(*table);
  }

  std::optional<std::array<uint8_t, 16>> firstIPv6AddressOf(const std::string& host,
                                                            const std::string& service) override {
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_V4MAPPED | AI_ADDRCONFIG;
    addrinfo* results = nullptr;
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &results) != 0) {
      return std::nullopt;
    }
    std::optional<std::array<uint8_t, 16>> address;
    if (results != nullptr && results->ai_family == AF_INET6 && results->ai_addr != nullptr &&
        results->ai_addrlen >= sizeof(sockaddr_in6)) {
      sockaddr_in6 socketAddress{};
      std::memcpy(&socketAddress, results->ai_addr, sizeof(socketAddress));
      address.emplace();
      std::memcpy(address->data(), &socketAddress.sin6_addr, address->size());
    }
    ::freeaddrinfo(results);
    return address;
  }

 private:
  const BLBSystemIPv6ProbesPaths paths_;
};

}  // namespace

std::vector<std::string> blb_resolvConfNameservers(std::string_view text) {
  std::vector<std::string> servers;
  while (!text.empty() && servers.size() < kMaxNameservers) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // The system's resolver reads each line as C text, which ends at a NUL.
    line = line.substr(0, line.find('\0'));
    // The keyword starts the line; a comment sign there makes the line a comment.
    if (!line.starts_with("nameserver") || line.size() == 10 || !isBlank(line[10])) {
      continue;
    }
    size_t at = 10;
    std::string address(nextWord(line, at));
    if (size_t zone = address.find('%'); zone != std::string::npos && address.find(':') != std::string::npos) {
      address.erase(zone);
    }
    if (isAddressLiteral(address)) {
      servers.push_back(std::move(address));
    }
  }
  return servers;
}

std::optional<bool> blb_hasIPv4DefaultRoute(std::string_view routeTable) {
  if (routeTable.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  size_t end = routeTable.find('\n');
  const std::vector<std::string_view> header = wordsOf(routeTable.substr(0, end));
  auto column = [&header](std::string_view name) {
    return static_cast<size_t>(std::find(header.begin(), header.end(), name) - header.begin());
  };
  const size_t iface = column("Iface");
  const size_t destination = column("Destination");
  const size_t flags = column("Flags");
  const size_t mask = column("Mask");
  const size_t needed = std::max({iface, destination, flags, mask}) + 1;
  if (needed > header.size()) {
    return std::nullopt;
  }
  bool found = false;
  while (end != std::string_view::npos) {
    routeTable.remove_prefix(end + 1);
    end = routeTable.find('\n');
    const std::vector<std::string_view> fields = wordsOf(routeTable.substr(0, end));
    if (fields.empty()) {
      continue;
    }
    if (fields.size() < needed) {
      return std::nullopt;
    }
    const std::optional<uint32_t> to = hexField(fields[destination]);
    const std::optional<uint32_t> bits = hexField(fields[flags]);
    const std::optional<uint32_t> width = hexField(fields[mask]);
    if (!to || !bits || !width) {
      return std::nullopt;
    }
    // A route to everywhere that the kernel would use to send a packet off this machine.
    found = found || (*to == 0 && *width == 0 && (*bits & kRouteUp) != 0 && (*bits & kRouteReject) == 0 &&
                      fields[iface] != "*" && fields[iface] != "lo");
  }
  return found;
}

std::shared_ptr<BLBIPv6Probes> systemIPv6Probes() {
  // Never destroyed: transfers may still probe the network while the process exits.
  static const auto* const probes = new std::shared_ptr<BLBIPv6Probes>(makeSystemIPv6Probes({}));
  return *probes;
}

std::shared_ptr<BLBIPv6Probes> makeSystemIPv6Probes(BLBSystemIPv6ProbesPaths paths) {
  return std::make_shared<SystemIPv6Probes>(std::move(paths));
}

}  // namespace doridoraz
