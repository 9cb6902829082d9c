#pragma once

#include <json/value.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/VEXOEngineKitStatsInfo.h"
#include "bridge/VexoEngineKitUserInfo.h"

namespace doridoraz {

// The record that goes with one outgoing engine message (beside its command name, the engine's api name such as
// "joinChannel"): handed to onSendingSignalingMessage_param_onSuccess_onError. Every resend of the message hands
// the same record again, so it is shared and never changed after it is built.
struct VexoSignalingHandOff {
  // The engine's sequence id of the message.
  std::string requestId;
  // The channel the message belongs to; may be empty.
  std::string channelId;
  // The target user of the message (the callee or the kicked user); may be empty.
  std::string fansId;
  // The zlib-compressed JSON message.
  std::vector<uint8_t> data;
  // Always 2.
  int32_t timeout = 2;
};

// Completion blocks of a signaling hand-off. Either may be called on any thread, any number of times; the error
// block's two objects are the caller's own details of the failure and are not read by the manager.
using VexoSignalingSuccessBlock = std::function<void()>;
using VexoSignalingErrorBlock = std::function<void(const Json::Value& error, const Json::Value& info)>;

// Everything the engine side reports to the platform side: the manager calls the engine kit's implementation
// (through the weakly held callback of VEXOManagerProtocol), and the kit relays each call to its own delegate,
// which is the façade. One member per operation, named after the operation's keywords joined by "_"; an empty
// member is an operation that the receiver does not implement, and the caller then skips the call (or, where a
// callback comes in several lengths, tries the next variant). The members 1 to 9 are required of a delegate.
// The one-argument leave callback keeps a trailing "_" (onLeaveChannel_), since its bare name is taken by the
// form without arguments.
//
// Texts are UTF-8; an engine text that is not valid UTF-8 arrives empty. Numbers are signed 32-bit unless the
// member says otherwise; flags are booleans. Calls arrive on the thread named in the member's comment group and
// never under a lock of the caller's, so an implementation accepts calls from several threads at once.
struct VexoEngineDelegate {
  // --- Required. The manager's event-loop thread, unless said otherwise.

  // On the thread that set the kit up.
  std::function<void()> onInitializeSuccess;
  std::function<void(const std::string& channelId)> onCreateChannelSuccess;
  // The first join success after a leave, with the milliseconds since the join began.
  std::function<void(const std::string& channelId, int32_t elapsedMs)> onJoinChannelSuccess_time;
  // A further join success while still joined.
  std::function<void(const std::string& channelId)> onRejoinChannelSuccess;
  // The channel id that a session retry made.
  std::function<void(const std::string& channelId)> onChannelIdUpdated;
  // errorEvent is the kit's error type (the engine's error event mapped by the manager).
  std::function<void(int32_t errorEvent, int32_t code, const std::string& errorMsg)> onError_code_errorMsg;
  std::function<void()> onConnectionInterrupted;
  std::function<void()> onConnectionLost;
  std::function<void(int32_t width, int32_t height, int32_t elapsedMs)> onFirstRemoteVideoFrame_height_time;

  // --- Optional errors, on the event-loop thread.

  // The error with the channel of the failed request (a leave, a cancel, a kick), which need not be the current one;
  // empty for the errors of the current channel's join and media. Set, it takes every error in place of
  // onError_code_errorMsg, which the delegate then need not implement.
  std::function<void(int32_t errorEvent, int32_t code, const std::string& errorMsg, const std::string& channelId)>
      onError_code_errorMsg_channelId;

  // --- Optional channel events, on the event-loop thread.

  std::function<void(const std::string& remoteUserId)> onUserJoinedChannel;
  std::function<void(const std::string& channelId, const std::string& remoteUserId)> onUserJoinedChannel_remoteUserId;
  // leftReason: 0 a normal leave, 1 any other.
  std::function<void(const std::string& remoteUserId, int32_t leftReason)> onUserLeftChannel_leftReason;
  std::function<void(const std::string& remoteUserId, int32_t leftReason, const std::string& exten)>
      onUserLeftChannel_leftReason_exten;
  std::function<void(const std::string& channelId, const std::string& remoteUserId, int32_t leftReason,
                     const std::string& exten)>
      onUserLeftChannel_remoteUserId_leftReason_exten;
  std::function<void()> onLeaveChannel;
  std::function<void(const std::string& channelId, const std::string& exten)> onLeaveChannel_exten;
  std::function<void(const std::string& exten)> onLeaveChannel_;
  // level 0 a warning, 1 an engine message that is not an error.
  std::function<void(const std::string& msg, int32_t level)> onVexoMsg_level;

  // --- Direct reports, on the engine's or the media engine's thread that raised them.

  std::function<void(const VEXOEngineKitStatsInfo& stats)> onVexoStats;
  std::function<void()> onCpuOverload;

  // --- Optional call events, on the event-loop thread.

  // quality: 0 good, 1 fair, 2 poor.
  std::function<void(int32_t quality)> onLastmileQuality;
  std::function<void(const std::string& channelId, const std::string& callId, const std::string& userId, int32_t result,
                     const std::string& resultMsg)>
      onCall_callID_userID_result_resultMsg;
  std::function<void(const std::string& channelId, const std::string& callId, const std::string& userId, int32_t result,
                     const std::string& resultMsg, const std::string& exten)>
      onCall_callID_userID_result_resultMsg_exten;
  // result: a video call; role: the caller's role is not 1.
  std::function<void(const std::string& channelId, const std::string& callId, const std::string& userId, bool result,
                     bool role)>
      onCalled_callID_userID_result_role;
  std::function<void(const std::string& channelId, const std::string& callId, const std::string& userId, bool result,
                     bool role, const std::string& exten)>
      onCalled_callID_userID_result_role_exten;
  std::function<void(const std::string& channelId, const std::string& callId, const std::string& userId, int32_t result,
                     const std::string& resultMsg, const std::string& exten)>
      onInvite_callID_userID_result_resultMsg_exten;
  // result: a video call.
  std::function<void(const std::string& channelId, const std::string& callId, const std::string& userId, bool result,
                     const std::string& exten)>
      onInvited_callID_userID_result_exten;
  std::function<void(const std::string& channelId, const std::string& userId)> onCallTimeout_userID;
  std::function<void(const std::string& channelId, const std::string& callId, int32_t result,
                     const std::string& resultMsg)>
      onAnswer_callID_result_resultMsg;
  std::function<void(const std::string& channelId, const std::string& callId, int32_t result,
                     const std::string& resultMsg, const std::string& exten)>
      onAnswer_callID_result_resultMsg_exten;
  // result: the peer's answer; role: the peer's role is not 1.
  std::function<void(const std::string& channelId, const std::string& callId, const std::string& userId, int32_t result,
                     bool role)>
      onAnswered_callID_userID_result_role;
  std::function<void(const std::string& channelId, const std::string& callId, const std::string& userId, int32_t result,
                     bool role, const std::string& exten)>
      onAnswered_callID_userID_result_role_exten;
  std::function<void(const std::string& channelId, const std::string& userId)> onKick_remoteUserID;
  std::function<void(const std::string& channelId, const std::string& userId, int32_t errCode,
                     const std::string& errMsg, const std::string& exten)>
      onKick_remoteUserID_errCode_errMsg_exten;
  std::function<void(const std::string& channelId, const std::string& userId, const std::string& exten)>
      onKicked_remoteUserID_exten;
  std::function<void(const std::string& channelId, const std::string& userId)> onCancelCall_remoteUserID;
  std::function<void(const std::string& channelId, const std::string& userId, int32_t errCode,
                     const std::string& errMsg, const std::string& exten)>
      onCancelCall_remoteUserID_errCode_errMsg_exten;
  std::function<void(const std::string& channelId, const std::string& userId, const std::string& exten)>
      onCanceledCall_remoteUserID_exten;
  std::function<void(const std::string& channelId, const std::string& userId, const std::string& exten)>
      onCanceledCallEX_remoteUserID_exten;
  std::function<void(const std::string& channelId, const std::string& reason, int32_t reasonId)>
      onChannelClosed_reason_reasonId;
  std::function<void(const std::string& channelId, const std::string& reason, int32_t reasonId,
                     const std::string& exten)>
      onChannelClosed_reason_reasonId_exten;

  // --- Direct reports, on the engine's or the media engine's thread that raised them.

  std::function<void(void* frame, int32_t rotation)> onVideoFrameCaptured_rotation;
  // Keyed by user id.
  std::function<void(const std::map<std::string, VexoEngineKitUserInfo>& users)> onChannelUserList;
  std::function<void(bool flag, int16_t* audio10ms, uint64_t length, int32_t samplingFreq, bool isStereo)>
      onAudioFrameProcess_audio10ms_length_samplingFreq_isStereo;
  // On the event-loop thread.
  std::function<void(bool backCamera)> onUseBackCamera;
  // An outgoing engine message, on the thread that produced it. param is shared by every resend of the message.
  std::function<void(const std::string& cmd, std::shared_ptr<const VexoSignalingHandOff> param,
                     VexoSignalingSuccessBlock onSuccess, VexoSignalingErrorBlock onError)>
      onSendingSignalingMessage_param_onSuccess_onError;
  // A question, on the asking thread: the network type text; absent when there is no answer.
  std::function<std::optional<std::string>()> onGetNetworkType;
  std::function<void(const std::vector<std::string>& userIds)> onUserInChannel;
  // An engine log line, on the thread that logged it, with the engine's level (10000 debug to 40000 error).
  std::function<void(int32_t level, const std::string& logInfo)> onVexoLog_logInfo;
  std::function<void(const std::vector<std::string>& userIds)> onActiveSpeakerDetected;
  std::function<void(int32_t width, int32_t height)> onVideoResolutionChanged_height;
  std::function<void(const std::string& userId, int32_t positionX, int32_t positionY, int32_t positionZ, int32_t width,
                     int32_t heigth, int32_t bgWidth, int32_t bgHeight, bool requestView)>
      onUserPublishVideo_positionX_positionY_positionZ_width_heigth_bgWidth_bgHeight_requestView;
  std::function<void(const std::string& userId)> onUserUnpublishVideo;
  std::function<void()> onShowBackgroundView;
  std::function<void()> onHideBackgroundView;
  std::function<void()> onCreateBackgroundView;

  // --- Optional media events, on the event-loop thread.

  std::function<void(const std::string& channelId, const std::string& userId, int32_t muteType, bool mute,
                     const std::string& extension)>
      onUserMutedLocal_userId_muteType_mute_extension;
  std::function<void(const std::string& channelId, const std::string& callId, const std::string& userId,
                     const std::string& deviceId, const std::string& extension)>
      onRinging_callId_userId_deviceId_extension;
  std::function<void(const std::string& channelId, const std::string& userId, int32_t type, bool enable,
                     const std::string& extension)>
      onUserSwitchedMedia_userId_type_enable_extension;
  std::function<void(const std::string& channelId, const std::string& userId, int32_t type, bool enable)>
      onSwitchMedia_userId_type_enable;
  std::function<void(const std::string& channelId, const std::string& remoteUserId, const std::string& extension)>
      onUserDisconnected_remoteUserId_extension;

  // --- An analytics record, on the thread that produced it: page, monitor point and the record's JSON text.
  std::function<void(const std::string& page, const std::string& monitorPoint, const std::string& arg)>
      onVexoAppMonitorcommit_monitorPoint_arg;
};

// Calls receiver's member with args when there is a receiver and it implements the member; true when it was called.
template <typename Member, typename... Args>
bool callIfImplemented(const std::shared_ptr<VexoEngineDelegate>& receiver, Member VexoEngineDelegate::*member,
                       Args&&... args) {
  if (!receiver || !((*receiver).*member)) {
    return false;
  }
  ((*receiver).*member)(std::forward<Args>(args)...);
  return true;
}

}  // namespace doridoraz
