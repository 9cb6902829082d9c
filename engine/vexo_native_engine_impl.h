#pragma once

#include <string>

#include "engine/vexo_native_engine.h"

namespace doridoraz {

// The engine behind VexoNativeEngine_getInstance. Until its managers are built it is never initialised: every
// operation answers "not initialised" (-10), "" or false, and does nothing.
class VexoNativeEngineImpl : public VexoNativeEngine {
 public:
  VexoNativeEngineImpl() = default;
  VexoNativeEngineImpl(const VexoNativeEngineImpl&) = delete;
  VexoNativeEngineImpl& operator=(const VexoNativeEngineImpl&) = delete;

  std::string getVersion() override;
  int32_t initialize(VexoSignalingChannelConfig& config) override;
  int32_t initMediaEngine() override;
  void deInitMediaEngine() override {}
  int32_t registerHandler(VexoNativeEngineEventHandler* handler) override;
  int32_t unRegisterHandler() override;
  void changeUserId(const std::string&) override {}
  void setCallTimeout(int) override {}
  void setBroadcastRole(int) override {}
  int32_t setChannelProfile(VexoChannelProfile, bool, bool) override { return kNotInitialized; }
  int32_t setTransportProfile(VexoTransportProfile) override { return kNotInitialized; }
  void setCaptureVideoOrientation(int) override {}
  void setFrontCameraMirror(bool) override {}
  int32_t setVideoMinMaxBitrate(int, int) override { return kNotInitialized; }
  int32_t setVideoProfile(VexoVideoProfile, bool) override { return kNotInitialized; }
  void setAudioOutputVolume(double) override {}
  std::string createChannel(const std::string&) override { return {}; }
  int32_t joinChannel(const std::string&) override { return kNotInitialized; }
  int32_t leaveChannel(const std::string&) override { return kNotInitialized; }
  int32_t setLocalView(void*) override { return kNotInitialized; }
  int32_t setRemoteView(void*, const std::string&) override { return kNotInitialized; }
  int32_t setDisplayPixel(int, int) override { return kNotInitialized; }
  int32_t setBackgroundView(void*) override { return kNotInitialized; }
  int32_t startPreview() override { return kNotInitialized; }
  int32_t stopPreview() override { return kNotInitialized; }
  int32_t muteLocalAudioStream(bool) override { return kNotInitialized; }
  int32_t muteRemoteAudioStream(bool) override { return kNotInitialized; }
  int32_t muteLocalVideoStream(bool) override { return kNotInitialized; }
  int32_t muteRemoteVideoStream(bool) override { return kNotInitialized; }
  int32_t switchMedia(const std::string&, const std::string&, int, int) override { return kNotInitialized; }
  int32_t switchCamera() override { return kNotInitialized; }
  int32_t setTorch(bool) override { return kNotInitialized; }
  int32_t swapScreen() override { return kNotInitialized; }
  int32_t enableFaceBeauty(bool) override { return kNotInitialized; }
  int32_t queryUserInChannel(bool) override { return kNotInitialized; }
  int32_t setEnableSpeakerphone(bool) override { return kNotInitialized; }
  bool isSpeakerphoneEnabled() override { return false; }
  void setAVCaptureCallbackSwitch(int, bool) override {}
  int32_t sendVideoFrame(void*, int) override { return kNotInitialized; }
  int32_t setBroadcastConfig(const VexoBroadcastConfig&) override { return kNotInitialized; }
  int32_t setVideoLayout(const VexoVideoLayout&) override { return kNotInitialized; }
  int32_t call(const std::string&, const std::string&, const std::string&) override { return kNotInitialized; }
  int32_t callDevices(VexoCallDevicesInfo&) override { return kNotInitialized; }
  int32_t callPstn(const std::string&, const std::string&, const std::string&, const std::string&,
                   const std::string&) override {
    return kNotInitialized;
  }
  int32_t answer(const std::string&, const std::string&, const std::string&, int, const std::string&) override {
    return kNotInitialized;
  }
  int32_t kick(const std::string&, const std::string&, const std::string&) override { return kNotInitialized; }
  int32_t cancelCall(const std::string&, const std::string&, const std::string&) override { return kNotInitialized; }
  int32_t cancelCallDevices(VexoCallDevicesInfo&) override { return kNotInitialized; }
  int32_t cancelCallPstn(const std::string&, const std::string&, const std::string&, const std::string&,
                         const std::string&) override {
    return kNotInitialized;
  }
  int32_t invite(const std::string&, const std::string&, const std::string&) override { return kNotInitialized; }
  int32_t getChannelUserList(const std::string&) override { return kNotInitialized; }
  void onRecvSignalingMessage(const std::string& message) override;
};

}  // namespace doridoraz
