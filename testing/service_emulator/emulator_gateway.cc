#include "testing/service_emulator/emulator_gateway.h"

#include <utility>

#include "testing/local_gateway.h"

namespace doridoraz {

namespace {

class LocalEmulatorGateway final : public EmulatorGateway {
 public:
  explicit LocalEmulatorGateway(std::unique_ptr<LocalGateway> gateway) : gateway_(std::move(gateway)) {}

  std::string baseUrl() const override { return gateway_->baseUrl(); }
  EmulatorGatewayCredentials credentials() const override {
    const LocalGatewayOptions& options = gateway_->options();
    return {options.appKey, options.appSecret, options.aesKey, options.aesIv};
  }

 private:
  const std::unique_ptr<LocalGateway> gateway_;
};

}  // namespace

std::function<Expected<std::unique_ptr<EmulatorGateway>>()> localGatewayForEmulator() {
  return []() -> Expected<std::unique_ptr<EmulatorGateway>> {
    auto started = LocalGateway::start();
    if (!started.ok()) {
      return started.result();
    }
    return std::unique_ptr<EmulatorGateway>(std::make_unique<LocalEmulatorGateway>(std::move(started).value()));
  };
}

}  // namespace doridoraz
