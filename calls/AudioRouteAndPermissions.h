#pragma once

#include <memory>

namespace doridoraz {

// What rooms need of the device manager: the earpiece or the loudspeaker when they connect, and the microphone and
// camera permission checks. The device manager implements it and installs itself with setAudioRouteAndPermissions;
// tests install a fake. Any thread.
class AudioRouteAndPermissions {
 public:
  virtual ~AudioRouteAndPermissions() = default;

  // Loudspeaker (true) or earpiece (false), only while no headphones or Bluetooth output are in the route; the
  // route change is then reported to the current call or room.
  virtual void audioSpeakerIsOn(bool isSpeakerOn) = 0;
  // True only when the platform's authorisation status of the microphone (camera) is "authorised".
  virtual bool macPhonePermissionIsOK() = 0;
  virtual bool cameraPermissionIsOK() = 0;
};

// The installed device services; null until installed (rooms then leave the route alone and check no permission).
std::shared_ptr<AudioRouteAndPermissions> audioRouteAndPermissions();
void setAudioRouteAndPermissions(std::shared_ptr<AudioRouteAndPermissions> services);

}  // namespace doridoraz
