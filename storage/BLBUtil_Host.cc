/*
 * Gives the storage client its view of the host: free space, proxy state, reachability, carrier
 * name and the address to dial for a host. Every host query goes through hostProbes(), which
 * returns an installed BLBHostProbes or else the system one. The HTTPDNS lookup and the IPv4
 * address adapter can be replaced the same way, and fall back to their shared instances when
 * unset. The three slots are process-wide under one mutex; a setter takes effect on the next call
 * from any thread, and nullptr restores the default.
 */
#include "storage/BLBUtil.h"

#include <mutex>

#include "storage/BLBHttpdns.h"
#include "storage/BLBLog.h"
#include "storage/ipv6/BLBIPv6Adapter.h"

namespace doridoraz {

namespace {

// Inclusive threshold: 5'242'880 free bytes pass, 5'242'879 fail.
constexpr int64_t kRequiredFreeBytes = 5'242'880;  // 5 MiB

// Held only while a slot is read or replaced, not while a probe or a lookup runs.
std::mutex seamsMu;
// Guarded by seamsMu. Never destroyed: transfers may still ask for them while the process exits.
std::shared_ptr<BLBHostProbes>& probesOverride = *new std::shared_ptr<BLBHostProbes>();
std::shared_ptr<BLBHttpdnsLookup>& httpdnsLookup = *new std::shared_ptr<BLBHttpdnsLookup>();
std::shared_ptr<BLBIpv4AddressAdapter>& ipv4AddressAdapter = *new std::shared_ptr<BLBIpv4AddressAdapter>();

}  // namespace

void BLBUtil::setHostProbes(std::shared_ptr<BLBHostProbes> probes) {
  std::lock_guard<std::mutex> lock(seamsMu);
  probesOverride = std::move(probes);
}

void BLBUtil::setHttpdnsLookup(std::shared_ptr<BLBHttpdnsLookup> lookup) {
  std::lock_guard<std::mutex> lock(seamsMu);
  httpdnsLookup = std::move(lookup);
}

void BLBUtil::setIpv4AddressAdapter(std::shared_ptr<BLBIpv4AddressAdapter> adapter) {
  std::lock_guard<std::mutex> lock(seamsMu);
  ipv4AddressAdapter = std::move(adapter);
}

std::shared_ptr<BLBHostProbes> BLBUtil::hostProbes() {
  std::lock_guard<std::mutex> lock(seamsMu);
  // An empty override means the system probes. The returned shared_ptr keeps the chosen object
  // alive even if a setter replaces it during the call.
  return probesOverride ? probesOverride : systemHostProbes();
}

bool BLBUtil::hasPhoneFreeSpace() {
  const std::optional<int64_t> freeBytes = hostProbes()->freeBytesOfHomeFileSystem();
  // Unknown free space counts as not enough.
  return freeBytes && *freeBytes >= kRequiredFreeBytes;
}

bool BLBUtil::isNetworkDelegateState() {
  const std::optional<BLBProxyEntry> proxy = hostProbes()->firstProxyForUrl(settings().proxyProbeUrl);
  // A proxy counts only with a non-empty host and a port value; an entry with just one of them is
  // treated as no proxy.
  return proxy && proxy->host && !proxy->host->empty() && proxy->port;
}

std::string BLBUtil::getIpByHost(const std::string& host) {
  // Behind a proxy the name is returned unresolved and HTTPDNS is never asked.
  if (isNetworkDelegateState()) {
    blbLogDebug("current network is delegate state");
    return host;
  }
  std::shared_ptr<BLBHttpdnsLookup> lookup;
  std::shared_ptr<BLBIpv4AddressAdapter> adapter;
  {
    // Both slots are copied under the lock and used outside it, so a slow lookup does not hold up
    // the setters and a concurrent reset cannot free the objects in use.
    std::lock_guard<std::mutex> lock(seamsMu);
    lookup = httpdnsLookup;
    adapter = ipv4AddressAdapter;
  }
  if (!lookup) {
    lookup = BLBHttpdns::sharedInstance();
  }
  const std::optional<std::string> ip = lookup->asynGetIpByHost(host);
  blbLogDebug("resolved host %s and get ip: %s", host, ip.value_or("(null)"));
  // With no address from HTTPDNS the host keeps being dialled by name.
  if (!ip) {
    return host;
  }
  if (!adapter) {
    adapter = BLBIPv6Adapter::getInstance();
  }
  // An address the adapter cannot place in a URL leaves the host name in use rather than an empty host.
  return adapter->handleIpv4Address(*ip).value_or(host);
}

std::string BLBUtil::buildNetWorkConnectedMsg() {
  const std::optional<bool> reachable =
      hostProbes()->isHostReachableViaWiFiOrCellular(settings().reachabilityProbeHost);
  // Unknown reachability is reported as disconnected.
  return reachable.value_or(false) ? "[network_state]: connected" : "[network_state]: disconnected";
}

std::string BLBUtil::buildOperatorMsg() {
  const std::optional<std::string> carrier = hostProbes()->carrierName();
  return std::string("[operator]: ") + (carrier && !carrier->empty() ? *carrier : "Unknown");
}

}  // namespace doridoraz
