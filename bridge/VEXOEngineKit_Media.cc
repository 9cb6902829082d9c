// The engine kit's profile, media control, broadcast, layout and platform questions.

#include <string>
#include <variant>

#include "bridge/VEXOEngineKit.h"
#include "bridge/VEXOEngineKitMappings.h"
#include "bridge/VexoManager.h"
#include "engine/log_redaction.h"
#include "engine/vexo_log.h"
#include "platform/app_lifecycle.h"

namespace doridoraz {

namespace {

}  // namespace

// Logs and records first, then returns false with no manager before any stored state changes. The
// requested profile goes through vexoKitChannelProfile with the stored profile as fallback, the
// result is stored and sent to the engine, and the engine's answer is returned. Example from the
// tests: after a call with 2, a call with 9 stores 2 again and the engine gets
// setChannelProfile(2,1,1).
bool VEXOEngineKit::setChannelProfile_isVideoCall_isAudioCall(int32_t profile, bool isVideoCall, bool isAudioCall) {
  // Every operation here that logs does so at kVlogError, whatever its outcome.
  vexoLog(kVlogError, "VEXOEngineKit setChannelProfile profile:[%d], videoCall:[%d] audioCall:[%d]", profile,
          isVideoCall ? 1 : 0, isAudioCall ? 1 : 0);
  sendApiRecord("VEXOEngineKit setChannelProfile profile:[" + std::to_string(profile) + "], videoCall:[" +
                vexoKitFlagText(isVideoCall) + "] audioCall:[" + vexoKitFlagText(isAudioCall) + "]");
  auto manager = this->manager();
  if (!manager) {
    return false;
  }
  const int32_t kept = vexoKitChannelProfile(profile, channelProfile_.load());
  channelProfile_.store(kept);
  // A chat wants the loudspeaker for video and the normal route for voice, unless the host chose itself.
  if (profile == 1 && !hadSetSpeakerphone_.load()) {
    isSounderOpened_.store(isVideoCall);
  }
  return manager->setChannelProfile(static_cast<VexoChannelProfile>(kept), isVideoCall, isAudioCall);
}

// The audio flag is always true in this form, so the engine gets setChannelProfile(p, video, 1).
bool VEXOEngineKit::setChannelProfile_isVideoCall(int32_t profile, bool isVideoCall) {
  return setChannelProfile_isVideoCall_isAudioCall(profile, isVideoCall, true);
}

bool VEXOEngineKit::setTransportProfile(int32_t profile) {
  vexoLog(kVlogError, "VEXOEngineKit setTransportProfile profile:[%d]", profile);
  sendApiRecord("VEXOEngineKit setTransportProfile profile:[" + std::to_string(profile) + "]");
  auto manager = this->manager();
  if (!manager) {
    return false;
  }
  // A value the mapping does not take keeps the stored profile: in the tests 1 reaches the engine
  // as 2, and a following 7 sends 2 again.
  const int32_t kept = vexoKitTransportProfile(profile, transportProfile_.load());
  transportProfile_.store(kept);
  return manager->setTransportProfile(static_cast<VexoTransportProfile>(kept));
}

bool VEXOEngineKit::setVideoProfile_isSwap(int32_t profile, bool isSwap) {
  vexoLog(kVlogError, "VEXOEngineKit setVideoProfile profile:[%d], swapWidthAndHeight:[%d]", profile, isSwap ? 1 : 0);
  sendApiRecord("VEXOEngineKit setVideoProfile profile:[" + std::to_string(profile) + "], swapWidthAndHeight:[" +
                vexoKitFlagText(isSwap) + "]");
  // An empty optional means the mapping gave no profile; the && chain then returns false without
  // calling the engine. In the tests 11 reaches the engine as 11, while 12 returns false and makes
  // no engine call.
  const std::optional<VexoVideoProfile> engineProfile = vexoKitVideoProfile(profile);
  auto manager = this->manager();
  return engineProfile && manager && manager->setVideoProfile(*engineProfile, isSwap);
}

bool VEXOEngineKit::setVideoResolution_isSwap(int32_t resolution, bool isSwap) {
  vexoLog(kVlogError, "VEXOEngineKit setVideoResolution resolution:[%d], isSwap:[%d]", resolution, isSwap ? 1 : 0);
  sendApiRecord("VEXOEngineKit setVideoResolution resolution:[" + std::to_string(resolution) + "], isSwap:[" +
                vexoKitFlagText(isSwap) + "]");
  // The tests trace this mapping: 0 becomes engine profile 11 and 5 becomes 9, while 6 and -1 give
  // none, so the call returns false and the engine sees nothing.
  const std::optional<VexoVideoProfile> engineProfile = vexoKitProfileForResolution(resolution);
  auto manager = this->manager();
  return engineProfile && manager && manager->setVideoProfile(*engineProfile, isSwap);
}

// Returns nothing, so a missing manager or an engine refusal is invisible to the caller.
void VEXOEngineKit::setAudioOutputVolume(double volume) {
  vexoLog(kVlogError, "VEXOEngineKit setAudioOutputVolume %f", volume);
  // std::to_string writes a double in fixed notation with six decimals.
  sendApiRecord("VEXOEngineKit setAudioOutputVolume " + std::to_string(volume));
  if (auto manager = this->manager()) {
    manager->setAudioOutputVolume(volume);
  }
}

int32_t VEXOEngineKit::setVideoMinMaxBitrate_maxBitrateBps(int32_t minBitrateBps, int32_t maxBitrateBps) {
  vexoLog(kVlogError, "VEXOEngineKit setVideoMinMaxBitrate %d %d", minBitrateBps, maxBitrateBps);
  sendApiRecord("VEXOEngineKit setVideoMinMaxBitrate minBitrateBps:[" + std::to_string(minBitrateBps) +
                "], maxBitrateBps:[" + std::to_string(maxBitrateBps) + "]");
  auto manager = this->manager();
  // -1 when there is no manager; otherwise the engine's own result passes through unchanged, so
  // the tests' refused 100/50 pair also yields -1.
  return manager ? manager->setVideoMinMaxBitrate(minBitrateBps, maxBitrateBps) : -1;
}

bool VEXOEngineKit::muteLocalAudioStream(bool mute) {
  vexoLog(kVlogError, "VEXOEngineKit muteLocalAudioStream %d", mute ? 1 : 0);
  auto manager = this->manager();
  // False when there is no manager. The record is filed after the call because it carries this
  // result.
  const bool result = manager && manager->muteLocalAudioStream(mute);
  sendApiRecord("VEXOEngineKit muteLocalAudioStream isMute:[" + vexoKitFlagText(mute) + "], muteResult:[" + vexoKitFlagText(result) +
                "]");
  return result;
}

bool VEXOEngineKit::muteLocalVideoStream(bool mute) {
  vexoLog(kVlogError, "VEXOEngineKit muteLocalVideoStream %d", mute ? 1 : 0);
  sendApiRecord("VEXOEngineKit muteLocalVideoStream isMute:[" + vexoKitFlagText(mute) + "] ");
  if (auto manager = this->manager()) {
    manager->muteLocalVideoStream(mute);
  }
  // Returns true whatever happened, even with no manager or an engine refusal; the remote mute,
  // face beauty and media switch operations below follow the same rule.
  return true;
}

bool VEXOEngineKit::muteRemoteAudioStream(bool mute) {
  vexoLog(kVlogError, "VEXOEngineKit muteRemoteAudioStream %d", mute ? 1 : 0);
  sendApiRecord("VEXOEngineKit muteRemoteAudioStream isMute:[" + vexoKitFlagText(mute) + "] ");
  if (auto manager = this->manager()) {
    manager->muteRemoteAudioStream(mute);
  }
  return true;
}

bool VEXOEngineKit::muteRemoteVideoStream(bool mute) {
  vexoLog(kVlogError, "VEXOEngineKit muteRemoteVideoStream %d", mute ? 1 : 0);
  sendApiRecord("VEXOEngineKit muteRemoteVideoStream isMute:[" + vexoKitFlagText(mute) + "] ");
  if (auto manager = this->manager()) {
    manager->muteRemoteVideoStream(mute);
  }
  return true;
}

bool VEXOEngineKit::enableFaceBeauty(bool enabled) {
  vexoLog(kVlogError, "VEXOEngineKit enableFaceBeauty %d", enabled ? 1 : 0);
  sendApiRecord("VEXOEngineKit enableFaceBeauty enabled:[" + vexoKitFlagText(enabled) + "] ");
  if (auto manager = this->manager()) {
    manager->enableFaceBeauty(enabled);
  }
  return true;
}

bool VEXOEngineKit::switchMedia_userId_type_enable(const std::string& channelId, const std::string& userId,
                                                   int32_t type, int32_t enable) {
  // The log line carries the channel id but the record does not.
  vexoLog(kVlogError, "VEXOEngineKit switchMedia %s %s %d %d", channelId.c_str(), userId.c_str(), type, enable);
  sendApiRecord("VEXOEngineKit switchMedia userID:" + userId + " , type:[" + std::to_string(type) + "], enable:[" +
                std::to_string(enable) + "] ");
  if (auto manager = this->manager()) {
    manager->switchMedia(channelId, userId, type, enable);
  }
  return true;
}

void VEXOEngineKit::switchCamera() {
  vexoLog(kVlogError, "VEXOEngineKit switchCamera");
  sendApiRecord("VEXOEngineKit switchCamera");
  if (auto manager = this->manager()) {
    manager->switchCamera();
  }
}

bool VEXOEngineKit::setTorch(bool on) {
  vexoLog(kVlogError, "VEXOEngineKit setTorch %d", on ? 1 : 0);
  // The record names the operation only, without the requested torch state.
  sendApiRecord("VEXOEngineKit setTorch");
  auto manager = this->manager();
  return manager && manager->setTorch(on);
}

// The value is stored before anything else, so a later back-camera notice can derive its twin from
// it; the tests turn a stored 0 into 180 with the back camera. Always returns true.
bool VEXOEngineKit::setCaptureVideoOrientation(int32_t orientation) {
  // Kept first, even without a set-up.
  orientation_.store(orientation);
  vexoLog(kVlogError, "VEXOEngineKit setCaptureVideoOrientation %d", orientation);
  sendApiRecord("VEXOEngineKit setCaptureVideoOrientation orientation:[" + std::to_string(orientation) + "] ");
  if (auto manager = this->manager()) {
    manager->setCaptureVideoOrientation(orientation);
  }
  return true;
}

void VEXOEngineKit::setAVCaptureCallbackSwitch_enabled(int32_t type, bool enabled) {
  vexoLog(kVlogError, "VEXOEngineKit setAVCaptureCallbackSwitch %d %d", type, enabled ? 1 : 0);
  sendApiRecord("VEXOEngineKit setAVCaptureCallbackSwitch type:[" + std::to_string(type) + "], enabled:[" +
                vexoKitFlagText(enabled) + "]");
  if (auto manager = this->manager()) {
    manager->setAVCaptureCallbackSwitch(type, enabled);
  }
}

// Unlike the other operations here it neither logs nor records; false when there is no manager or
// the engine refuses the frame.
bool VEXOEngineKit::sendVideoFrame_rotation(void* frame, int32_t rotation) {
  auto manager = this->manager();
  return manager && manager->sendVideoFrame(frame, rotation);
}

bool VEXOEngineKit::queryUserInChannel(bool enabled) {
  vexoLog(kVlogError, "VEXOEngineKit getUserInChannel:[%d]", enabled ? 1 : 0);
  auto manager = this->manager();
  // The engine is queried before the record is written, though the record carries only the
  // requested flag.
  const bool result = manager && manager->queryUserInChannel(enabled);
  sendApiRecord("VEXOEngineKit queryUserInChannel enabled:[" + vexoKitFlagText(enabled) + "] ");
  return result;
}

// Neither logs nor records, and does nothing at all without a manager.
void VEXOEngineKit::getChannelUserList(const std::string& channelId) {
  if (auto manager = this->manager()) {
    manager->getChannelUserList(channelId);
  }
}

// Needs no manager: the answer comes only from the platform's foundation version and the video
// flag. In the tests a version of 1141 guarantees audio but not video.
bool VEXOEngineKit::isMediaGuaranteed(bool video) {
  const double version = Application::shared().foundationVersionNumber();
  vexoLog(kVlogError, "VEXOEngineKit NSFoundationVersionNumber:[%f]", version);
  sendApiRecord("VEXOEngineKit isMediaGuaranteed");
  return vexoKitIsMediaGuaranteed(version, video);
}

// --- Broadcast and layout.

bool VEXOEngineKit::setBroadcastConfig(const VexoEngineKitBroadcastConfig& config) {
  vexoLog(kVlogError, "VEXOEngineKit setBroadcastConfig");
  // The record keeps the push address without its stream key.
  sendApiRecord("VEXOEngineKit setBroadcastConfig strRtmpUrl: " + redactPushUrlForLog(config.rtmpUrl));
  auto manager = this->manager();
  // Fails without a manager; otherwise the address and bitrate are placed in the engine's config
  // and the engine's answer is returned.
  return manager && manager->setBroadcastConfig(VexoBroadcastConfig{config.rtmpUrl, config.bitrate});
}

void VEXOEngineKit::setBroadcastRole(int32_t role) {
  vexoLog(kVlogError, "VEXOEngineKit setBroadcastRole %d", role);
  if (auto manager = this->manager()) {
    // Without a manager the role is dropped silently. The tests trace the mapping: 0 becomes 1, 1
    // becomes 2 and 5 becomes 0.
    manager->setBroadcastRole(vexoKitBroadcastRole(role));
  }
}

// Returns false only without a manager; otherwise every entry is read and the engine's answer
// returned, even when entries were skipped.
bool VEXOEngineKit::setVideoLayout(const VexoEngineKitVideoLayout& layout) {
  vexoLog(kVlogError, "VEXOEngineKit setVideoLayout");
  auto manager = this->manager();
  if (!manager) {
    return false;
  }
  VexoVideoLayout record;
  // Entries are taken in the container's iteration order, which sets the order of the tiles sent
  // to the engine.
  for (const auto& [key, value] : layout) {
    const auto* number = std::get_if<int64_t>(&value);
    const auto* item = std::get_if<VexoEngineKitVideoLayoutItem>(&value);
    // The two size keys need an integer value; any other key needs a tile, and its key becomes
    // that tile's user id. An entry of the wrong kind is logged and skipped, leaving a size at the
    // record's default, which is 0 in the tests.
    if (key == "frameWidth" || key == "frameHeight") {
      if (number == nullptr) {
        vexoLog(kVlogError, "VEXOEngineKit setVideoLayout %s is not a number", key.c_str());
        continue;
      }
      (key == "frameWidth" ? record.frameWidth : record.frameHeight) = static_cast<int32_t>(*number);
    } else if (item == nullptr) {
      vexoLog(kVlogError, "VEXOEngineKit setVideoLayout %s is not a layout item", key.c_str());
    } else {
      // Tile fields go in as x, y, z, width, height, then the user id.
      record.items.push_back({item->x, item->y, item->z, item->width, item->height, key});
    }
  }
  return manager->setVideoLayout(record);
}

}  // namespace doridoraz
