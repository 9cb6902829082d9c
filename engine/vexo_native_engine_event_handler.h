#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/vexo_engine_enums.h"
#include "engine/vexo_native_engine_user_info.h"
#include "engine/vexo_stats.h"

namespace doridoraz {

// What the native engine tells the bridge's manager. The engine calls it synchronously on the thread on which
// the triggering event happened (the manager's event loop, an engine guard thread, a media engine thread), so an
// implementation accepts calls from several threads at once. The engine does not own it, and it is not deleted
// through this interface. The declaration order is part of the interface.
class VexoNativeEngineEventHandler {
 public:
  virtual void onJoinChannelSuccess(const std::string& channelId, int elapsedMs) = 0;
  virtual void onUserJoinedChannel(const std::string& channelId, const std::string& userId) = 0;
  virtual void onUserLeftChannel(const std::string& channelId, const std::string& userId,
                                 VexoUserLeftChannelReason reason, const std::string& exten) = 0;
  virtual void onChannelClosed(const std::string& channelId, const std::string& reason, int status,
                               const std::string& exten) = 0;
  virtual void onLeaveChannel(const std::string& channelId, const std::string& exten) = 0;
  virtual void onWarning(VexoWarningEvent warning, int code, const std::string& text) = 0;
  // channelId: the channel of the failed request, for the errors of requests that name one (a leave, a cancel, a
  // kick), which need not be the current channel: the leave of a channel ended earlier may fail during the next
  // call. Empty for the errors of the current channel's join and media.
  virtual void onError(VexoErrorEvent error, int code, const std::string& text, const std::string& channelId) = 0;
  // quality: 0 good, 1 fair, 2 poor.
  virtual void onLastmileQuality(int quality) = 0;
  virtual void onVexoStats(VexoStats stats) = 0;
  virtual void onConnectionInterrupted() = 0;
  virtual void onConnectionLost() = 0;
  virtual void onFirstRemoteVideoFrame(int width, int height, int elapsedMs) = 0;
  virtual void onActiveSpeakerDetected(std::vector<std::string> userIds) = 0;
  virtual void onCall(const std::string& channelId, const std::string& callId, const std::string& calleeUserId,
                      int errorCode, const std::string& errorMessage, const std::string& exten) = 0;
  virtual void onCalled(const std::string& channelId, const std::string& callId, const std::string& callerUserId,
                        bool isVideoCall, int role, const std::string& exten) = 0;
  virtual void onInvite(const std::string& channelId, const std::string& callId, const std::string& calleeUserId,
                        int errorCode, const std::string& errorMessage, const std::string& exten) = 0;
  virtual void onInvited(const std::string& channelId, const std::string& callId, const std::string& callerUserId,
                         bool isVideoCall, const std::string& exten) = 0;
  virtual void onCallTimeout(const std::string& channelId, const std::string& calleeUserId) = 0;
  virtual void onAnswer(const std::string& channelId, const std::string& callId, int errorCode,
                        const std::string& errorMessage, const std::string& exten) = 0;
  virtual void onAnswered(const std::string& channelId, const std::string& callId, const std::string& calleeUserId,
                          int answer, int role, const std::string& exten) = 0;
  virtual void onKick(const std::string& channelId, const std::string& kickedUserId, int errorCode,
                      const std::string& errorMessage, const std::string& exten) = 0;
  virtual void onKicked(const std::string& channelId, const std::string& kickingUserId, const std::string& exten) = 0;
  virtual void onCancelCall(const std::string& channelId, const std::string& calleeUserId, int errorCode,
                            const std::string& errorMessage, const std::string& exten) = 0;
  virtual void onCanceledCall(const std::string& channelId, const std::string& callerUserId, int reason,
                              const std::string& exten) = 0;
  virtual void onChannelUserList(const std::vector<VexoNativeEngineUserInfo>& users) = 0;
  virtual void onUserInChannel(const std::vector<std::string>& userIds) = 0;
  virtual void onRestart() = 0;
  virtual void onCpuOverload() = 0;
  virtual void onVideoFrameCaptured(void* frame, int rotation) = 0;
  virtual void onAudioFrameProcess(bool flag, int16_t* samples, unsigned long sampleCount, int samplingFrequency,
                                   bool isStereo) = 0;
  virtual void onUseBackCamera(bool back) = 0;
  virtual void onVideoResolutionChanged(int width, int height) = 0;
  // An outgoing engine message: api name, channel id, sequence id, target user, and the compressed bytes, which
  // stay valid only for the length of the call (copy what you keep).
  virtual void onSendingSignalingMessage(const std::string& api, const std::string& channelId, const std::string& seqId,
                                         const std::string& fansId, const uint8_t* data, int length) = 0;
  virtual void onUserPublishVideo(std::string userId, int positionX, int positionY, int positionZ, int width,
                                  int height, int bgWidth, int bgHeight, bool requestView) = 0;
  virtual void onUserUnpublishVideo(std::string userId) = 0;
  virtual void onShowBackgroundView() = 0;
  virtual void onHideBackgroundView() = 0;
  virtual void onCreateBackgroundView() = 0;
  virtual void onUserMutedLocal(const std::string& channelId, const std::string& userId, int muteType, bool mute,
                                const std::string& exten) = 0;
  virtual void onRinging(const std::string& channelId, const std::string& callId, const std::string& userId,
                         const std::string& deviceId, const std::string& exten) = 0;
  virtual void onUserSwitchedMedia(const std::string& channelId, const std::string& userId, int type, bool enable,
                                   const std::string& exten) = 0;
  virtual void onSwitchMedia(const std::string& channelId, const std::string& userId, int type, int enable) = 0;
  virtual void onUserDisconnected(const std::string& channelId, const std::string& userId,
                                  const std::string& exten) = 0;

 protected:
  ~VexoNativeEngineEventHandler() = default;
};

}  // namespace doridoraz
