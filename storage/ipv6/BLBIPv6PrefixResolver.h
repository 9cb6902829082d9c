#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "storage/ipv6/BLBIPv6Probes.h"

namespace doridoraz {

// The NAT64 prefixes that discovery can learn, tried in this order: the well-known prefix 64:ff9b::/96, then the
// network-specific example prefixes 2001:db8::/32, /40, /48, /56, /64 and /96.
inline constexpr uint8_t WK_PREFIX_96[] = {0x00, 0x64, 0xff, 0x9b, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
inline constexpr uint8_t NS_PREFIX_32[] = {0x20, 0x01, 0x0d, 0xb8};
inline constexpr uint8_t NS_PREFIX_40[] = {0x20, 0x01, 0x0d, 0xb8, 0x01};
inline constexpr uint8_t NS_PREFIX_48[] = {0x20, 0x01, 0x0d, 0xb8, 0x01, 0x22};
inline constexpr uint8_t NS_PREFIX_56[] = {0x20, 0x01, 0x0d, 0xb8, 0x01, 0x22, 0x03};
inline constexpr uint8_t NS_PREFIX_64[] = {0x20, 0x01, 0x0d, 0xb8, 0x01, 0x22, 0x03, 0x44};
inline constexpr uint8_t NS_PREFIX_96[] = {0x20, 0x01, 0x0d, 0xb8, 0x01, 0x22, 0x03, 0x44, 0x00, 0x00, 0x00, 0x00};
inline constexpr const uint8_t* V6_PREFIX_CONTENT_TABLE[] = {WK_PREFIX_96, NS_PREFIX_32, NS_PREFIX_40, NS_PREFIX_48,
                                                             NS_PREFIX_56, NS_PREFIX_64, NS_PREFIX_96};
inline constexpr int32_t V6_PREFIX_SIZE_TABLE[] = {sizeof(WK_PREFIX_96), sizeof(NS_PREFIX_32), sizeof(NS_PREFIX_40),
                                                   sizeof(NS_PREFIX_48), sizeof(NS_PREFIX_56), sizeof(NS_PREFIX_64),
                                                   sizeof(NS_PREFIX_96)};

// Learns the network's NAT64 prefix by looking up "ipv4only.arpa" and builds IPv4-embedded IPv6 addresses with it.
// It starts with the well-known prefix; a discovery that finds an address beginning with an entry of the table
// stores that entry, any other outcome keeps the prefix in use (a NAT64 prefix outside the table is never learned).
// Discoveries run on the global queue, one at a time. One process-wide instance (tests make their own).
// Any thread, guarded by mu_; it never calls into the IPv6 adapter, which calls it with its own lock held.
class BLBIPv6PrefixResolver : public std::enable_shared_from_this<BLBIPv6PrefixResolver> {
 public:
  // The process's resolver, over the system's probes; never destroyed.
  static std::shared_ptr<BLBIPv6PrefixResolver> getInstance();
  // A resolver of its own over probes, idle with the well-known prefix.
  static std::shared_ptr<BLBIPv6PrefixResolver> create(std::shared_ptr<BLBIPv6Probes> probes);

  BLBIPv6PrefixResolver(const BLBIPv6PrefixResolver&) = delete;
  BLBIPv6PrefixResolver& operator=(const BLBIPv6PrefixResolver&) = delete;

  // Starts a discovery whatever the status (the network has just been found IPv6-only).
  void updateIPv6Prefix();
  // Copies the current prefix into the start of buffer (16 bytes), starts a discovery when none is running, and
  // returns the prefix's length in bytes; without a buffer returns 0 and does nothing. Never waits for a discovery.
  uint8_t resolveIPv6Prefix(std::array<uint8_t, 16>* buffer);
  // Whether ip begins with prefix, compared over the shorter of the two lengths; YES when either length is below 1.
  static bool isIPv6Prefix_withPrefixLen_withIP_withIPLen(const uint8_t* prefix, int32_t prefixLen, const uint8_t* ip,
                                                          int32_t ipLen);
  // The text form of the IPv6 address that embeds the IPv4 literal ipv4 in the current prefix; nothing for an empty
  // text or one that is not a dotted-quad IPv4 literal.
  std::optional<std::string> convertIPv4toIPv6(const std::string& ipv4);

  // 0 idle, 1 discovery running.
  int32_t ipv6PrefixResolveStatus() const;
  // The current prefix's bytes (prefixLen of them).
  std::span<const uint8_t> ipv6Prefix() const;
  int32_t prefixLen() const;

  static constexpr int32_t kStatusIdle = 0;
  static constexpr int32_t kStatusRunning = 1;

 private:
  explicit BLBIPv6PrefixResolver(std::shared_ptr<BLBIPv6Probes> probes) : probes_(std::move(probes)) {}
  // Marks a discovery running and submits it to the global queue. REQUIRES: mu_ held.
  void startDiscoveryLocked();
  // Looks "ipv4only.arpa" up, stores the first table entry its address begins with, then returns to idle.
  void discover();

  const std::shared_ptr<BLBIPv6Probes> probes_;

  mutable std::mutex mu_;
  // Guarded by mu_.
  int32_t ipv6PrefixResolveStatus_ = kStatusIdle;
  const uint8_t* ipv6Prefix_ = WK_PREFIX_96;
  int32_t prefixLen_ = sizeof(WK_PREFIX_96);
};

// The IPv6 address that embeds the four bytes of ipv4 after prefix as RFC 6052 lays them out for a prefix of 4, 5,
// 6, 7, 8 or 12 bytes (bits 64 to 71 and the bytes after the IPv4 address stay 0); nothing for another length.
std::optional<std::array<uint8_t, 16>> blb_embedIPv4InIPv6(std::span<const uint8_t> prefix,
                                                           const std::array<uint8_t, 4>& ipv4);

}  // namespace doridoraz
