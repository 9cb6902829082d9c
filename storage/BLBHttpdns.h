#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/http_client.h"
#include "storage/BLBHostProbes.h"

namespace doridoraz {

// One cached answer of the HTTP DNS service.
struct IpObject {
  std::string ip;  // as the service gave it
  // Seconds since 1970-01-01 00:00 UTC after which the address is stale: when the answer was handled plus its ttl.
  double expiredTime = 0;
};

// The HTTP DNS service of the deployment.
struct BLBHttpdnsSettings {
  // The service's address, an IPv4 literal (an IPv6 one serves too).
  std::string serviceAddress = "203.0.113.53";
  // The account id with the service.
  int64_t accountId = 100000;
  // How long one lookup may take before it counts as failed, so that a silent service never holds a host pending.
  Duration fetchTimeout = std::chrono::seconds(60);
};

// What an answer of the service gives: its first address when that is an address literal, and its "ttl" in
// seconds (0 when absent). A body that is not a JSON object gives neither.
struct BLBHttpdnsAnswer {
  std::optional<std::string> ip;
  int64_t ttl = 0;
};
BLBHttpdnsAnswer blb_parseHttpdnsAnswer(std::string_view body);

// Asks the HTTP DNS service for the addresses of hosts and keeps the answers. A caller never waits for the network:
// a host without a usable cached address starts a lookup in the background and gets no address this time. An entry
// is fresh while more than 10 s remain before it expires; from then until 60 s after expiry it is still returned and
// each use starts a refresh; later it is not returned. At most one lookup per host is in flight. Failures are only
// logged; a failed lookup leaves the older entry in place. One process-wide instance (tests make their own).
// Any thread, guarded by mu_, which is never held across a lookup; answers are handled on the HTTP client's thread.
class BLBHttpdns final : public BLBHttpdnsLookup, public std::enable_shared_from_this<BLBHttpdns> {
 public:
  struct Dependencies {
    std::shared_ptr<HttpClient> httpClient;  // null: the process's HTTP client
    const Clock* clock = nullptr;            // null: the process clock; must outlive the resolver
    // Makes the service's address fit for a URL; null: the process's IPv6 adapter.
    std::shared_ptr<BLBIpv4AddressAdapter> addressAdapter;
    BLBHttpdnsSettings settings;
  };

  // The process's resolver, with an empty cache and the default settings; never destroyed.
  static std::shared_ptr<BLBHttpdns> sharedInstance();
  static std::shared_ptr<BLBHttpdns> create(Dependencies dependencies);
  BLBHttpdns(const BLBHttpdns&) = delete;
  BLBHttpdns& operator=(const BLBHttpdns&) = delete;

  // The cached address of host when it is fresh or within its 60 s of grace (starting a refresh in the last 10 s
  // before expiry and after it); otherwise nothing, after starting a lookup.
  std::optional<std::string> asynGetIpByHost(const std::string& host) override;
  // Starts a lookup of host unless one is in flight; returns at once.
  void resolveHost(const std::string& host);

  BLBHttpdnsSettings settings() const;
  // Applies to lookups started from now on.
  void setSettings(BLBHttpdnsSettings settings);

 private:
  explicit BLBHttpdns(Dependencies dependencies);
  double nowSeconds() const;
  // Logs the outcome, then stores a new entry (when the answer gave one) and takes the host off the pending set.
  void handleAnswer(const std::string& host, const Expected<HttpResponse>& outcome);

  const std::shared_ptr<HttpClient> httpClient_;
  const Clock* const clock_;
  const std::shared_ptr<BLBIpv4AddressAdapter> addressAdapter_;

  mutable std::mutex mu_;
  // Guarded by mu_.
  std::map<std::string, IpObject> gHostIpMap_;  // never pruned
  std::set<std::string> penddingSet_;
  BLBHttpdnsSettings settings_;
};

}  // namespace doridoraz
