// The engine's media control: views, preview, mute, camera, speaker, captured frames and the mixed-video layout.

#include "engine/vexo_native_engine_impl.h"

#include <mutex>
#include <string>
#include <utility>

#include "engine/engine_clock.h"
#include "engine/log_redaction.h"
#include "engine/vexo_log.h"
#include "engine/vexo_media_engine.h"
#include "engine/vexo_message_mgr.h"
#include "engine/vexo_native_engine_event_handler.h"

namespace doridoraz {

namespace {

// The capture type that setAVCaptureCallbackSwitch acts on; any other type is ignored there.
constexpr int kCaptureTypeVideo = 0;
// A handed-off frame out of every so many is timed until it comes back.
constexpr int32_t kFramesPerTiming = 10;

}  // namespace

int32_t VexoNativeEngineImpl::setLocalView(void* view) {
  std::lock_guard<std::recursive_mutex> lock(opMu_);
  vexoLog(kVlogError, "VexoNativeEngineImpl::setLocalView %p", view);
  // withMedia runs the call only while a media engine is held and returns whether it did. Without
  // one the call is skipped, and this method and those like it still answer kOk.
  withMedia([&](VexoMediaEngine& engine) { engine.setLocalView(view); });
  return kOk;
}

int32_t VexoNativeEngineImpl::setRemoteView(void* view, const std::string& remoteUserId) {
  std::lock_guard<std::recursive_mutex> lock(opMu_);
  vexoLog(kVlogError, "VexoNativeEngineImpl::setRemoteView %p, userId %s", view, remoteUserId.c_str());
  withMedia([&](VexoMediaEngine& engine) { engine.setRemoteView(view, remoteUserId); });
  return kOk;
}

int32_t VexoNativeEngineImpl::setDisplayPixel(int width, int height) {
  std::lock_guard<std::recursive_mutex> lock(opMu_);
  vexoLog(kVlogError, "VexoNativeEngineImpl::setDisplayPixel %d, %d", width, height);
  withMedia([&](VexoMediaEngine& engine) { engine.setDisplayPixel(width, height); });
  return kOk;
}

int32_t VexoNativeEngineImpl::setBackgroundView(void* view) {
  std::lock_guard<std::recursive_mutex> lock(opMu_);
  vexoLog(kVlogError, "VexoNativeEngineImpl::setBackgroundView %p", view);
  // The user id is copied out before the media call, so the lambda captures a local string.
  const std::string userId = config().userId;
  withMedia([&](VexoMediaEngine& engine) { engine.setBackgroundView(view, userId); });
  return kOk;
}

int32_t VexoNativeEngineImpl::startPreview() {
  std::lock_guard<std::recursive_mutex> lock(opMu_);
  vexoLog(kVlogError, "VexoNativeEngineImpl::startPreview");
  withMedia([](VexoMediaEngine& engine) { engine.startPreview(); });
  return kOk;
}

int32_t VexoNativeEngineImpl::stopPreview() {
  std::lock_guard<std::recursive_mutex> lock(opMu_);
  vexoLog(kVlogError, "VexoNativeEngineImpl::stopPreview");
  withMedia([](VexoMediaEngine& engine) { engine.stopPreview(); });
  return kOk;
}

int32_t VexoNativeEngineImpl::muteLocalAudioStream(bool mute) {
  std::lock_guard<std::recursive_mutex> lock(opMu_);
  vexoLog(kVlogError, "VexoNativeEngineImpl::muteLocalAudioStream %d", mute ? 1 : 0);
  bool done = false;
  // The mute flag is stored only when a media engine takes the call. Without one the method
  // returns kOk with no record and no message to the peer.
  const bool hadMedia = withMedia([&](VexoMediaEngine& engine) {
    localAudioMuted_.store(mute);
    done = engine.muteLocalAudioStream(mute);
  });
  if (!hadMedia) {
    return kOk;
  }
  // The API record is written before the peer message and carries the media engine's own answer as
  // 1 or 0.
  sendApiRecord("VexoNativeEngineImpl muteLocalAudioStream result:[" + std::to_string(done ? 1 : 0) + "]");
  if (initialized_.load(std::memory_order_acquire)) {
    (void)messageMgr_->muteLocal(currentChannelId(), mute, VexoMessageMgr::kMuteAudio);
  }
  // The peer is told of the mute even when the media engine refused it, but the caller then gets
  // kFailed.
  return done ? kOk : kFailed;
}

int32_t VexoNativeEngineImpl::muteRemoteAudioStream(bool mute) {
  std::lock_guard<std::recursive_mutex> lock(opMu_);
  vexoLog(kVlogError, "VexoNativeEngineImpl::muteRemoteAudioStream %d", mute ? 1 : 0);
  withMedia([&](VexoMediaEngine& engine) { engine.muteRemoteAudioStream(mute); });
  return kOk;
}

int32_t VexoNativeEngineImpl::muteLocalVideoStream(bool mute) {
  std::lock_guard<std::recursive_mutex> lock(opMu_);
  vexoLog(kVlogError, "VexoNativeEngineImpl::muteLocalVideoStream %d", mute ? 1 : 0);
  withMedia([&](VexoMediaEngine& engine) { engine.muteLocalVideoStream(mute); });
  // The peer hears of it even without a media engine.
  if (initialized_.load(std::memory_order_acquire)) {
    (void)messageMgr_->muteLocal(currentChannelId(), mute, VexoMessageMgr::kMuteVideo);
  }
  return kOk;
}

int32_t VexoNativeEngineImpl::muteRemoteVideoStream(bool mute) {
  std::lock_guard<std::recursive_mutex> lock(opMu_);
  vexoLog(kVlogError, "VexoNativeEngineImpl::muteRemoteVideoStream %d", mute ? 1 : 0);
  withMedia([&](VexoMediaEngine& engine) { engine.muteRemoteVideoStream(mute); });
  return kOk;
}

// Unlike the calls around it, switchMedia takes no operation lock and touches no media engine. It
// only forwards the request once the engine is initialised.
int32_t VexoNativeEngineImpl::switchMedia(const std::string& channelId, const std::string& userId, int type,
                                          int enable) {
  vexoLog(kVlogWarn, "VexoNativeEngineImpl::switchMedia channelId %s, userId %s, type %d, enable %d", channelId.c_str(),
          userId.c_str(), type, enable);
  if (initialized_.load(std::memory_order_acquire)) {
    (void)messageMgr_->switchMedia(channelId, userId, type, enable);
  }
  return kOk;
}

int32_t VexoNativeEngineImpl::switchCamera() {
  std::lock_guard<std::recursive_mutex> lock(opMu_);
  vexoLog(kVlogError, "VexoNativeEngineImpl::switchCamera");
  withMedia([](VexoMediaEngine& engine) { engine.switchCamera(); });
  // The camera side flips even when no media engine took the switch, and setTorch reads this flag.
  backCamera_.store(!backCamera_.load());
  return kOk;
}

int32_t VexoNativeEngineImpl::setTorch(bool on) {
  std::lock_guard<std::recursive_mutex> lock(opMu_);
  vexoLog(kVlogError, "VexoNativeEngineImpl::setTorch %d", on ? 1 : 0);
  // Only the back camera has a torch.
  if (!backCamera_.load()) {
    return kOk;
  }
  // Stays kOk (0) when no media engine is held; otherwise it becomes 1 or 0 from the media
  // engine's torch call.
  int32_t answer = kOk;
  withMedia([&](VexoMediaEngine& engine) { answer = engine.setTorch(on) ? 1 : 0; });
  return answer;
}

int32_t VexoNativeEngineImpl::swapScreen() {
  std::lock_guard<std::recursive_mutex> lock(opMu_);
  vexoLog(kVlogError, "VexoNativeEngineImpl::swapScreen");
  withMedia([](VexoMediaEngine& engine) { engine.swapScreen(); });
  return kOk;
}

int32_t VexoNativeEngineImpl::enableFaceBeauty(bool on) {
  vexoLog(kVlogError, "VexoNativeEngineImpl::enableFaceBeauty %d", on ? 1 : 0);
  // Only the combined result is stored, so a wish made while the server blocks face beauty is lost
  // as false and must be repeated later.
  faceBeauty_.store(on && !faceBeautyDisabledByServer_.load());
  return kOk;
}

int32_t VexoNativeEngineImpl::queryUserInChannel(bool on) {
  vexoLog(kVlogError, "VexoNativeEngineImpl::queryUserInChannel %d", on ? 1 : 0);
  std::lock_guard<std::mutex> state(stateMu_);
  // Stored as 1 or 0 in the channel settings under the state lock, not the operation lock.
  channel_.queryUser = on ? 1 : 0;
  return kOk;
}

int32_t VexoNativeEngineImpl::setEnableSpeakerphone(bool on) {
  std::lock_guard<std::recursive_mutex> lock(opMu_);
  vexoLog(kVlogError, "VexoNativeEngineImpl::setEnableSpeakerphone %d", on ? 1 : 0);
  withMedia([&](VexoMediaEngine& engine) { engine.setEnableSpeakerphone(on); });
  return kOk;
}

bool VexoNativeEngineImpl::isSpeakerphoneEnabled() {
  std::lock_guard<std::recursive_mutex> lock(opMu_);
  bool enabled = false;
  // Answers false when no media engine is held.
  withMedia([&](VexoMediaEngine& engine) { enabled = engine.isSpeakerphoneEnabled(); });
  return enabled;
}

void VexoNativeEngineImpl::setAVCaptureCallbackSwitch(int type, bool enabled) {
  vexoLog(kVlogError, "VexoNativeEngineImpl::setAVCaptureCallbackSwitch type %d, enabled %d", type, enabled ? 1 : 0);
  // Only captured video waits for the host's hand-back; processed audio frames always go to the host.
  if (type == kCaptureTypeVideo) {
    videoCaptureHandOff_.store(enabled);
  }
}

int32_t VexoNativeEngineImpl::sendVideoFrame(void* frame, int rotation) {
  // The host hands back a frame it was given; a timed one tells how long the host took.
  const uint64_t noted = captureNoteMs_.exchange(0);
  if (noted != 0) {
    frameProcessDelayMs_.store(static_cast<int32_t>(ATimeMillis() - noted));
  }
  withMedia([&](VexoMediaEngine& engine) { engine.sendVideoFrame(frame, rotation); });
  return kOk;
}

void VexoNativeEngineImpl::onVideoFrameCaptured(void* frame, int rotation) {
  if (!videoCaptureHandOff_.load()) {
    // Without the hand-off the frame skips the host and goes straight to the media engine, if one
    // is held.
    withMedia([&](VexoMediaEngine& engine) { engine.sendVideoFrame(frame, rotation); });
    return;
  }
  // fetch_add returns the old count, so after a reset the tenth frame sees 9 + 1 = 10, resets the
  // counter and notes the time. An unconsumed earlier note is overwritten.
  if (captureCounter_.fetch_add(1) + 1 >= kFramesPerTiming) {
    captureCounter_.store(0);
    captureNoteMs_.store(ATimeMillis());
  }
  // The host processes the frame and returns it through sendVideoFrame; without a host it is dropped.
  if (VexoNativeEngineEventHandler* eventHandler = handler()) {
    eventHandler->onVideoFrameCaptured(frame, rotation);
  }
}

int32_t VexoNativeEngineImpl::setBroadcastConfig(const VexoBroadcastConfig& config) {
  // The push URL is logged only in redacted form; the full URL is what goes into the channel
  // settings.
  vexoLog(kVlogError, "VexoNativeEngineImpl::setBroadcastConfig rtmpUrl %s, bitrate %d",
          redactPushUrlForLog(config.rtmpUrl).c_str(),
          config.bitrate);
  std::lock_guard<std::mutex> state(stateMu_);
  channel_.rtmpUrl = config.rtmpUrl;
  channel_.bitrate = config.bitrate;
  return kOk;
}

int32_t VexoNativeEngineImpl::setVideoLayout(const VexoVideoLayout& layout) {
  vexoLog(kVlogError, "VexoNativeEngineImpl::setVideoLayout size %d", static_cast<int>(layout.items.size()));
  // The stored copy keeps the background colour and frame size as given. Each item is evened by
  // vexoEvenLayoutItem, which the logging below shows value by value.
  VexoVideoLayout stored;
  stored.backgroundColor = layout.backgroundColor;
  stored.frameWidth = layout.frameWidth;
  stored.frameHeight = layout.frameHeight;
  for (const VexoVideoLayoutItem& item : layout.items) {
    const VexoVideoLayoutItem even = vexoEvenLayoutItem(item);
    vexoLog(kVlogError,
            "VexoNativeEngineImpl::setVideoLayout, uid:%s, x:%d->%d, y:%d->%d, z:%d, width:%d->%d, height:%d->%d",
            item.userId.c_str(), item.x, even.x, item.y, even.y, item.z, item.width, even.width, item.height,
            even.height);
    stored.items.push_back(even);
  }
  std::string channelId;
  {
    // The layout and channel id are taken under one lock, so the message carries the channel id
    // current when the layout was stored. The join request later reads the same stored layout.
    std::lock_guard<std::mutex> state(stateMu_);
    channel_.layoutItems = stored.items;
    channel_.videoLayoutBGColor = stored.backgroundColor;
    channel_.layoutFrameWidth = stored.frameWidth;
    channel_.layoutFrameHeight = stored.frameHeight;
    channelId = channel_.channelId;
  }
  // The layout is sent only once the engine is initialised; stored is moved into the message and
  // not used after.
  if (initialized_.load(std::memory_order_acquire)) {
    (void)messageMgr_->sendVideoLayout(channelId, std::move(stored));
  }
  return kOk;
}

void VexoNativeEngineImpl::onDisableFaceBeauty(bool disable) {
  vexoLog(kVlogError, "VexoNativeEngineImpl::onDisableFaceBeauty %d", disable ? 1 : 0);
  faceBeautyDisabledByServer_.store(disable);
  (void)enableFaceBeauty(faceBeauty_.load());
}

void VexoNativeEngineImpl::onDisableVideoPreProcess(bool disable) {
  vexoLog(kVlogError, "VexoNativeEngineImpl::onDisableVideoPreProcess %d", disable ? 1 : 0);
  // Only disabling acts here: a false from the server does not switch the hand-off back on.
  if (disable) {
    videoCaptureHandOff_.store(false);
  }
}

}  // namespace doridoraz
