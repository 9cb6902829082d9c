#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/network_interfaces.h"
#include "platform/network_status.h"

namespace doridoraz {

// Network interfaces that a test sets: the addresses listed, or a failure to list them. Any thread.
class FakeNetworkInterfaces final : public NetworkInterfaces {
 public:
  void setAddresses(std::vector<InterfaceAddress> addresses) {
    std::lock_guard<std::mutex> lock(mu_);
    addresses_ = std::move(addresses);
    fails_ = false;
  }
  void setFails() {
    std::lock_guard<std::mutex> lock(mu_);
    fails_ = true;
  }
  Expected<std::vector<InterfaceAddress>> addresses() const override {
    std::lock_guard<std::mutex> lock(mu_);
    if (fails_) {
      return Result::failure(Result::kGeneric, "getifaddrs: no list");
    }
    return addresses_;
  }

 private:
  mutable std::mutex mu_;
  // Guarded by mu_.
  std::vector<InterfaceAddress> addresses_;
  bool fails_ = false;
};

// A network path and radio that a test sets; remembers the host it was last asked about. Any thread.
class FakeNetworkStatus final : public NetworkStatus {
 public:
  void set(NetworkReachability reachability, std::optional<std::string> radioAccessTechnology = std::nullopt) {
    std::lock_guard<std::mutex> lock(mu_);
    reachability_ = reachability;
    radio_ = std::move(radioAccessTechnology);
  }
  std::string lastHost() const {
    std::lock_guard<std::mutex> lock(mu_);
    return lastHost_;
  }
  NetworkReachability reachabilityForHost(const std::string& host) const override {
    std::lock_guard<std::mutex> lock(mu_);
    lastHost_ = host;
    return reachability_;
  }
  std::optional<std::string> currentRadioAccessTechnology() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return radio_;
  }

 private:
  mutable std::mutex mu_;
  // Guarded by mu_.
  NetworkReachability reachability_ = NetworkReachability::kViaWiFi;
  std::optional<std::string> radio_;
  mutable std::string lastHost_;
};

// An address of an interface that is up (or down).
inline InterfaceAddress interfaceAddress(std::string name, AddressFamily family, std::string address, bool up = true) {
  return {std::move(name), family, std::move(address), up};
}

}  // namespace doridoraz
