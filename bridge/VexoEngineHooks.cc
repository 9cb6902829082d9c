#include "bridge/VexoEngineHooks.h"

#include "bridge/MFZLibUtils.h"
#include "bridge/VexoDeviceProbes.h"
#include "engine/vexo_platform.h"

namespace doridoraz {

void installVexoEngineHooks() {
  VexoPlatform::update([](VexoPlatformHooks& hooks) {
    hooks.dataUseZLibCompressWithDataCpp = dataUseZLibCompressWithDataCpp;
    hooks.vexoGetNetworkType = vexoGetNetworkType;
    hooks.vexoGetNetworkTypeInt = vexoGetNetworkTypeInt;
    hooks.vexoGetSignalStrength = vexoGetSignalStrength;
    hooks.getVexoCurrentBattery = getVexoCurrentBattery;
    hooks.getCameraAuthorization = getCameraAuthorization;
    hooks.getMicrophoneAuthorization = getMicrophoneAuthorization;
  });
}

}  // namespace doridoraz
