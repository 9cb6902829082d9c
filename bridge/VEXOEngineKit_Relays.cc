// The engine kit's relays of channel, connection and media events: each logs, files its record, updates the kit's
// fields and calls the first variant that the delegate implements, on the thread that raised the event.

#include "bridge/VEXOEngineKit.h"
#include "bridge/VEXOEngineKitMappings.h"
#include "engine/vexo_log.h"
#include "platform/app_lifecycle.h"
#include "platform/dispatch.h"

namespace doridoraz {

// Files the record before relaying, so a delegate without this variant still leaves a record.
void VEXOEngineKit::onInitializeSuccess() {
  vexoLog(kVlogError, "VEXOEngineKit onInitializeSuccess");
  sendApiRecord("VEXOEngineKit onInitializeSuccess");
  callIfImplemented(delegate(), &VexoEngineDelegate::onInitializeSuccess);
}

// Only logs: no record is filed and the delegate is not called here.
void VEXOEngineKit::onCreateChannelSuccess(const std::string&) {
  vexoLog(kVlogError, "VEXOEngineKit onCreateChannelSuccess");
}

// Unlike the rejoin relay, this one leaves the kit's channel id as it was.
void VEXOEngineKit::onJoinChannelSuccess_time(const std::string& channelId, int32_t elapsedMs) {
  vexoLog(kVlogError, "VEXOEngineKit onJoinChannelSuccess channelId:[%s] elapsed:[%d]", channelId.c_str(), elapsedMs);
  sendApiRecord("VEXOEngineKit onJoinChannelSuccess");
  // The audio route follows only a join that the delegate heard of.
  if (callIfImplemented(delegate(), &VexoEngineDelegate::onJoinChannelSuccess_time, channelId, elapsedMs)) {
    routeAudioAfterFirstJoin();
  }
}

// The channel id is stored before the record is filed because records carry the kit's current
// channel as their prefix. For example, rejoining "chan-2" files "chan-2|VEXOEngineKit
// onRejoinChannelSuccess".
void VEXOEngineKit::onRejoinChannelSuccess(const std::string& channelId) {
  vexoLog(kVlogError, "VEXOEngineKit onRejoinChannelSuccess channelId:[%s]", channelId.c_str());
  setChannelID(channelId);
  sendApiRecord("VEXOEngineKit onRejoinChannelSuccess");
  callIfImplemented(delegate(), &VexoEngineDelegate::onRejoinChannelSuccess, channelId);
}

// Relays only. The kit's stored channel id is not changed and no record is filed.
void VEXOEngineKit::onChannelIdUpdated(const std::string& channelId) {
  vexoLog(kVlogError, "VEXOEngineKit onChannelIdUpdated channelId:[%s]", channelId.c_str());
  callIfImplemented(delegate(), &VexoEngineDelegate::onChannelIdUpdated, channelId);
}

// The three-argument form passes an empty channel id to the four-argument relay. Either way the
// delegate is offered the channel-id variant first.
void VEXOEngineKit::onError_code_errorMsg(int32_t errorEvent, int32_t code, const std::string& errorMsg) {
  onError_code_errorMsg_channelId(errorEvent, code, errorMsg, "");
}

// The record's channel prefix is the kit's current channel, not channelId. An error 3, -1,
// "refused" after a rejoin to chan-2 files "chan-2|VEXOEngineKit onError event:3, errorCode:-1,
// errorMsg:refused".
void VEXOEngineKit::onError_code_errorMsg_channelId(int32_t errorEvent, int32_t code, const std::string& errorMsg,
                                                    const std::string& channelId) {
  vexoLog(kVlogError, "VEXOEngineKit onError event:[%d] code:[%d] errorMsg:[%s]", errorEvent, code, errorMsg.c_str());
  sendApiRecord("VEXOEngineKit onError event:" + std::to_string(errorEvent) + ", errorCode:" + std::to_string(code) +
                ", errorMsg:" + errorMsg);
  // The delegate is fetched once, so both tries below go to the same object.
  const std::shared_ptr<VexoEngineDelegate> target = delegate();
  // The channel-id form wins when both exist. A delegate with both receives
  // onError_code_errorMsg_channelId(9,-1,timeout,ch). The shorter form is called only when the
  // longer one is missing.
  if (!callIfImplemented(target, &VexoEngineDelegate::onError_code_errorMsg_channelId, errorEvent, code, errorMsg,
                         channelId)) {
    callIfImplemented(target, &VexoEngineDelegate::onError_code_errorMsg, errorEvent, code, errorMsg);
  }
}

void VEXOEngineKit::onConnectionInterrupted() {
  vexoLog(kVlogError, "VEXOEngineKit onConnectionInterrupted");
  sendApiRecord("VEXOEngineKit onConnectionInterrupted");
  callIfImplemented(delegate(), &VexoEngineDelegate::onConnectionInterrupted);
}

void VEXOEngineKit::onConnectionLost() {
  vexoLog(kVlogError, "VEXOEngineKit onConnectionLost");
  sendApiRecord("VEXOEngineKit onConnectionLost");
  callIfImplemented(delegate(), &VexoEngineDelegate::onConnectionLost);
}

void VEXOEngineKit::onFirstRemoteVideoFrame_height_time(int32_t width, int32_t height, int32_t elapsedMs) {
  vexoLog(kVlogError, "VEXOEngineKit onFirstRemoteVideoFrame width:[%d] height:[%d] elapsed:[%d]", width, height,
          elapsedMs);
  sendApiRecord("VEXOEngineKit onFirstRemoteVideoFrame width: " + std::to_string(width) +
                ", height:" + std::to_string(height) + ", elapsed:" + std::to_string(elapsedMs));
  callIfImplemented(delegate(), &VexoEngineDelegate::onFirstRemoteVideoFrame_height_time, width, height, elapsedMs);
}

void VEXOEngineKit::onUserJoinedChannel_remoteUserId(const std::string& channelId, const std::string& remoteUserId) {
  vexoLog(kVlogError, "VEXOEngineKit onUserJoinedChannel channelId:[%s] remoteUserId:[%s]", channelId.c_str(),
          remoteUserId.c_str());
  sendApiRecord("VEXOEngineKit onUserJoinedChannel remoteUserID: " + remoteUserId);
  // The local name hides the accessor. With no delegate the event is still logged and recorded,
  // then dropped.
  auto delegate = this->delegate();
  if (!delegate) {
    return;
  }
  // The one-argument form comes first and drops the channel id. A delegate with both forms gets
  // onUserJoinedChannel(peer) only.
  if (delegate->onUserJoinedChannel) {
    delegate->onUserJoinedChannel(remoteUserId);
  } else if (delegate->onUserJoinedChannel_remoteUserId) {
    delegate->onUserJoinedChannel_remoteUserId(channelId, remoteUserId);
  }
}

// The record names only the remote user, not the reason or extension.
void VEXOEngineKit::onUserLeftChannel_remoteUserId_leftReason_exten(const std::string& channelId,
                                                                    const std::string& remoteUserId, int32_t leftReason,
                                                                    const std::string& exten) {
  vexoLog(kVlogError, "VEXOEngineKit onUserLeftChannel remoteUserId:%s leftReason:%d extension:%s",
          remoteUserId.c_str(), leftReason, exten.c_str());
  sendApiRecord("VEXOEngineKit onUserLeftChannel remoteUserID: " + remoteUserId);
  auto delegate = this->delegate();
  if (!delegate) {
    return;
  }
  // The three forms are tried in order and only the first one present is called. With the two- and
  // four-argument forms present, only onUserLeftChannel_leftReason(peer,1) runs.
  if (delegate->onUserLeftChannel_leftReason) {
    delegate->onUserLeftChannel_leftReason(remoteUserId, leftReason);
  } else if (delegate->onUserLeftChannel_leftReason_exten) {
    delegate->onUserLeftChannel_leftReason_exten(remoteUserId, leftReason, exten);
  } else if (delegate->onUserLeftChannel_remoteUserId_leftReason_exten) {
    delegate->onUserLeftChannel_remoteUserId_leftReason_exten(channelId, remoteUserId, leftReason, exten);
  }
}

void VEXOEngineKit::onLeaveChannel_exten(const std::string& channelId, const std::string& exten) {
  vexoLog(kVlogError, "VEXOEngineKit onLeaveChannel channelId:[%s] extension:%s", channelId.c_str(), exten.c_str());
  sendApiRecord("VEXOEngineKit onLeaveChannel");
  auto delegate = this->delegate();
  if (!delegate) {
    return;
  }
  // Order is no-argument, then onLeaveChannel_, then the two-argument form. onLeaveChannel_
  // receives the extension, not the channel id.
  if (delegate->onLeaveChannel) {
    delegate->onLeaveChannel();
  } else if (delegate->onLeaveChannel_) {
    delegate->onLeaveChannel_(exten);
  } else if (delegate->onLeaveChannel_exten) {
    delegate->onLeaveChannel_exten(channelId, exten);
  }
}

void VEXOEngineKit::onChannelClosed_reason_reasonId_exten(const std::string& channelId, const std::string& reason,
                                                          int32_t reasonId, const std::string& exten) {
  vexoLog(kVlogError, "VEXOEngineKit onChannelClosed reason:[%s] extension:%s", reason.c_str(), exten.c_str());
  sendApiRecord("VEXOEngineKit onChannelClosed");
  auto delegate = this->delegate();
  if (!delegate) {
    return;
  }
  // The form without the extension is preferred. A delegate with neither form gets nothing after
  // the record.
  if (delegate->onChannelClosed_reason_reasonId) {
    delegate->onChannelClosed_reason_reasonId(channelId, reason, reasonId);
  } else if (delegate->onChannelClosed_reason_reasonId_exten) {
    delegate->onChannelClosed_reason_reasonId_exten(channelId, reason, reasonId, exten);
  }
}

// Logs but files no record.
void VEXOEngineKit::onVexoMsg_level(const std::string& msg, int32_t level) {
  vexoLog(kVlogError, "VEXOEngineKit onVexoMsg level:[%d] msg:[%s]", level, msg.c_str());
  callIfImplemented(delegate(), &VexoEngineDelegate::onVexoMsg_level, msg, level);
}

// Statistics are relayed without a log line or record.
void VEXOEngineKit::onVexoStats(const VEXOEngineKitStatsInfo& stats) {
  callIfImplemented(delegate(), &VexoEngineDelegate::onVexoStats, stats);
}

void VEXOEngineKit::onCpuOverload() {
  // This record alone starts with "-". After the prefix it reads, for example,
  // "chan-3|-VEXOEngineKit onCpuOverload".
  sendApiRecord("-VEXOEngineKit onCpuOverload");
  callIfImplemented(delegate(), &VexoEngineDelegate::onCpuOverload);
}

void VEXOEngineKit::onLastmileQuality(int32_t quality) {
  callIfImplemented(delegate(), &VexoEngineDelegate::onLastmileQuality, quality);
}

// The camera flag is stored before the mirror task is posted, so the task reads the new camera
// when it runs.
void VEXOEngineKit::onUseBackCamera(bool backCamera) {
  vexoLog(kVlogWarn, "VEXOEngineKit onUseBackCamera backCamera:[%d]", backCamera ? 1 : 0);
  isBackCamera_.store(backCamera);
  // The mirror update runs later on the main queue, not on the thread that raised the event. It
  // may not have happened yet when this method returns.
  mainQueue().async([this] { setLocalViewMirrorOrNot(); });
  // The capture orientation flips between the two cameras.
  if (const std::optional<int32_t> flipped = vexoKitFlippedCaptureOrientation(orientation_.load())) {
    setCaptureVideoOrientation(*flipped);
  }
}

// Width and height are only logged. Portrait comes from the application's status bar orientation,
// not from the new resolution.
void VEXOEngineKit::onVideoResolutionChanged_height(int32_t width, int32_t height) {
  const bool portrait = vexoKitIsPortrait(Application::shared().statusBarOrientation());
  isPortrait_.store(portrait);
  vexoLog(kVlogError, "VEXOEngineKit onVideoResolutionChanged width %d, height %d, _isPortrait %d", width, height,
          portrait ? 1 : 0);
  mainQueue().async([this] { setLocalViewMirrorOrNot(); });
}

// The delegate's answer is returned as is, including an empty optional. "WiFi" is used only when
// there is no delegate or no handler.
std::optional<std::string> VEXOEngineKit::onGetNetworkType() {
  auto delegate = this->delegate();
  if (delegate && delegate->onGetNetworkType) {
    return delegate->onGetNetworkType();
  }
  return "WiFi";
}

void VEXOEngineKit::onChannelUserList(const std::map<std::string, VexoEngineKitUserInfo>& users) {
  sendApiRecord("VEXOEngineKit onChannelUserList");
  callIfImplemented(delegate(), &VexoEngineDelegate::onChannelUserList, users);
}

// Only the list's size is logged, not the ids.
void VEXOEngineKit::onUserInChannel(const std::vector<std::string>& userIds) {
  vexoLog(kVlogError, "VEXOEngineKit onUserInChannel arrar size:[%d]", static_cast<int>(userIds.size()));
  callIfImplemented(delegate(), &VexoEngineDelegate::onUserInChannel, userIds);
}

void VEXOEngineKit::onActiveSpeakerDetected(const std::vector<std::string>& userIds) {
  callIfImplemented(delegate(), &VexoEngineDelegate::onActiveSpeakerDetected, userIds);
}

// The frame pointer is handed on untouched; this relay neither reads nor keeps it.
void VEXOEngineKit::onVideoFrameCaptured_rotation(void* frame, int32_t rotation) {
  callIfImplemented(delegate(), &VexoEngineDelegate::onVideoFrameCaptured_rotation, frame, rotation);
}

void VEXOEngineKit::onAudioFrameProcess_audio10ms_length_samplingFreq_isStereo(bool flag, int16_t* audio10ms,
                                                                               uint64_t length, int32_t samplingFreq,
                                                                               bool isStereo) {
  callIfImplemented(delegate(), &VexoEngineDelegate::onAudioFrameProcess_audio10ms_length_samplingFreq_isStereo, flag,
                    audio10ms, length, samplingFreq, isStereo);
}

// The parameter and both blocks are moved into the call. If the delegate lacks this variant they
// are dropped here and neither block runs.
void VEXOEngineKit::onSendingSignalingMessage_param_onSuccess_onError(const std::string& cmd,
                                                                      std::shared_ptr<const VexoSignalingHandOff> param,
                                                                      VexoSignalingSuccessBlock onSuccess,
                                                                      VexoSignalingErrorBlock onError) {
  callIfImplemented(delegate(), &VexoEngineDelegate::onSendingSignalingMessage_param_onSuccess_onError, cmd,
                    std::move(param), std::move(onSuccess), std::move(onError));
}

void VEXOEngineKit::onVexoLog_logInfo(int32_t level, const std::string& logInfo) {
  // No log line of its own: it is the engine log's own sink.
  callIfImplemented(delegate(), &VexoEngineDelegate::onVexoLog_logInfo, level, logInfo);
}

void VEXOEngineKit::onVexoAppMonitorcommit_monitorPoint_arg(const std::string& page, const std::string& monitorPoint,
                                                            const std::string& arg) {
  // No record of its own: it is where records go.
  callIfImplemented(delegate(), &VexoEngineDelegate::onVexoAppMonitorcommit_monitorPoint_arg, page, monitorPoint, arg);
}

}  // namespace doridoraz
