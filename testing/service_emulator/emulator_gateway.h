#pragma once

#include <functional>
#include <memory>

#include "platform/result.h"
#include "testing/local_gateway.h"
#include "testing/service_emulator/service_emulator.h"

namespace doridoraz {

// The maker of the monitoring gateway double (testing/local_gateway.h, by default with its default credentials) for
// ServiceEmulatorOptions::makeGateway. started, when given, is told of the gateway once it runs, for a test that
// reads what it received; the gateway lives as long as the emulator.
std::function<Expected<std::unique_ptr<EmulatorGateway>>()> localGatewayForEmulator(
    LocalGatewayOptions options = {}, std::function<void(LocalGateway&)> started = {});

}  // namespace doridoraz
