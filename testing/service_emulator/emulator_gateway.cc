/*
 * Adapts the local gateway double to the EmulatorGateway interface and supplies a factory that
 * starts one when called.
 */
#include "testing/service_emulator/emulator_gateway.h"

#include <utility>

#include "testing/local_gateway.h"

namespace doridoraz {

namespace {

// Owns the started LocalGateway, so the gateway runs as long as this wrapper lives.
class LocalEmulatorGateway final : public EmulatorGateway {
 public:
  explicit LocalEmulatorGateway(std::unique_ptr<LocalGateway> gateway) : gateway_(std::move(gateway)) {}

  std::string baseUrl() const override { return gateway_->baseUrl(); }
  EmulatorGatewayCredentials credentials() const override {
    const LocalGatewayOptions& options = gateway_->options();
    // Credentials are copied from the options the gateway was started with.
    return {options.appKey, options.appSecret, options.aesKey, options.aesIv};
  }

 private:
  const std::unique_ptr<LocalGateway> gateway_;
};

}  // namespace

std::function<Expected<std::unique_ptr<EmulatorGateway>>()> localGatewayForEmulator(
    LocalGatewayOptions options, std::function<void(LocalGateway&)> started) {
  // Nothing starts until the returned function runs; each call starts a new gateway from the
  // captured options.
  return [options = std::move(options), tell = std::move(started)]() -> Expected<std::unique_ptr<EmulatorGateway>> {
    auto gateway = LocalGateway::start(options);
    if (!gateway.ok()) {
      // A failed start is returned as its Result, and started is not told.
      return gateway.result();
    }
    if (tell) {
      tell(**gateway);
    }
    return std::unique_ptr<EmulatorGateway>(std::make_unique<LocalEmulatorGateway>(std::move(gateway).value()));
  };
}

}  // namespace doridoraz
