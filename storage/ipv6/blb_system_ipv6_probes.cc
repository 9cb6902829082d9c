// The IPv6-only support's probes of this machine: the resolver configuration and the system's address lookup.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "platform/atomic_file.h"
#include "storage/ipv6/BLBIPv6Probes.h"

namespace doridoraz {

namespace {

// As many name servers as the system's resolver reads; later lines are ignored.
constexpr size_t kMaxNameservers = 3;
constexpr std::string_view kLocalResolverStub = "127.0.0.53";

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

bool isAddressLiteral(const std::string& text) {
  unsigned char bytes[sizeof(in6_addr)];
  return ::inet_pton(AF_INET, text.c_str(), bytes) == 1 || ::inet_pton(AF_INET6, text.c_str(), bytes) == 1;
}

class SystemIPv6Probes final : public BLBIPv6Probes {
 public:
  explicit SystemIPv6Probes(BLBSystemIPv6ProbesPaths paths) : paths_(std::move(paths)) {}

  std::optional<std::vector<std::string>> dnsServers() override {
    Expected<std::string> text = readWholeFile(paths_.resolvConf);
    if (!text.ok()) {
      return std::nullopt;
    }
    std::vector<std::string> servers = blb_resolvConfNameservers(*text);
    if (servers.size() == 1 && servers[0] == kLocalResolverStub) {
      if (Expected<std::string> upstream = readWholeFile(paths_.upstreamResolvConf); upstream.ok()) {
        return blb_resolvConfNameservers(*upstream);
      }
    }
    return servers;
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

std::shared_ptr<BLBIPv6Probes> systemIPv6Probes() {
  // Never destroyed: transfers may still probe the network while the process exits.
  static const auto* const probes = new std::shared_ptr<BLBIPv6Probes>(makeSystemIPv6Probes({}));
  return *probes;
}

std::shared_ptr<BLBIPv6Probes> makeSystemIPv6Probes(BLBSystemIPv6ProbesPaths paths) {
  return std::make_shared<SystemIPv6Probes>(std::move(paths));
}

}  // namespace doridoraz
