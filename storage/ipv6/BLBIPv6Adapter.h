#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "storage/BLBHostProbes.h"
#include "storage/ipv6/BLBIPv6PrefixResolver.h"
#include "storage/ipv6/BLBIPv6Probes.h"

namespace doridoraz {

// Tells whether the current network offers only IPv6, and turns address literals into the text that goes between a
// URL's scheme and path. A machine with an IPv4 default route is never on an IPv6-only network. Otherwise the
// network is IPv6-only when the configured DNS servers elsewhere on the network are all IPv6 ones, or when the only
// ones are on this machine itself (which says nothing of the network) and the route table shows no IPv4 default
// route. It is not when the resolver configuration cannot be read or names no server, nor when its servers are all
// on this machine and the route table cannot be read. The result is detected on first use and kept until the
// application becomes active again or the network changes (BLBReachabilityManager).
// One process-wide instance (tests make their own). Any thread, guarded by mu_; detection holds mu_ while it calls
// the prefix resolver, which never calls back, so the lock order is adapter then resolver.
class BLBIPv6Adapter final : public BLBIpv4AddressAdapter, public std::enable_shared_from_this<BLBIPv6Adapter> {
 public:
  // The process's adapter, over the system's probes and the process's prefix resolver; never destroyed.
  static std::shared_ptr<BLBIPv6Adapter> getInstance();
  // An adapter of its own. Both create and getInstance subscribe to the application's became-active notification
  // (delivered on the main queue); the subscription ends with the adapter.
  static std::shared_ptr<BLBIPv6Adapter> create(std::shared_ptr<BLBIPv6Probes> probes,
                                                std::shared_ptr<BLBIPv6PrefixResolver> resolver);
  ~BLBIPv6Adapter() override;
  BLBIPv6Adapter(const BLBIPv6Adapter&) = delete;
  BLBIPv6Adapter& operator=(const BLBIPv6Adapter&) = delete;

  // The current result, detected first when it is not current. A network found IPv6-only starts a prefix discovery.
  bool isIPv6OnlyNetwork();
  // Clears the current mark and detects again; returns the new result.
  bool reResolveIPv6OnlyStatus();
  // An IPv6 literal in brackets; on an IPv6-only network an IPv4 literal as the synthesised IPv6 address in
  // brackets; otherwise the text unchanged. Nothing for an empty text, and on an IPv6-only network for a text that
  // is no IPv4 literal. Never waits for a prefix discovery.
  std::optional<std::string> handleIpv4Address(const std::string& address) override;
  // Whether text is a literal of that family.
  static bool isIPv4Address(const std::string& text);
  static bool isIPv6Address(const std::string& text);
  // Bit 0 set when an IPv4 DNS server elsewhere on the network is configured, bit 1 when an IPv6 one is, bit 2 when
  // one is on this machine itself (a loopback or unspecified address of either family; an IPv4 address mapped into
  // IPv6 counts as the IPv4 one); 0 when the resolver configuration cannot be read.
  uint32_t getDNSServersIpStack();
  // The became-active handler: logs and detects again.
  void appDidBecomeActiveFunc();

  static constexpr uint32_t kIPv4DnsServer = 1u << 0;
  static constexpr uint32_t kIPv6DnsServer = 1u << 1;
  static constexpr uint32_t kLocalDnsServer = 1u << 2;

 private:
  BLBIPv6Adapter(std::shared_ptr<BLBIPv6Probes> probes, std::shared_ptr<BLBIPv6PrefixResolver> resolver)
      : probes_(std::move(probes)), resolver_(std::move(resolver)) {}
  // Detects when the result is not current. REQUIRES: mu_ held.
  bool isIPv6OnlyNetworkLocked();

  const std::shared_ptr<BLBIPv6Probes> probes_;
  const std::shared_ptr<BLBIPv6PrefixResolver> resolver_;
  // The became-active subscription; set once by create.
  uint64_t becameActiveObserver_ = 0;

  std::mutex mu_;
  // Guarded by mu_.
  bool isIPv6Only_ = false;
  bool isIPv6OnlyResolved_ = false;
};

}  // namespace doridoraz
