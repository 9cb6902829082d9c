#include "storage/ipv6/BLBIPv6PrefixResolver.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

#include "platform/dispatch.h"

namespace doridoraz {

namespace {

// The name whose IPv6 addresses, on a NAT64 network, carry the network's prefix.
constexpr const char* kDiscoveryHost = "ipv4only.arpa";
constexpr const char* kDiscoveryService = "http";

// Where the four IPv4 bytes go for each prefix length (bits 64 to 71, byte 8, are always skipped).
struct Embedding {
  size_t prefixLength;
  size_t positions[4];
};
constexpr Embedding kEmbeddings[] = {
    {4, {4, 5, 6, 7}},   {5, {5, 6, 7, 9}},    {6, {6, 7, 9, 10}},
    {7, {7, 9, 10, 11}}, {8, {9, 10, 11, 12}}, {12, {12, 13, 14, 15}},
};

}  // namespace

std::optional<std::array<uint8_t, 16>> blb_embedIPv4InIPv6(std::span<const uint8_t> prefix,
                                                           const std::array<uint8_t, 4>& ipv4) {
  const Embedding* embedding = std::find_if(std::begin(kEmbeddings), std::end(kEmbeddings),
                                            [&](const Embedding& e) { return e.prefixLength == prefix.size(); });
  if (embedding == std::end(kEmbeddings)) {
    return std::nullopt;
  }
  std::array<uint8_t, 16> address{};
  std::copy(prefix.begin(), prefix.end(), address.begin());
  for (size_t i = 0; i < ipv4.size(); ++i) {
    address[embedding->positions[i]] = ipv4[i];
  }
  return address;
}

std::shared_ptr<BLBIPv6PrefixResolver> BLBIPv6PrefixResolver::getInstance() {
  // Kept for the life of the process: discoveries and the adapter may use it while statics are destroyed.
  static auto* const instance = new std::shared_ptr<BLBIPv6PrefixResolver>(create(systemIPv6Probes()));
  return *instance;
}

std::shared_ptr<BLBIPv6PrefixResolver> BLBIPv6PrefixResolver::create(std::shared_ptr<BLBIPv6Probes> probes) {
  return std::shared_ptr<BLBIPv6PrefixResolver>(new BLBIPv6PrefixResolver(std::move(probes)));
}

void BLBIPv6PrefixResolver::updateIPv6Prefix() {
  std::lock_guard<std::mutex> lock(mu_);
  startDiscoveryLocked();
}

uint8_t BLBIPv6PrefixResolver::resolveIPv6Prefix(std::array<uint8_t, 16>* buffer) {
  if (buffer == nullptr) {
    return 0;
  }
  std::lock_guard<std::mutex> lock(mu_);
  // Copied under the lock, so that a discovery storing a new prefix is never seen half done.
  std::copy(ipv6Prefix_, ipv6Prefix_ + prefixLen_, buffer->begin());
  if (ipv6PrefixResolveStatus_ == kStatusIdle) {
    startDiscoveryLocked();
  }
  return static_cast<uint8_t>(prefixLen_);
}

bool BLBIPv6PrefixResolver::isIPv6Prefix_withPrefixLen_withIP_withIPLen(const uint8_t* prefix, int32_t prefixLen,
                                                                        const uint8_t* ip, int32_t ipLen) {
  if (prefixLen < 1 || ipLen < 1) {
    return true;
  }
  if (prefix == nullptr || ip == nullptr) {
    return false;
  }
  return std::memcmp(prefix, ip, static_cast<size_t>(std::min(prefixLen, ipLen))) == 0;
}

std::optional<std::string> BLBIPv6PrefixResolver::convertIPv4toIPv6(const std::string& ipv4) {
  if (ipv4.empty()) {
    return std::nullopt;
  }
  std::array<uint8_t, 16> prefix{};
  const uint8_t length = resolveIPv6Prefix(&prefix);
  if (length == 0) {
    return std::nullopt;
  }
  // Only a dotted quad: a looser reading would turn a text that is no address into 255.255.255.255, and
  // inet_pton would stop at a NUL inside.
  std::array<uint8_t, 4> bytes{};
  if (ipv4.find('\0') != std::string::npos || ::inet_pton(AF_INET, ipv4.c_str(), bytes.data()) != 1) {
    return std::nullopt;
  }
  const std::optional<std::array<uint8_t, 16>> address =
      blb_embedIPv4InIPv6(std::span<const uint8_t>(prefix.data(), length), bytes);
  char text[INET6_ADDRSTRLEN] = {};
  if (!address || ::inet_ntop(AF_INET6, address->data(), text, sizeof(text)) == nullptr) {
    return std::nullopt;
  }
  return std::string(text);
}

int32_t BLBIPv6PrefixResolver::ipv6PrefixResolveStatus() const {
  std::lock_guard<std::mutex> lock(mu_);
  return ipv6PrefixResolveStatus_;
}

std::span<const uint8_t> BLBIPv6PrefixResolver::ipv6Prefix() const {
  std::lock_guard<std::mutex> lock(mu_);
  // The bytes are those of a constant table entry, so the span stays valid after the lock.
  return std::span<const uint8_t>(ipv6Prefix_, static_cast<size_t>(prefixLen_));
}

int32_t BLBIPv6PrefixResolver::prefixLen() const {
  std::lock_guard<std::mutex> lock(mu_);
  return prefixLen_;
}

void BLBIPv6PrefixResolver::startDiscoveryLocked() {
  ipv6PrefixResolveStatus_ = kStatusRunning;
  globalQueue().async([weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      self->discover();
    }
  });
}

void BLBIPv6PrefixResolver::discover() {
  const std::optional<std::array<uint8_t, 16>> address = probes_->firstIPv6AddressOf(kDiscoveryHost, kDiscoveryService);
  std::lock_guard<std::mutex> lock(mu_);
  if (address) {
    for (size_t i = 0; i < std::size(V6_PREFIX_CONTENT_TABLE); ++i) {
      if (isIPv6Prefix_withPrefixLen_withIP_withIPLen(V6_PREFIX_CONTENT_TABLE[i], V6_PREFIX_SIZE_TABLE[i],
                                                      address->data(), static_cast<int32_t>(address->size()))) {
        ipv6Prefix_ = V6_PREFIX_CONTENT_TABLE[i];
        prefixLen_ = V6_PREFIX_SIZE_TABLE[i];
        break;
      }
    }
  }
  ipv6PrefixResolveStatus_ = kStatusIdle;
}

}  // namespace doridoraz
