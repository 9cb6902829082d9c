#pragma once

#include <cstdint>
#include <string>

#include "engine/vexo_broadcast_config.h"
#include "engine/vexo_call_devices_info.h"
#include "engine/vexo_engine_enums.h"
#include "engine/vexo_signaling_channel_config.h"
#include "engine/vexo_video_layout.h"
#include "platform/export.h"

namespace doridoraz {

class VexoNativeEngineEventHandler;

// The engine's version: what getVersion answers, and the "sdkVersion" of every message and analytics record.
inline constexpr const char* kVexoEngineVersion = "2.0.4";

// The native engine as the bridge's manager drives it. One engine per process, made and deleted with the C entry
// points below. Order of use: registerHandler, initialize (unRegisterHandler and delete when it fails),
// initMediaEngine before any media operation of a call, deInitMediaEngine to end it.
// Results are 0 for success or a negative code: -1 general failure, -3 no media engine or a guard thread that did
// not start, -4 a profile outside its table, -10 not initialised, -11 wrong channel state. Where a result is "the
// manager's", it is 0 when the message was handed out. Texts are UTF-8. The declaration order is part of the
// interface.
class VexoNativeEngine {
 public:
  static constexpr int32_t kOk = 0;
  static constexpr int32_t kFailed = -1;
  static constexpr int32_t kNoMediaEngine = -3;
  static constexpr int32_t kProfileOutsideTable = -4;
  static constexpr int32_t kNotInitialized = -10;
  static constexpr int32_t kWrongChannelState = -11;

  virtual ~VexoNativeEngine() = default;

  // kVexoEngineVersion.
  virtual std::string getVersion() = 0;
  // Sets config's sdkVersion to the engine's version after taking a copy; returns 0.
  virtual int32_t initialize(VexoSignalingChannelConfig& config) = 0;
  // 0; -3 when no media engine could be made; -1 when it failed to start.
  virtual int32_t initMediaEngine() = 0;
  virtual void deInitMediaEngine() = 0;
  virtual int32_t registerHandler(VexoNativeEngineEventHandler* handler) = 0;
  virtual int32_t unRegisterHandler() = 0;
  virtual void changeUserId(const std::string& userId) = 0;
  virtual void setCallTimeout(int seconds) = 0;
  virtual void setBroadcastRole(int role) = 0;
  // 0; -4 for a profile outside 0 to 2.
  virtual int32_t setChannelProfile(VexoChannelProfile profile, bool isVideoCall, bool isAudioCall) = 0;
  virtual int32_t setTransportProfile(VexoTransportProfile profile) = 0;
  virtual void setCaptureVideoOrientation(int orientation) = 0;
  virtual void setFrontCameraMirror(bool on) = 0;
  // The media engine's result; -1 when minimum >= maximum or there is no media engine.
  virtual int32_t setVideoMinMaxBitrate(int minimum, int maximum) = 0;
  // 0; -4 outside the table.
  virtual int32_t setVideoProfile(VexoVideoProfile profile, bool swapWidthAndHeight) = 0;
  virtual void setAudioOutputVolume(double volume) = 0;
  // The new channel id.
  virtual std::string createChannel(const std::string& bizId) = 0;
  // The manager's result; -11 when a channel is current or the id is empty; -1 without a channel manager.
  virtual int32_t joinChannel(const std::string& channelId) = 0;
  // The manager's result; -11 without a current channel; -1 without a channel manager.
  virtual int32_t leaveChannel(const std::string& exten) = 0;
  virtual int32_t setLocalView(void* view) = 0;
  virtual int32_t setRemoteView(void* view, const std::string& remoteUserId) = 0;
  virtual int32_t setDisplayPixel(int width, int height) = 0;
  virtual int32_t setBackgroundView(void* view) = 0;
  virtual int32_t startPreview() = 0;
  virtual int32_t stopPreview() = 0;
  // 0; -1 when the media engine refuses.
  virtual int32_t muteLocalAudioStream(bool mute) = 0;
  virtual int32_t muteRemoteAudioStream(bool mute) = 0;
  virtual int32_t muteLocalVideoStream(bool mute) = 0;
  virtual int32_t muteRemoteVideoStream(bool mute) = 0;
  virtual int32_t switchMedia(const std::string& channelId, const std::string& userId, int type, int enable) = 0;
  virtual int32_t switchCamera() = 0;
  // The media engine's answer (1 success) while the back camera is in use, else 0.
  virtual int32_t setTorch(bool on) = 0;
  virtual int32_t swapScreen() = 0;
  virtual int32_t enableFaceBeauty(bool on) = 0;
  virtual int32_t queryUserInChannel(bool on) = 0;
  virtual int32_t setEnableSpeakerphone(bool on) = 0;
  // False without a media engine.
  virtual bool isSpeakerphoneEnabled() = 0;
  // type 0 video, 1 audio.
  virtual void setAVCaptureCallbackSwitch(int type, bool enabled) = 0;
  virtual int32_t sendVideoFrame(void* frame, int rotation) = 0;
  virtual int32_t setBroadcastConfig(const VexoBroadcastConfig& config) = 0;
  virtual int32_t setVideoLayout(const VexoVideoLayout& layout) = 0;
  // The call operations answer the manager's result; -10 without a call manager.
  virtual int32_t call(const std::string& channelId, const std::string& remoteUserId, const std::string& exten) = 0;
  virtual int32_t callDevices(VexoCallDevicesInfo& info) = 0;
  virtual int32_t callPstn(const std::string& channelId, const std::string& phoneNumber, const std::string& mcuNumber,
                           const std::string& userId, const std::string& exten) = 0;
  virtual int32_t answer(const std::string& channelId, const std::string& callId, const std::string& remoteUserId,
                         int answer, const std::string& exten) = 0;
  // 0 also when no accepted call allows a kick.
  virtual int32_t kick(const std::string& channelId, const std::string& remoteUserId, const std::string& exten) = 0;
  virtual int32_t cancelCall(const std::string& channelId, const std::string& remoteUserId,
                             const std::string& exten) = 0;
  virtual int32_t cancelCallDevices(VexoCallDevicesInfo& info) = 0;
  virtual int32_t cancelCallPstn(const std::string& channelId, const std::string& phoneNumber,
                                 const std::string& mcuNumber, const std::string& userId, const std::string& exten) = 0;
  virtual int32_t invite(const std::string& channelId, const std::string& remoteUserId, const std::string& exten) = 0;
  // The manager's result; -10 before initialize.
  virtual int32_t getChannelUserList(const std::string& channelId) = 0;
  // A received engine message, handed to the signaling channel.
  virtual void onRecvSignalingMessage(const std::string& message) = 0;
};

}  // namespace doridoraz

extern "C" {
// The one engine, made on first use; bare until initialize.
DORIDORAZ_EXPORT doridoraz::VexoNativeEngine* VexoNativeEngine_getInstance();
// Deletes the engine, if there is one; the next VexoNativeEngine_getInstance makes a fresh one.
DORIDORAZ_EXPORT void VexoNativeEngine_deleteInstance();
}
