/*
 * Keeps the process's camera list behind one mutex. The list starts with a back and a front
 * camera, is replaced whole by setDevices, is copied out by devices(), and is searched by id or by
 * type and position.
 */
#include "platform/capture_device.h"

#include <algorithm>
#include <utility>

namespace doridoraz {

CaptureDevices& CaptureDevices::shared() {
  static CaptureDevices* const instance = new CaptureDevices();  // kept for the life of the process
  return *instance;
}

CaptureDevices::CaptureDevices()
    : devices_{
          {"camera.back.0", "Back Camera", kCaptureDeviceTypeBuiltInWideAngleCamera, CaptureDevicePosition::kBack},
          {"camera.front.0", "Front Camera", kCaptureDeviceTypeBuiltInWideAngleCamera, CaptureDevicePosition::kFront},
      } {}

std::vector<CaptureDevice> CaptureDevices::devices() const {
  std::lock_guard<std::mutex> lock(mu_);
  // Returns a copy, so callers read it after the lock is released.
  return devices_;
}

void CaptureDevices::setDevices(std::vector<CaptureDevice> devices) {
  std::lock_guard<std::mutex> lock(mu_);
  devices_ = std::move(devices);
}

bool CaptureDevices::isConnected(const std::string& uniqueID) const {
  std::lock_guard<std::mutex> lock(mu_);
  return std::any_of(devices_.begin(), devices_.end(),
                     [&](const CaptureDevice& device) { return device.uniqueID == uniqueID; });
}

std::vector<CaptureDevice> CaptureDevices::discoverDevices(const std::vector<std::string>& deviceTypes,
                                                           CaptureDevicePosition position) const {
  // Takes one snapshot, so the search runs unlocked and a setDevices made meanwhile does not
  // change what this call sees.
  const std::vector<CaptureDevice> listed = devices();
  std::vector<CaptureDevice> found;
  // Looping over types on the outside and cameras on the inside gives the grouping. For example,
  // types {Duo, WideAngle} over the list {back wide-angle, duo} yield the duo first, then the
  // wide-angle camera. A type named twice yields its cameras twice.
  for (const std::string& type : deviceTypes) {
    for (const CaptureDevice& device : listed) {
      if (device.deviceType == type &&
          (position == CaptureDevicePosition::kUnspecified || device.position == position)) {
        found.push_back(device);
      }
    }
  }
  return found;
}

}  // namespace doridoraz
