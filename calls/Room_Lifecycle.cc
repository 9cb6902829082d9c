// The life both room kinds share: start, the work of each state, the one teardown and the permission check.

#include <chrono>
#include <string>

#include "calls/AudioRouteAndPermissions.h"
#include "calls/ConversationHost.h"
#include "calls/Room.h"
#include "calls/conversation_constants.h"
#include "platform/concurrent_queue.h"
#include "platform/dispatch.h"
#include "platform/user_defaults.h"
#include "signaling/NVLogger.h"
#include "signaling/RTCTool.h"

namespace doridoraz {

namespace {

using namespace std::chrono_literals;

constexpr int64_t kServiceAvailable = 2;
constexpr int64_t kServiceBusy = 3;
constexpr auto kPermissionCheckDelay = 3s;

}  // namespace

void Room::startRoom(const std::function<void()>& willStart) {
  // A room starts once, from state 0, while it is the current conversation: a second start would ask for a second
  // channel and a second watchdog, which ends whatever conversation runs when it fires.
  if (started_.exchange(true) || multiRoomState() != kStateNew || !isCurrentConversation(conversationGeneration_)) {
    nvLog(kLogWarn, std::string(kind().name) + "，房间已开始或已结束，不能再次开始！");
    return;
  }
  if (willStart) {
    willStart();
  }
  if (roomId().empty()) {
    setMultiRoomState(kStateDestroyed);
    nvLog(kLogWarn, kind().emptyRoomIdWarning);
    handleRoomState(kCodeEmptyRoomId, kTextEmptyRoomId);
    return;
  }
  auto startQueue = createConcurrentQueue(kind().startQueueLabel);
  startQueue->async([self = shared_from_this()] {
    // A stop that came first leaves nothing to set up: no watchdog, no media engine, no request.
    if (self->hasEnded()) {
      return;
    }
    if (auto host = conversationHost()) {
      host->startSturnInfoTimer();
      (void)host->initMediaEngine();
    }
    if (!self->hasEnded()) {
      self->startJoinChannel();
    }
  });
}

bool Room::beginJoinChannel() {
  if (hasEnded()) {
    return false;
  }
  nvLog(kLogDebug, kind().joinStartedLog);
  setMultiRoomState(kStateConnectingSignaling);
  handleRoomState(0, "");
  return true;
}

void Room::endRoom(int64_t code, const std::string& message) {
  setMultiRoomState(kStateDestroyed);
  handleRoomState(code, message);
}

void Room::handleRoomState(int64_t code, const std::string& message) {
  const int64_t state = multiRoomState();
  switch (state) {
    case kStateNew:
    case kStateConnectingSignaling:
    case kStateMediaNegotiation:
      nvLog(kLogDebug, kind().stateLogs[state]);
      return;
    case kStateInConversation:
      connect();
      return;
    case kStateDestroyed:
      tearDown(code, message);
      return;
    default:
      return;
  }
}

void Room::connect() {
  nvLog(kLogDebug, kind().stateLogs[kStateInConversation]);
  onConnected();
  if (auto host = conversationHost()) {
    host->cancelSturnTimer();
  }
  mainQueue().async([self = shared_from_this()] {
    // The earpiece; the device manager leaves a headset or Bluetooth output alone.
    if (auto device = audioRouteAndPermissions()) {
      device->audioSpeakerIsOn(false);
    }
    self->sendRoomConnected();
  });
  permissionHandler();
}

void Room::tearDown(int64_t code, const std::string& message) {
  if (tornDown_.exchange(true)) {
    return;
  }
  onTearDown();
  nvLog(kLogDebug, kind().stateLogs[kStateDestroyed]);
  auto host = conversationHost();
  if (host) {
    host->setInternetQuality(-1);
  }
  UserDefaults& defaults = UserDefaults::standard();
  if (auto sessionId = defaults.stringForKey(kSessionIdKey)) {
    RTCTool::shareInstance().clearSendedSignalingsWithUuid(*sessionId);
  }
  defaults.removeObjectForKey(kSessionIdKey);
  if (host) {
    host->cancelSturnTimer();
  }
  mainQueue().async([self = shared_from_this(), code, message] { self->sendRoomStopped(code, message); });
  if (!host) {
    return;
  }
  host->setListVersion(0);
  if (host->rtcState() == kServiceBusy) {
    host->setRtcState(kServiceAvailable);
  }
  globalQueue().async([host, generation = conversationGeneration_] { host->deinitVexoSDK(generation); });
}

void Room::permissionHandler() {
  mainQueue().asyncAfter(kPermissionCheckDelay, [self = shared_from_this()] { self->checkPermissions(); });
}

void Room::checkPermissions() {
  // A room told to end meanwhile has nothing left to check.
  auto device = audioRouteAndPermissions();
  if (hasEnded() || !device) {
    return;
  }
  const bool microphone = device->macPhonePermissionIsOK();
  setMacPhonePermissionIsOK(microphone);
  bool camera = true;
  if (kind().checksCamera) {
    camera = device->cameraPermissionIsOK();
    setCameraPermissionIsOK(camera);
  }
  if (!microphone) {
    endRoom(kCodeNoMicrophonePermission, kTextNoMicrophonePermission);
  } else if (!camera) {
    endRoom(kCodeNoCameraPermission, kTextNoCameraPermission);
  }
}

}  // namespace doridoraz
