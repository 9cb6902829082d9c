#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/clock.h"

namespace doridoraz {

// How a host can be reached now.
enum class NetworkReachability {
  kNotReachable,
  kViaWiFi,  // any path that is not the cellular network
  kViaWWAN,  // the cellular network
};

// The device's network path and cellular radio, as the phone reports them. Any thread.
class NetworkStatus {
 public:
  virtual ~NetworkStatus() = default;
  // Whether host can be reached now, and over which kind of network. May block the caller for a bounded time
  // (an address lookup).
  virtual NetworkReachability reachabilityForHost(const std::string& host) const = 0;
  // The cellular radio's current access technology, as the phone names it ("CTRadioAccessTechnologyLTE", ...);
  // absent when none is reported.
  virtual std::optional<std::string> currentRadioAccessTechnology() const = 0;
};

// Whether a host name resolves to an address; may block for as long as the resolver takes.
using HostResolver = std::function<bool(const std::string& host)>;
// The system's resolver (getaddrinfo).
bool systemResolvesHost(const std::string& host);

// The Linux machine as a phone would see it. A host is reachable when an interface other than loopback is up (as
// networkInterfaces() reports them) and resolve finds the host's name within lookupBound (an empty host name asks
// for the interfaces only). The path is the cellular network when every such interface is a mobile broadband modem
// ("pdp_ip..." or "wwan..."), else Wi-Fi. Linux reports no radio access technology.
// A lookup runs on a thread of its own and is shared by every ask for the same host while it runs; each ask waits
// at most until lookupBound after the lookup's start, so a hanging resolver costs the first ask one bound and the
// asks after it nothing, and it never holds more than one lookup per host.
std::unique_ptr<NetworkStatus> makeSystemNetworkStatus(Duration lookupBound = std::chrono::seconds(1),
                                                       HostResolver resolve = systemResolvesHost);

// The network status the library reads: the system's, unless replaced. Any thread.
std::shared_ptr<const NetworkStatus> networkStatus();
// Replaces it (a test installs a fake; null puts the system's back). Any thread.
void installNetworkStatus(std::shared_ptr<const NetworkStatus> status);

}  // namespace doridoraz
