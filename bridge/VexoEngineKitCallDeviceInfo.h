#pragma once

#include <string>

namespace doridoraz {

// One callee device of a device call (callDevices_devices_exten, cancelCallDevices_devices_exten). A plain value.
struct VexoEngineKitCallDeviceInfo {
  std::string deviceId;
  std::string appkey;
};

}  // namespace doridoraz
