// The engine kit's implementation of VexoEngineDelegate: every form of a callback that the manager sends, bound to
// the kit's relay of the same name. The shorter forms of a callback are the delegate's business, not the manager's,
// so they stay empty here.

#include <utility>

#include "bridge/VEXOEngineKit.h"

namespace doridoraz {

namespace {

// Binds slot to kit->method. The kit lives for the process, so the binding may hold it by address.
template <typename Slot, typename Method>
void bindRelay(Slot& slot, VEXOEngineKit* kit, Method method) {
  // The generic lambda takes whatever arguments the slot is called with, forwards each with its
  // original value category to the kit's member and returns that member's result, so one template
  // serves every slot whatever its signature. It captures only the kit pointer and the member
  // pointer, and the assignment replaces any binding the slot already held.
  slot = [kit, method](auto&&... args) { return (kit->*method)(std::forward<decltype(args)>(args)...); };
}

}  // namespace

// Builds a new delegate on each call and binds each named slot to the kit method of the same name;
// slots not assigned here keep whatever the delegate's construction gives them. Every binding
// captures this kit's plain address, not a shared owner, so the returned delegate keeps nothing
// alive.
std::shared_ptr<VexoEngineDelegate> VEXOEngineKit::makeRelays() {
  auto relays = std::make_shared<VexoEngineDelegate>();
  // A plain reference, used only to keep the binding lines short; the shared pointer still owns
  // the delegate.
  VexoEngineDelegate& r = *relays;
  using K = VEXOEngineKit;
  bindRelay(r.onInitializeSuccess, this, &K::onInitializeSuccess);
  bindRelay(r.onCreateChannelSuccess, this, &K::onCreateChannelSuccess);
  bindRelay(r.onJoinChannelSuccess_time, this, &K::onJoinChannelSuccess_time);
  bindRelay(r.onRejoinChannelSuccess, this, &K::onRejoinChannelSuccess);
  bindRelay(r.onChannelIdUpdated, this, &K::onChannelIdUpdated);
  // Both error forms are bound, each to its own kit method, so an error reaches the kit whichever
  // of the two the manager sends.
  bindRelay(r.onError_code_errorMsg, this, &K::onError_code_errorMsg);
  bindRelay(r.onError_code_errorMsg_channelId, this, &K::onError_code_errorMsg_channelId);
  bindRelay(r.onConnectionInterrupted, this, &K::onConnectionInterrupted);
  bindRelay(r.onConnectionLost, this, &K::onConnectionLost);
  bindRelay(r.onFirstRemoteVideoFrame_height_time, this, &K::onFirstRemoteVideoFrame_height_time);
  bindRelay(r.onUserJoinedChannel_remoteUserId, this, &K::onUserJoinedChannel_remoteUserId);
  bindRelay(r.onUserLeftChannel_remoteUserId_leftReason_exten, this,
            &K::onUserLeftChannel_remoteUserId_leftReason_exten);
  bindRelay(r.onLeaveChannel_exten, this, &K::onLeaveChannel_exten);
  bindRelay(r.onVexoMsg_level, this, &K::onVexoMsg_level);
  bindRelay(r.onVexoStats, this, &K::onVexoStats);
  bindRelay(r.onCpuOverload, this, &K::onCpuOverload);
  bindRelay(r.onLastmileQuality, this, &K::onLastmileQuality);
  bindRelay(r.onCall_callID_userID_result_resultMsg_exten, this, &K::onCall_callID_userID_result_resultMsg_exten);
  bindRelay(r.onCalled_callID_userID_result_role_exten, this, &K::onCalled_callID_userID_result_role_exten);
  bindRelay(r.onInvite_callID_userID_result_resultMsg_exten, this, &K::onInvite_callID_userID_result_resultMsg_exten);
  bindRelay(r.onInvited_callID_userID_result_exten, this, &K::onInvited_callID_userID_result_exten);
  bindRelay(r.onCallTimeout_userID, this, &K::onCallTimeout_userID);
  bindRelay(r.onAnswer_callID_result_resultMsg_exten, this, &K::onAnswer_callID_result_resultMsg_exten);
  bindRelay(r.onAnswered_callID_userID_result_role_exten, this, &K::onAnswered_callID_userID_result_role_exten);
  bindRelay(r.onKick_remoteUserID_errCode_errMsg_exten, this, &K::onKick_remoteUserID_errCode_errMsg_exten);
  bindRelay(r.onKicked_remoteUserID_exten, this, &K::onKicked_remoteUserID_exten);
  bindRelay(r.onCancelCall_remoteUserID_errCode_errMsg_exten, this, &K::onCancelCall_remoteUserID_errCode_errMsg_exten);
  bindRelay(r.onCanceledCall_remoteUserID_exten, this, &K::onCanceledCall_remoteUserID_exten);
  bindRelay(r.onCanceledCallEX_remoteUserID_exten, this, &K::onCanceledCallEX_remoteUserID_exten);
  bindRelay(r.onChannelClosed_reason_reasonId_exten, this, &K::onChannelClosed_reason_reasonId_exten);
  bindRelay(r.onVideoFrameCaptured_rotation, this, &K::onVideoFrameCaptured_rotation);
  bindRelay(r.onChannelUserList, this, &K::onChannelUserList);
  bindRelay(r.onAudioFrameProcess_audio10ms_length_samplingFreq_isStereo, this,
            &K::onAudioFrameProcess_audio10ms_length_samplingFreq_isStereo);
  // The kit's handling of this notice changes its stored capture orientation and the local view's
  // mirroring, as the kit's tests show, so the engine's report reaches that logic through this
  // binding.
  bindRelay(r.onUseBackCamera, this, &K::onUseBackCamera);
  // The success and error arguments reach the kit as received, forwarded like every other
  // argument.
  bindRelay(r.onSendingSignalingMessage_param_onSuccess_onError, this,
            &K::onSendingSignalingMessage_param_onSuccess_onError);
  bindRelay(r.onGetNetworkType, this, &K::onGetNetworkType);
  bindRelay(r.onUserInChannel, this, &K::onUserInChannel);
  bindRelay(r.onVexoLog_logInfo, this, &K::onVexoLog_logInfo);
  bindRelay(r.onActiveSpeakerDetected, this, &K::onActiveSpeakerDetected);
  bindRelay(r.onVideoResolutionChanged_height, this, &K::onVideoResolutionChanged_height);
  bindRelay(r.onUserPublishVideo_positionX_positionY_positionZ_width_heigth_bgWidth_bgHeight_requestView, this,
            &K::onUserPublishVideo_positionX_positionY_positionZ_width_heigth_bgWidth_bgHeight_requestView);
  bindRelay(r.onUserUnpublishVideo, this, &K::onUserUnpublishVideo);
  bindRelay(r.onShowBackgroundView, this, &K::onShowBackgroundView);
  bindRelay(r.onHideBackgroundView, this, &K::onHideBackgroundView);
  bindRelay(r.onCreateBackgroundView, this, &K::onCreateBackgroundView);
  bindRelay(r.onUserMutedLocal_userId_muteType_mute_extension, this,
            &K::onUserMutedLocal_userId_muteType_mute_extension);
  bindRelay(r.onRinging_callId_userId_deviceId_extension, this, &K::onRinging_callId_userId_deviceId_extension);
  bindRelay(r.onUserSwitchedMedia_userId_type_enable_extension, this,
            &K::onUserSwitchedMedia_userId_type_enable_extension);
  bindRelay(r.onSwitchMedia_userId_type_enable, this, &K::onSwitchMedia_userId_type_enable);
  bindRelay(r.onUserDisconnected_remoteUserId_extension, this, &K::onUserDisconnected_remoteUserId_extension);
  // Each binding is independent of the others, so the order of these lines has no effect on the
  // result.
  bindRelay(r.onVexoAppMonitorcommit_monitorPoint_arg, this, &K::onVexoAppMonitorcommit_monitorPoint_arg);
  // The caller gets the only reference made here; this function keeps no copy of the relays in the
  // kit.
  return relays;
}

}  // namespace doridoraz
