#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/network_interfaces.h"

namespace doridoraz {

// Test support: the interfaces a test sets, or a failure to list them when told. Install it with
// installNetworkInterfaces and put the system's back (null) at the end. Any thread.
class FakeNetworkInterfaces final : public NetworkInterfaces {
 public:
  explicit FakeNetworkInterfaces(std::vector<InterfaceAddress> addresses, bool fail = false)
      : addresses_(std::move(addresses)), fail_(fail) {}

  Expected<std::vector<InterfaceAddress>> addresses() const override {
    if (fail_) {
      return Result::failure(5, "getifaddrs: Input/output error");
    }
    return addresses_;
  }

 private:
  const std::vector<InterfaceAddress> addresses_;
  const bool fail_;
};

inline InterfaceAddress ipv4Of(std::string interfaceName, std::string address, bool up = true) {
  return {std::move(interfaceName), AddressFamily::kIPv4, std::move(address), up};
}

inline InterfaceAddress ipv6Of(std::string interfaceName, std::string address, bool up = true) {
  return {std::move(interfaceName), AddressFamily::kIPv6, std::move(address), up};
}

}  // namespace doridoraz
