#pragma once

#include <cstdint>
#include <string>

namespace doridoraz {

// The questions the engine asks the platform, answered from the device. Any thread; no state of their own.

// The network type text for engine messages, as the manager's engine kit answers it; "error" while no manager
// exists to answer.
std::string vexoGetNetworkType();
// Always 0.
int32_t vexoGetNetworkTypeInt();
// The radio's signal strength, 0 when the device reports none; writes the engine log line
// "vexoGetSignalStrength %d".
int32_t vexoGetSignalStrength();
// The battery charge in percent, rounded (halves away from zero); -100 when the device has no reading; 0 when
// battery monitoring cannot be switched on. Switches battery monitoring on and leaves it on.
int32_t getVexoCurrentBattery();
// True only when the camera permission is granted; never asks the user. Writes the platform log line
// "Camera authStatus:[%ld]" with the status.
bool getCameraAuthorization();
// The same for the microphone ("Microphone authStatus:[%ld]").
bool getMicrophoneAuthorization();

}  // namespace doridoraz
