#pragma once

#include <memory>
#include <utility>

#include "platform/capture_device.h"
#include "platform/result.h"

namespace doridoraz {

class DeviceSimulation;

// An input that would feed one camera's pictures to a capture session. Made only for a connected camera while the
// camera permission is granted, as on the platform. Immutable once made; shared by the sessions and their owner.
class CaptureDeviceInput {
 public:
  // An input of device. Fails (code -1, with a text saying why) when the camera permission of devicePermissions is
  // not authorised, or when cameras holds no camera of device's id. Any thread.
  static Expected<std::shared_ptr<CaptureDeviceInput>> create(const CaptureDevice& device,
                                                              const CaptureDevices& cameras,
                                                              const DeviceSimulation& devicePermissions);
  // The same with the process's cameras and device simulation.
  static Expected<std::shared_ptr<CaptureDeviceInput>> create(const CaptureDevice& device);

  const CaptureDevice& device() const { return device_; }

 private:
  explicit CaptureDeviceInput(CaptureDevice device) : device_(std::move(device)) {}

  const CaptureDevice device_;
};

}  // namespace doridoraz
