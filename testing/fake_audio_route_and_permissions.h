#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "calls/AudioRouteAndPermissions.h"

namespace doridoraz {

// Test support: the device manager's route and permission services as rooms see them. Records each route request
// ("audioSpeakerIsOn(0)") and answers the permissions a test sets (both granted until then). Any thread, guarded
// by mu_.
class FakeAudioRouteAndPermissions final : public AudioRouteAndPermissions {
 public:
  // Makes one and installs it as the process's device services.
  static std::shared_ptr<FakeAudioRouteAndPermissions> install() {
    auto fake = std::make_shared<FakeAudioRouteAndPermissions>();
    setAudioRouteAndPermissions(fake);
    return fake;
  }

  void audioSpeakerIsOn(bool isSpeakerOn) override {
    std::lock_guard<std::mutex> lock(mu_);
    requests_.push_back(isSpeakerOn ? "audioSpeakerIsOn(1)" : "audioSpeakerIsOn(0)");
  }
  bool macPhonePermissionIsOK() const override {
    std::lock_guard<std::mutex> lock(mu_);
    ++permissionChecks_;
    return microphone_;
  }
  bool cameraPermissionIsOK() const override {
    std::lock_guard<std::mutex> lock(mu_);
    ++permissionChecks_;
    return camera_;
  }

  void setMicrophone(bool granted) {
    std::lock_guard<std::mutex> lock(mu_);
    microphone_ = granted;
  }
  void setCamera(bool granted) {
    std::lock_guard<std::mutex> lock(mu_);
    camera_ = granted;
  }
  std::vector<std::string> requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }
  // How many permission reads have been made.
  int permissionChecks() const {
    std::lock_guard<std::mutex> lock(mu_);
    return permissionChecks_;
  }

 private:
  mutable std::mutex mu_;
  // Guarded by mu_.
  bool microphone_ = true;
  bool camera_ = true;
  std::vector<std::string> requests_;
  mutable int permissionChecks_ = 0;
};

}  // namespace doridoraz
