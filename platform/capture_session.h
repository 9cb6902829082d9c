#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/capture_device_input.h"

namespace doridoraz {

// Quality presets of a capture session, named as the platform names them.
inline constexpr const char* kCaptureSessionPresetHigh = "High";
inline constexpr const char* kCaptureSessionPresetMedium = "Medium";
inline constexpr const char* kCaptureSessionPresetLow = "Low";

// A capture session stand-in: the camera inputs it reads and whether it runs. Like a phone without multi-camera
// capture, it reads one camera at a time. Nothing is captured. Shared by its owner and its preview layers.
// Any thread, guarded by mu_.
class CaptureSession {
 public:
  CaptureSession() = default;
  CaptureSession(const CaptureSession&) = delete;
  CaptureSession& operator=(const CaptureSession&) = delete;

  // True for the three presets above.
  bool canSetSessionPreset(const std::string& preset) const;
  // kCaptureSessionPresetHigh until set.
  std::string sessionPreset() const;
  // Sets preset when canSetSessionPreset allows it; nothing otherwise.
  void setSessionPreset(const std::string& preset);

  // False for a null input, one already in the session, or while the session holds an input already.
  bool canAddInput(const std::shared_ptr<CaptureDeviceInput>& input) const;
  // Adds input when canAddInput allows it; nothing otherwise.
  void addInput(const std::shared_ptr<CaptureDeviceInput>& input);
  // Removes input; nothing for a null input or one not in the session.
  void removeInput(const std::shared_ptr<CaptureDeviceInput>& input);
  std::vector<std::shared_ptr<CaptureDeviceInput>> inputs() const;

  void startRunning();
  void stopRunning();
  bool isRunning() const;

 private:
  bool canAddInputLocked(const std::shared_ptr<CaptureDeviceInput>& input) const;

  mutable std::mutex mu_;
  // Guarded by mu_.
  std::string preset_ = kCaptureSessionPresetHigh;
  std::vector<std::shared_ptr<CaptureDeviceInput>> inputs_;
  bool running_ = false;
};

}  // namespace doridoraz
