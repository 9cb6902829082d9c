// The device manager's audio route: the loudspeaker or the earpiece, headphones and Bluetooth in the route, the
// report of the route value to the current call or room, route changes from the platform, and the permissions.

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/VEXOEngineKit.h"
#include "calls/AudioRoom.h"
#include "calls/Call.h"
#include "calls/ConversationHost.h"
#include "calls/NorvelDeviceManager.h"
#include "calls/Room.h"
#include "calls/VideoRoom.h"
#include "platform/audio_session.h"
#include "platform/device_simulation.h"
#include "platform/dispatch.h"
#include "signaling/NVLogger.h"

namespace doridoraz {

namespace {

// Route values.
constexpr int64_t kPlayModeHeadset = 0;
constexpr int64_t kPlayModeEarpiece = 2;
constexpr int64_t kPlayModeSpeaker = 3;

// Kinds of conversation of the façade.
constexpr int64_t kChatVoiceCall = 0;
constexpr int64_t kChatAudioRoom = 1;
constexpr int64_t kChatVideoCall = 2;
constexpr int64_t kChatVideoRoom = 3;

bool routeHasOutput(const AudioSession& session, std::initializer_list<const char*> portTypes) {
  const std::vector<std::string> outputs = session.currentRouteOutputs();
  return std::any_of(outputs.begin(), outputs.end(), [&](const std::string& output) {
    return std::any_of(portTypes.begin(), portTypes.end(), [&](const char* type) { return output == type; });
  });
}

VEXOEngineKit* engineKit() {
  auto host = conversationHost();
  return host ? host->vexoEngineKit() : nullptr;
}

void reportToCall(int64_t sessionMode) {
  auto host = conversationHost();
  std::shared_ptr<Call> call = host ? host->call() : nullptr;
  if (!call) {
    return;
  }
  call->setCallPlayMode(sessionMode);
  std::shared_ptr<CallDelegate> delegate = call->delegate();
  if (delegate && delegate->onPlayModeChanged_withMode) {
    nvLog(kLogInfo, std::string(call->className()) + "，音频路由变更");
    delegate->onPlayModeChanged_withMode(call, call->callPlayMode());
  }
}

// The room of chatType takes the route as its action state 1, which its action handler reports to its delegate.
void reportToRoom(int64_t chatType, int64_t sessionMode) {
  auto host = conversationHost();
  if (!host) {
    return;
  }
  const bool audio = chatType == kChatAudioRoom;
  std::shared_ptr<Room> room = audio ? std::shared_ptr<Room>(host->audioRoom()) : host->videoRoom();
  if (!room) {
    return;
  }
  room->setRoomActionState(Room::kActionPlayModeChanged);
  room->setMultiAudioPlayMode(sessionMode);
  nvLog(kLogInfo, audio ? "AudioRoom，音频路由变更" : "VideoRoom，音频路由变更");
  room->handleRoomActionStateWithErrorCode_errorMessage_withParticipant(0, "", std::nullopt);
}

}  // namespace

void NorvelDeviceManager::audioSpeakerIsOn(bool on) {
  if (isHeadPhoneEnable() || isBlueToothEnable()) {
    return;
  }
  // The engine kit's answer is not needed: the route value and its report follow the wish either way.
  if (VEXOEngineKit* kit = engineKit()) {
    (void)kit->setEnableSpeakerphone(on);
  }
  if (on) {
    nvLog(kLogInfo, "扬声器播放声音");
    setSessionMode(kPlayModeSpeaker);
  } else {
    nvLog(kLogInfo, "听筒播放声音");
    setSessionMode(kPlayModeEarpiece);
  }
  deviceRouteChange();
}

bool NorvelDeviceManager::isAudioSpeakerOn() const {
  VEXOEngineKit* kit = engineKit();
  return kit != nullptr && kit->isSpeakerphoneEnabled();
}

void NorvelDeviceManager::deviceRouteChange() {
  mainQueue().async([weak = weak_from_this()] {
    auto self = weak.lock();
    auto host = conversationHost();
    if (!self || !host) {
      return;
    }
    // Read now, not when asked: two quick changes both report the later value.
    const int64_t mode = self->sessionMode();
    switch (const int64_t chatType = host->chatType()) {
      case kChatVoiceCall:
      case kChatVideoCall:
        reportToCall(mode);
        return;
      case kChatAudioRoom:
      case kChatVideoRoom:
        reportToRoom(chatType, mode);
        return;
      default:
        return;
    }
  });
}

bool NorvelDeviceManager::isHeadPhoneEnable() const { return routeHasOutput(audioSession_, {kAudioPortHeadphones}); }

bool NorvelDeviceManager::isBlueToothEnable() const {
  return routeHasOutput(audioSession_, {kAudioPortBluetoothA2DP, kAudioPortBluetoothLE, kAudioPortBluetoothHFP});
}

bool NorvelDeviceManager::macPhonePermissionIsOK() const {
  return device_.microphoneAuthorizationStatus() == AuthorizationStatus::kAuthorized;
}

bool NorvelDeviceManager::cameraPermissionIsOK() const {
  return device_.cameraAuthorizationStatus() == AuthorizationStatus::kAuthorized;
}

void NorvelDeviceManager::routeChange(const AudioRouteChangeNotification& notification) {
  if (notification.reason == kAudioRouteChangeReasonNewDeviceAvailable) {
    // Whatever the new device is (headphones or Bluetooth), the route value says "headset".
    nvLog(kLogInfo, "耳机播放声音");
    setSessionMode(kPlayModeHeadset);
    deviceRouteChange();
  } else if (notification.reason == kAudioRouteChangeReasonOldDeviceUnavailable) {
    audioSpeakerIsOn(false);
  }
}

}  // namespace doridoraz
