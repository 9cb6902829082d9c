#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "signaling/ServiceDeviceFacts.h"

namespace doridoraz {

// Device facts for tests, with plausible values that a test may change. Any thread, guarded by mu_.
class FakeServiceDeviceFacts final : public ServiceDeviceFacts {
 public:
  struct Facts {
    std::string idfv = "5C0FFEE0-1D2E-4F3A-8B9C-0D1E2F3A4B5C";
    std::string ipv4 = "192.168.1.20";
    std::string ipv6 = "fe80::1";
    std::string brand = "Apple";
    std::string model = "iPhone 13";
    std::string systemVersion = "iOS 16.4";
  };

  // Makes one and installs it as the process's device facts.
  static std::shared_ptr<FakeServiceDeviceFacts> install() {
    auto facts = std::make_shared<FakeServiceDeviceFacts>();
    setServiceDeviceFacts(facts);
    return facts;
  }

  void set(Facts facts) {
    std::lock_guard<std::mutex> lock(mu_);
    facts_ = std::move(facts);
  }

  std::string getIDFV() override { return read().idfv; }
  std::string getIPAddress(bool preferIPv4) override { return preferIPv4 ? read().ipv4 : read().ipv6; }
  std::string getTheTerminalBrandName() override { return read().brand; }
  std::string getTheTerminalModelType() override { return read().model; }
  std::string getTheTerminalSystemVersion() override { return read().systemVersion; }

 private:
  Facts read() const {
    std::lock_guard<std::mutex> lock(mu_);
    return facts_;
  }

  mutable std::mutex mu_;
  // Guarded by mu_.
  Facts facts_;
};

}  // namespace doridoraz
