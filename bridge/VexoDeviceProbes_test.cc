/*
 * Tests the device probes against the device simulation. They capture the engine log through a
 * platform hook and the platform log through stderr, set battery levels and support, and walk
 * through each permission status. Every test reads shared device state, so each one sets the
 * values it depends on before it calls a probe.
 */
#include "bridge/VexoDeviceProbes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/vexo_log.h"
#include "engine/vexo_platform.h"
#include "platform/device_simulation.h"

namespace doridoraz {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

TEST(VexoDeviceProbesTest, NetworkTypeIsErrorWhileNoManagerAnswers) {
  // No manager exists in these tests, so the network type falls back to "error".
  EXPECT_EQ("error", vexoGetNetworkType());
  EXPECT_EQ(0, vexoGetNetworkTypeInt());
}

TEST(VexoDeviceProbesTest, SignalStrengthIsLoggedAndZeroWithoutAReading) {
  std::vector<std::string> lines;
  // Collects every engine log line through the platform hook. The callback flag must be on, and
  // the console log is switched off.
  VexoPlatform::update([&](VexoPlatformHooks& hooks) {
    hooks.on_vexo_log_callback = [&](uint32_t, const std::string& line) { lines.push_back(line); };
  });
  vexo_set_logcallback_available(true);
  VexoSetConsoleLogSwitch(false);
  EXPECT_EQ(0, vexoGetSignalStrength());
  DeviceSimulation::shared().setSignalStrength(-87);
  EXPECT_EQ(-87, vexoGetSignalStrength());
  // Installing empty hooks stops collecting before the lines are checked, so no later log line can
  // get into the list.
  VexoPlatform::install({});
  ASSERT_EQ(2u, lines.size());
  // The level prefix in the logged line shows the probe logs at error level.
  EXPECT_NE(std::string::npos, lines[0].find("ERROR: [VEXO] vexoGetSignalStrength 0\n"));
  EXPECT_NE(std::string::npos, lines[1].find("vexoGetSignalStrength -87\n"));
}

TEST(VexoDeviceProbesTest, BatteryIsRoundedPercentAndSwitchesMonitoringOn) {
  DeviceSimulation& device = DeviceSimulation::shared();
  // Monitoring must start off, so the first case proves the probe itself switched it on.
  ASSERT_FALSE(device.isBatteryMonitoringEnabled());
  // The last case is the "no reading" level of -1.0, which scales to -100.
  const std::pair<float, int32_t> cases[] = {{0.85f, 85}, {1.0f, 100},  {0.0f, 0},
                                             {0.005f, 1}, {0.994f, 99}, {-1.0f, -100}};
  for (const auto& [level, percent] : cases) {
    SCOPED_TRACE(level);
    device.setBatteryLevel(level);
    EXPECT_EQ(percent, getVexoCurrentBattery());
    EXPECT_TRUE(device.isBatteryMonitoringEnabled());
  }
}

TEST(VexoDeviceProbesTest, BatteryIsZeroWhenMonitoringCannotBeSwitchedOn) {
  DeviceSimulation& device = DeviceSimulation::shared();
  device.setBatteryLevel(0.5f);
  // With monitoring unsupported, the probe answers 0 even though a level of 0.5 is set. Once it is
  // supported again, the same level gives 50.
  device.setBatteryMonitoringSupported(false);
  EXPECT_EQ(0, getVexoCurrentBattery());
  device.setBatteryMonitoringSupported(true);
  EXPECT_EQ(50, getVexoCurrentBattery());
}

TEST(VexoDeviceProbesTest, OnlyGrantedPermissionsCountAndTheStatusIsLogged) {
  const std::pair<AuthorizationStatus, bool> cases[] = {{AuthorizationStatus::kNotDetermined, false},
                                                        {AuthorizationStatus::kRestricted, false},
                                                        {AuthorizationStatus::kDenied, false},
                                                        {AuthorizationStatus::kAuthorized, true}};
  DeviceSimulation& device = DeviceSimulation::shared();
  for (const auto& [status, granted] : cases) {
    // The expected log text uses the status's raw integer value, since the probe logs the status
    // as a number.
    const std::string raw = std::to_string(static_cast<int>(status));
    SCOPED_TRACE(raw);
    device.setCameraAuthorizationStatus(status);
    // The microphone is kept granted here so that its log line can be checked against a fixed
    // value while the camera status varies.
    device.setMicrophoneAuthorizationStatus(AuthorizationStatus::kAuthorized);
    CaptureStderr();
    EXPECT_EQ(granted, getCameraAuthorization());
    EXPECT_TRUE(getMicrophoneAuthorization());
    const std::string logged = GetCapturedStderr();
    EXPECT_NE(std::string::npos, logged.find("Camera authStatus:[" + raw + "]\n")) << logged;
    EXPECT_NE(std::string::npos, logged.find("Microphone authStatus:[3]\n")) << logged;

    // In a second pass the microphone takes the same status as the camera. Its captured log is
    // drained and discarded.
    device.setMicrophoneAuthorizationStatus(status);
    CaptureStderr();
    EXPECT_EQ(granted, getMicrophoneAuthorization());
    GetCapturedStderr();
  }
}

}  // namespace
}  // namespace doridoraz
