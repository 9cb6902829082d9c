/*
 * Makes camera inputs only after checking the camera permission in a DeviceSimulation and the
 * camera's presence in a CaptureDevices list. The one-argument form checks against the shared
 * objects of both.
 */
#include "platform/capture_device_input.h"

#include <utility>

#include "platform/device_simulation.h"

namespace doridoraz {

Expected<std::shared_ptr<CaptureDeviceInput>> CaptureDeviceInput::create(const CaptureDevice& device,
                                                                         const CaptureDevices& cameras,
                                                                         const DeviceSimulation& devicePermissions) {
  // Permission is checked first, so an unauthorised application gets that reason even for a camera
  // that is not connected.
  if (devicePermissions.cameraAuthorizationStatus() != AuthorizationStatus::kAuthorized) {
    return Result::failure(Result::kGeneric, "the application is not authorised to use the camera");
  }
  if (!cameras.isConnected(device.uniqueID)) {
    return Result::failure(Result::kGeneric, "the camera \"" + device.uniqueID + "\" is not connected");
  }
  // The constructor is private, so std::make_shared cannot reach it; plain new is used instead.
  return std::shared_ptr<CaptureDeviceInput>(new CaptureDeviceInput(device));
}

Expected<std::shared_ptr<CaptureDeviceInput>> CaptureDeviceInput::create(const CaptureDevice& device) {
  return create(device, CaptureDevices::shared(), DeviceSimulation::shared());
}

}  // namespace doridoraz
