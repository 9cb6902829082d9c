#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace doridoraz {

// Where a camera sits on the device, numbered as the platform numbers it.
enum class CaptureDevicePosition : int64_t {
  kUnspecified = 0,
  kBack = 1,
  kFront = 2,
};

// Kinds of built-in camera, named as the platform names them.
inline constexpr const char* kCaptureDeviceTypeBuiltInWideAngleCamera = "BuiltInWideAngleCamera";
inline constexpr const char* kCaptureDeviceTypeBuiltInTelephotoCamera = "BuiltInTelephotoCamera";
inline constexpr const char* kCaptureDeviceTypeBuiltInDuoCamera = "BuiltInDuoCamera";

// One camera of the device. A value; uniqueID tells cameras apart.
struct CaptureDevice {
  std::string uniqueID;
  std::string localizedName;
  std::string deviceType;  // one of the kCaptureDeviceType names
  CaptureDevicePosition position = CaptureDevicePosition::kUnspecified;

  bool operator==(const CaptureDevice&) const = default;
};

// The device's cameras, simulated. A phone's pair by default: a back and a front wide-angle camera. Tests and the
// example host replace the list (a machine without a camera, a camera unplugged); nothing is ever captured.
// One object per process; any thread, guarded by mu_.
class CaptureDevices {
 public:
  static CaptureDevices& shared();

  CaptureDevices();
  CaptureDevices(const CaptureDevices&) = delete;
  CaptureDevices& operator=(const CaptureDevices&) = delete;

  // Every camera, in the order the system lists them.
  std::vector<CaptureDevice> devices() const;
  void setDevices(std::vector<CaptureDevice> devices);
  // Whether a camera of that id is in the list.
  bool isConnected(const std::string& uniqueID) const;

  // What a discovery session finds: the cameras of one of deviceTypes at position, grouped in the order of
  // deviceTypes and, within a type, in list order. kUnspecified matches every position.
  std::vector<CaptureDevice> discoverDevices(const std::vector<std::string>& deviceTypes,
                                             CaptureDevicePosition position) const;

 private:
  mutable std::mutex mu_;
  // Guarded by mu_.
  std::vector<CaptureDevice> devices_;
};

}  // namespace doridoraz
