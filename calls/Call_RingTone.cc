// A call's ring tone with its audio session, the alerting and ringing time-outs, the permission check and the
// background audio session.

#include <utility>

#include "calls/Call.h"
#include "calls/NorvelDeviceManager.h"
#include "calls/pending_call_hold.h"
#include "platform/audio_player.h"
#include "platform/audio_session.h"
#include "platform/dispatch.h"

namespace doridoraz {

namespace {

// The player loops until stopped.
constexpr int32_t kLoopForever = -1;
// Lowered before it stops, so that the stop does not click.
constexpr float kStopVolume = 0.1f;

constexpr int64_t kAlertingTimeoutCode = 2000103;
constexpr char kAlertingTimeoutText[] = "振铃超时";
constexpr int64_t kRingingTimeoutCode = 2000108;
constexpr char kRingingTimeoutText[] = "呼叫超时，请稍后重拨!";
constexpr int64_t kNoMicrophoneCode = 2000130;
constexpr char kNoMicrophone[] = "麦克风无权限，通话中断！";
constexpr int64_t kNoCameraCode = 2000131;
constexpr char kNoCamera[] = "相机无权限，通话中断！";

}  // namespace

// --- Ring tone.

std::string Call::ringToneData() const {
  std::lock_guard<std::mutex> lock(mu_);
  return ringToneData_;
}

void Call::setRingToneData(std::string ringToneData) {
  std::lock_guard<std::mutex> lock(mu_);
  ringToneData_ = std::move(ringToneData);
}

std::shared_ptr<AudioPlayer> Call::alertingPlayer() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!alertingPlayer_ && !ringToneData_.empty()) {
    // Bytes that do not decode give no player: the call goes on without a tone.
    Expected<std::unique_ptr<AudioPlayer>> made = AudioPlayer::create(ringToneData_);
    if (made.ok()) {
      alertingPlayer_ = std::move(*made);
      alertingPlayer_->setNumberOfLoops(kLoopForever);
      alertingPlayer_->setVolume(1.0f);
      (void)alertingPlayer_->prepareToPlay();
    }
  }
  return alertingPlayer_;
}

void Call::startPlay() {
  bool received;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (fields_.callType != kCallTypeInternet || ringToneData_.empty()) {
      return;
    }
    received = fields_.isReceived;
  }
  // An incoming call rings on the loudspeaker unless something else is plugged in.
  const AudioCategoryOptions options = kAudioCategoryOptionMixWithOthers | kAudioCategoryOptionAllowBluetooth |
                                       (received ? kAudioCategoryOptionDefaultToSpeaker : 0);
  AudioSession::shared().setCategory_withOptions(kAudioCategoryPlayAndRecord, options);
  if (std::shared_ptr<AudioPlayer> player = alertingPlayer()) {
    (void)player->play();
  }
}

void Call::stopPlay() {
  std::shared_ptr<AudioPlayer> player;
  {
    std::lock_guard<std::mutex> lock(mu_);
    player = std::move(alertingPlayer_);
  }
  if (player) {
    player->setVolume(kStopVolume);
    player->stop();
  }
  mainQueue().async([weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      releasePendingHolds(takePendingHolds(self->mu_, self->armedTimeouts_));  // self keeps the call alive meanwhile
    }
  });
}

void Call::appDidEnterBackground() { handleAudioSession(); }

void Call::handleAudioSession() {
  const AudioCategoryOptions options =
      kAudioCategoryOptionMixWithOthers | kAudioCategoryOptionDuckOthers | kAudioCategoryOptionAllowBluetooth |
      (NorvelDeviceManager::shareInstance()->isAudioSpeakerOn() ? kAudioCategoryOptionDefaultToSpeaker : 0);
  AudioSession::shared().setCategory_withOptions(kAudioCategoryPlayAndRecord, options);
}

// --- Time-outs.

void Call::armTimeout(TimeoutKind kind, Duration delay) {
  // On the main queue, where stopPlay cancels. A cancellation is always posted, so one that stopPlay asks for while
  // the arming block runs (a host that starts the call from onReceivingAudioCall) comes after the arming and
  // cancels it.
  if (!isMainThread()) {
    mainQueue().async([self = shared_from_this(), kind, delay] { self->armTimeout(kind, delay); });
    return;
  }
  auto hold = std::make_shared<PendingCallHold>(shared_from_this());
  {
    std::lock_guard<std::mutex> lock(mu_);
    keepPendingHold(armedTimeouts_, hold);
  }
  // A cancelled time-out finds its hold empty.
  mainQueue().asyncAfter(delay, [hold, kind] {
    if (std::shared_ptr<Call> self = hold->take()) {
      self->runTimeout(kind);
    }
  });
}

void Call::runTimeout(TimeoutKind kind) {
  if (kind == TimeoutKind::kAlerting) {
    alertingTimeoutAction();
  } else {
    ringingTimeoutAction();
  }
}

void Call::alertingTimeoutAction() {
  if (isCallDestroyed()) {
    return;
  }
  stop();
  destroyCallWithErrorCode_errorMessage(kAlertingTimeoutCode, kAlertingTimeoutText);
}

void Call::ringingTimeoutAction() {
  if (isCallDestroyed()) {
    return;
  }
  stop();
  destroyCallWithErrorCode_errorMessage(kRingingTimeoutCode, kRingingTimeoutText);
}

// --- Permission check.

void Call::permissionHandler() {
  auto hold = std::make_shared<PendingCallHold>(shared_from_this());
  {
    std::lock_guard<std::mutex> lock(mu_);
    keepPendingHold(permissionChecks_, hold);
  }
  mainQueue().asyncAfter(kPermissionCheckDelay, [hold] {
    if (std::shared_ptr<Call> self = hold->take()) {
      self->checkPermissions();
    }
  });
}

void Call::checkPermissions() {
  if (isCallDestroyed()) {
    return;
  }
  const std::shared_ptr<NorvelDeviceManager> device = NorvelDeviceManager::shareInstance();
  const bool microphone = device->macPhonePermissionIsOK();
  setMacPhonePermissionIsOK(microphone);
  if (!microphone) {
    destroyCallWithErrorCode_errorMessage(kNoMicrophoneCode, kNoMicrophone);
  }
  if (!isVideoCall()) {
    return;
  }
  const bool camera = device->cameraPermissionIsOK();
  setCameraPermissionIsOK(camera);
  if (!camera) {
    // After a missing microphone this changes nothing: the host has heard 2000130.
    destroyCallWithErrorCode_errorMessage(kNoCameraCode, kNoCamera);
  }
}

}  // namespace doridoraz
