#pragma once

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

// The Linux machine as a phone would see it. A host is reachable when an interface other than loopback is up (as
// networkInterfaces() reports them) and the host's name resolves within lookupBound (an empty host name asks for the
// interfaces only). The path is the cellular network when every such interface is a mobile broadband modem
// ("pdp_ip..." or "wwan..."), else Wi-Fi. Linux reports no radio access technology.
// A lookup that outlives its bound goes on in the background and is shared by later asks for the same host, so a
// dead resolver never holds more than one lookup per host.
std::unique_ptr<NetworkStatus> makeSystemNetworkStatus(Duration lookupBound = std::chrono::seconds(1));

// The network status the library reads: the system's, unless replaced. Any thread.
std::shared_ptr<const NetworkStatus> networkStatus();
// Replaces it (a test installs a fake; null puts the system's back). Any thread.
void installNetworkStatus(std::shared_ptr<const NetworkStatus> status);

}  // namespace doridoraz
