/*
 * Fills the engine's platform hook table with the bridge's functions in a single update. The
 * compressor, device probes, network type and media engine creator are overwritten on every call.
 * The analytics relays and the log callback are set only where the slot is empty, so a hook
 * installed earlier, such as a test's, is kept.
 */
#include "bridge/VexoEngineHooks.h"

#include "bridge/CVexoMediaEngineCreator.h"
#include "bridge/MFZLibUtils.h"
#include "bridge/VexoDeviceProbes.h"
#include "bridge/VexoManagerRelay.h"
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
    // The lambda makes a new creator for each engine it is asked to create.
    hooks.VexoMediaEngineCreate = [] { return CVexoMediaEngineCreator().VexoMediaEngineCreate(); };
    // The analytics relay and the log callback, unless others (tests) installed their own.
    if (!hooks.VexoSendQeData) {
      hooks.VexoSendQeData = VexoSendQeData;
    }
    if (!hooks.sendVexoAPIQEData) {
      hooks.sendVexoAPIQEData = sendVexoAPIQEData;
    }
    if (!hooks.sendVexoHuboQEData) {
      hooks.sendVexoHuboQEData = sendVexoHuboQEData;
    }
    if (!hooks.uploadVexoQLog) {
      hooks.uploadVexoQLog = uploadVexoQLog;
    }
    if (!hooks.on_vexo_log_callback) {
      hooks.on_vexo_log_callback = on_vexo_log_callback;
    }
  });
}

}  // namespace doridoraz
