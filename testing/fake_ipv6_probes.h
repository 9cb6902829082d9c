#pragma once

#include <arpa/inet.h>

#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "storage/ipv6/BLBIPv6Probes.h"

namespace doridoraz {

// Test support: IPv6 probes that answer what the test sets and count what they are asked. Any thread.
class FakeIPv6Probes final : public BLBIPv6Probes {
 public:
  // The 16 bytes of an IPv6 literal (all zero for a text that is not one).
  static std::array<uint8_t, 16> bytesOf(const std::string& ipv6) {
    std::array<uint8_t, 16> bytes{};
    ::inet_pton(AF_INET6, ipv6.c_str(), bytes.data());
    return bytes;
  }

  // Servers as the resolver configuration lists them; nothing stands for a configuration that cannot be read.
  void setDnsServers(std::optional<std::vector<std::string>> servers) {
    std::lock_guard<std::mutex> lock(mu_);
    servers_ = std::move(servers);
  }
  // The first IPv6 address the lookup of "ipv4only.arpa" gives; nothing stands for a failed lookup.
  void setDiscoveryAnswer(std::optional<std::string> ipv6) {
    std::lock_guard<std::mutex> lock(mu_);
    answer_ = ipv6 ? std::optional<std::array<uint8_t, 16>>(bytesOf(*ipv6)) : std::nullopt;
  }
  // Whether the route table has an IPv4 default route; nothing (as until set) stands for a table that cannot be read.
  void setIPv4DefaultRoute(std::optional<bool> present) {
    std::lock_guard<std::mutex> lock(mu_);
    defaultRoute_ = present;
  }
  int dnsServerReads() const {
    std::lock_guard<std::mutex> lock(mu_);
    return dnsServerReads_;
  }
  int lookups() const {
    std::lock_guard<std::mutex> lock(mu_);
    return lookups_;
  }
  // "host|service" of the last lookup.
  std::string lastLookup() const {
    std::lock_guard<std::mutex> lock(mu_);
    return lastLookup_;
  }

  std::optional<std::vector<std::string>> dnsServers() override {
    std::lock_guard<std::mutex> lock(mu_);
    ++dnsServerReads_;
    return servers_;
  }
  std::optional<std::array<uint8_t, 16>> firstIPv6AddressOf(const std::string& host,
                                                            const std::string& service) override {
    std::lock_guard<std::mutex> lock(mu_);
    ++lookups_;
    lastLookup_ = host + "|" + service;
    return answer_;
  }
  std::optional<bool> hasIPv4DefaultRoute() override {
    std::lock_guard<std::mutex> lock(mu_);
    return defaultRoute_;
  }

 private:
  mutable std::mutex mu_;
  std::optional<std::vector<std::string>> servers_ = std::vector<std::string>{"192.0.2.53"};
  std::optional<std::array<uint8_t, 16>> answer_;
  std::optional<bool> defaultRoute_;
  int dnsServerReads_ = 0;
  int lookups_ = 0;
  std::string lastLookup_;
};

}  // namespace doridoraz
