#pragma once

#include <memory>

namespace doridoraz {

// What rooms need of the device manager: the earpiece or the loudspeaker when they connect, and the microphone and
// camera permission checks. The device manager implements it and is what the library uses unless a test installs a
// fake with setAudioRouteAndPermissions. Any thread.
class AudioRouteAndPermissions {
 public:
  virtual ~AudioRouteAndPermissions() = default;

  // Loudspeaker (true) or earpiece (false), only while no headphones or Bluetooth output are in the route; the
  // route change is then reported to the current call or room.
  virtual void audioSpeakerIsOn(bool isSpeakerOn) = 0;
  // True only when the platform's authorisation status of the microphone (camera) is "authorised".
  virtual bool macPhonePermissionIsOK() const = 0;
  virtual bool cameraPermissionIsOK() const = 0;
};

// The process's device services: the device manager (NorvelDeviceManager::shareInstance()) unless others are
// installed; installing null puts the device manager back. Any thread.
std::shared_ptr<AudioRouteAndPermissions> audioRouteAndPermissions();
void setAudioRouteAndPermissions(std::shared_ptr<AudioRouteAndPermissions> services);

}  // namespace doridoraz
