#pragma once

#include <mutex>

#include "storage/BLBHostProbes.h"

namespace doridoraz {

// Test support: host probes that answer what the test sets (set the answers before the probes are used). Any
// thread; what the probes were asked is guarded by mu_.
class FakeHostProbes final : public BLBHostProbes {
 public:
  std::optional<int64_t> freeBytes = int64_t{1} << 40;
  std::optional<BLBProxyEntry> proxy;
  std::optional<bool> reachable = true;
  std::optional<std::string> carrier;
  std::string home = "/home/app";
  std::string system = "iOS";
  std::string version = "12.4";
  std::string locale = "en_US";

  std::optional<int64_t> freeBytesOfHomeFileSystem() override { return freeBytes; }
  std::optional<BLBProxyEntry> firstProxyForUrl(const std::string& url) override {
    std::lock_guard<std::mutex> lock(mu_);
    lastProxyUrl_ = url;
    return proxy;
  }
  std::optional<bool> isHostReachableViaWiFiOrCellular(const std::string& host) override {
    std::lock_guard<std::mutex> lock(mu_);
    lastReachabilityHost_ = host;
    return reachable;
  }
  std::optional<std::string> carrierName() override { return carrier; }
  std::string homeDirectory() override { return home; }
  std::string systemName() override { return system; }
  std::string systemVersion() override { return version; }
  std::string localeIdentifier() override { return locale; }

  std::string lastProxyUrl() const {
    std::lock_guard<std::mutex> lock(mu_);
    return lastProxyUrl_;
  }
  std::string lastReachabilityHost() const {
    std::lock_guard<std::mutex> lock(mu_);
    return lastReachabilityHost_;
  }

 private:
  mutable std::mutex mu_;
  // Guarded by mu_: several requests probe at once.
  std::string lastProxyUrl_;
  std::string lastReachabilityHost_;
};

// Test support: keeps address literals as they are, as a dual-stack network does, whatever this machine's network
// is; nothing for an empty text. Any thread.
class DualStackAddressAdapter final : public BLBIpv4AddressAdapter {
 public:
  std::optional<std::string> handleIpv4Address(const std::string& address) override {
    return address.empty() ? std::nullopt : std::optional<std::string>(address);
  }
};

}  // namespace doridoraz
