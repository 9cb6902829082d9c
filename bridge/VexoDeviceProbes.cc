/*
 * Answers the engine's device questions from the shared device simulation. The network type text
 * comes from the manager relay. Signal strength and permission statuses are logged as they are
 * read. The battery probe switches monitoring on itself before it reads the level.
 */
#include "bridge/VexoDeviceProbes.h"

#include <cmath>

#include "bridge/VexoManagerRelay.h"
#include "engine/vexo_log.h"
#include "platform/device_simulation.h"
#include "platform/platform_log.h"

namespace doridoraz {

std::string vexoGetNetworkType() { return VexoManagerGetNetworkType(); }

int32_t vexoGetNetworkTypeInt() { return 0; }

int32_t vexoGetSignalStrength() {
  // A device with no signal reading gives 0, which cannot be told apart from a real 0.
  const int32_t strength = DeviceSimulation::shared().signalStrength().value_or(0);
  vexoLog(kVlogError, "vexoGetSignalStrength %d", strength);
  return strength;
}

int32_t getVexoCurrentBattery() {
  DeviceSimulation& device = DeviceSimulation::shared();
  // The first check switches monitoring on if it is off. The second catches devices where
  // switching it on had no effect, and those answer 0.
  if (!device.isBatteryMonitoringEnabled()) {
    device.setBatteryMonitoringEnabled(true);
  }
  if (!device.isBatteryMonitoringEnabled()) {
    return 0;
  }
  device.setBatteryMonitoringEnabled(true);
  // A level of -1.0 (no reading) gives -100.
  return static_cast<int32_t>(std::lround(device.batteryLevel() * 100.0f));
}

bool getCameraAuthorization() {
  const AuthorizationStatus status = DeviceSimulation::shared().cameraAuthorizationStatus();
  platformLog("Camera authStatus:[%ld]", static_cast<long>(status));
  return status == AuthorizationStatus::kAuthorized;
}

bool getMicrophoneAuthorization() {
  const AuthorizationStatus status = DeviceSimulation::shared().microphoneAuthorizationStatus();
  platformLog("Microphone authStatus:[%ld]", static_cast<long>(status));
  return status == AuthorizationStatus::kAuthorized;
}

}  // namespace doridoraz
