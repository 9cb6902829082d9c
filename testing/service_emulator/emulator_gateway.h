#pragma once

#include <functional>
#include <memory>

#include "platform/result.h"
#include "testing/service_emulator/service_emulator.h"

namespace doridoraz {

// The maker of the monitoring gateway double (testing/local_gateway.h, with its default credentials) for
// ServiceEmulatorOptions::makeGateway.
std::function<Expected<std::unique_ptr<EmulatorGateway>>()> localGatewayForEmulator();

}  // namespace doridoraz
