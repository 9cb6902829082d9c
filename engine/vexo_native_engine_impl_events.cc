// The engine's relays: what the call, channel and media message managers and the media engine report becomes a
// call of the event handler, on the reporting thread and without the operation lock. Peer events of a channel
// arrive only while a channel is current; an incoming call during the engine's own outgoing call is answered busy.

#include "engine/vexo_native_engine_impl.h"

#include <mutex>
#include <string>
#include <utility>

#include "engine/vexo_get_4g_phonenumber_lookups.h"
#include "engine/vexo_log.h"
#include "engine/vexo_message_mgr.h"
#include "engine/vexo_native_engine_event_handler.h"

namespace doridoraz {

namespace {

// The engine's own answer to a call that arrives while its outgoing call is under way.
constexpr int kAnswerBusy = 3;
// Sent as the exten of the busy answer; the test reads it back as the answer's ext field.
constexpr const char* kBusyExten = "busy";
// Every accepted invitation sets the channel's call kind to this, replacing whatever kind the
// channel had.
constexpr const char* kInvitedCallType = "conference";

}  // namespace

// Stores the call id so that later kick and cancel records can name it, then hands the result of
// the engine's own call to the handler; with no handler, the event is only logged.
void VexoNativeEngineImpl::onCall(const std::string& channelId, const std::string& callId,
                                  const std::string& calleeUserId, int errorCode, const std::string& errorMessage,
                                  const std::string& exten) {
  vexoLog(kVlogError, "VexoNativeEngineImpl::onCall channelId %s, callId %s, userId %s, errorCode %d",
          channelId.c_str(), callId.c_str(), calleeUserId.c_str(), errorCode);
  {
    // In this file, stateMu_ guards lastCallId_, config_.serviceName and channel_, and it is
    // released before any handler is called.
    std::lock_guard<std::mutex> state(stateMu_);
    lastCallId_ = callId;
  }
  if (VexoNativeEngineEventHandler* eventHandler = handler()) {
    eventHandler->onCall(channelId, callId, calleeUserId, errorCode, errorMessage, exten);
  }
}

// An incoming call is refused as busy while the engine's own call is in flight, dropped when it is
// for another service, and otherwise stored as the channel's call kind and passed to the handler.
void VexoNativeEngineImpl::onCalled(const std::string& serviceName, const std::string& channelId,
                                    const std::string& callId, const std::string& callerUserId, bool isVideoCall,
                                    int role, const std::string& callType, const std::string& bizId,
                                    const std::string& exten) {
  vexoLog(kVlogError,
          "VexoNativeEngineImpl::onCalled serviceName %s, channelId %s, callId %s, userId %s, isVideoCall %d "
          "callType %s",
          serviceName.c_str(), channelId.c_str(), callId.c_str(), callerUserId.c_str(), isVideoCall ? 1 : 0,
          callType.c_str());
  // Checked before anything is stored, so a busy-refused call leaves lastCallId_ and channel_ as
  // they were. The reply goes straight to the call manager, not through answer(), so opMu_ is not
  // taken, kickAllowed_ is untouched, no API record is made and the result is ignored.
  if (calling_.load()) {
    // Busy with the engine's own call: answered here, and the platform side hears nothing.
    (void)callMgr_->answer(channelId, callId, callerUserId, kAnswerBusy, kBusyExten);
    return;
  }
  std::string localServiceName;
  {
    std::lock_guard<std::mutex> state(stateMu_);
    // Stored before the service check, so even a dropped call becomes the last call id.
    lastCallId_ = callId;
    localServiceName = config_.serviceName;
  }
  // Sent before the check, so a dropped call is still recorded. For example, callId k7 from
  // service other with local norvel gives "VexoNativeEngineImpl onCalled callID:k7,
  // serviceName:other, LocalserviceName:norvel".
  sendApiRecord(channelId, "VexoNativeEngineImpl onCalled callID:" + callId + ", serviceName:" + serviceName +
                               ", LocalserviceName:" + localServiceName);
  // A mismatch returns before channel_ changes or the handler hears of the call.
  if (serviceName != localServiceName) {
    vexoLog(kVlogError, "VexoNativeEngineImpl::onCalled serviceName fail");
    return;
  }
  {
    // stateMu_ is taken again here rather than held from the first block. The caller's video flag,
    // kind and biz id become the channel's, so a later joinChannel or call sends them.
    std::lock_guard<std::mutex> state(stateMu_);
    channel_.outerBizId = bizId;
    channel_.allowVideo = isVideoCall ? 1 : 0;
    channel_.callType = callType;
  }
  if (VexoNativeEngineEventHandler* eventHandler = handler()) {
    vexoLog(kVlogError, "VexoNativeEngineImpl::onCalled m_nativeEngineHandler");
    // The handler gets the role but not the call kind or biz id.
    eventHandler->onCalled(channelId, callId, callerUserId, isVideoCall, role, exten);
  }
}

// Mirrors onCall for the result of an invitation the engine sent.
void VexoNativeEngineImpl::onInvite(const std::string& channelId, const std::string& callId,
                                    const std::string& calleeUserId, int errorCode, const std::string& errorMessage,
                                    const std::string& exten) {
  vexoLog(kVlogError, "VexoNativeEngineImpl::onInvite channelId %s, callId %s, userId %s, errorCode %d",
          channelId.c_str(), callId.c_str(), calleeUserId.c_str(), errorCode);
  {
    std::lock_guard<std::mutex> state(stateMu_);
    lastCallId_ = callId;
  }
  if (VexoNativeEngineEventHandler* eventHandler = handler()) {
    eventHandler->onInvite(channelId, callId, calleeUserId, errorCode, errorMessage, exten);
  }
}

// Unlike onCalled, there is no busy check and no API record, so an invitation reaches the handler
// even while calling_ is set. The call id, the service check and the channel update all happen
// under one hold of stateMu_.
void VexoNativeEngineImpl::onInvited(const std::string& serviceName, const std::string& channelId,
                                     const std::string& callId, const std::string& callerUserId, bool isVideoCall,
                                     const std::string& bizId, const std::string& exten) {
  vexoLog(kVlogError, "VexoNativeEngineImpl::onInvited serviceName %s, channelId %s, callId %s, userId %s",
          serviceName.c_str(), channelId.c_str(), callId.c_str(), callerUserId.c_str());
  bool sameService = false;
  {
    std::lock_guard<std::mutex> state(stateMu_);
    lastCallId_ = callId;
    // lastCallId_ is set whatever the service name, as in onCalled.
    sameService = serviceName == config_.serviceName;
    if (sameService) {
      channel_.outerBizId = bizId;
      channel_.allowVideo = isVideoCall ? 1 : 0;
      channel_.callType = kInvitedCallType;
    }
  }
  if (!sameService) {
    vexoLog(kVlogError, "VexoNativeEngineImpl::onInvited serviceName fail");
    return;
  }
  if (VexoNativeEngineEventHandler* eventHandler = handler()) {
    eventHandler->onInvited(channelId, callId, callerUserId, isVideoCall, exten);
  }
}

// Result of the engine's own answer request: no flags change, there is only a record and the
// relay.
void VexoNativeEngineImpl::onAnswer(const std::string& channelId, const std::string& callId, int errorCode,
                                    const std::string& errorMessage, const std::string& exten) {
  vexoLog(kVlogError, "VexoNativeEngineImpl::onAnswer channelId %s, callId %s, errorCode %d", channelId.c_str(),
          callId.c_str(), errorCode);
  sendApiRecord(channelId, "VexoNativeEngineImpl onAnswer callID:" + callId);
  if (VexoNativeEngineEventHandler* eventHandler = handler()) {
    eventHandler->onAnswer(channelId, callId, errorCode, errorMessage, exten);
  }
}

// The peer's answer to the engine's call: an acceptance grants one kick, and every answer ends the
// busy state.
void VexoNativeEngineImpl::onAnswered(const std::string& channelId, const std::string& callId,
                                      const std::string& calleeUserId, int answer, int role, const std::string& exten) {
  vexoLog(kVlogError, "VexoNativeEngineImpl::onAnswered channelId %s, callId %s, userId %s, answer %d",
          channelId.c_str(), callId.c_str(), calleeUserId.c_str(), answer);
  if (answer == 1) {
    kickAllowed_.store(1);
  }
  // Cleared for every answer value, so after a refusal too the next incoming call reaches the
  // handler.
  calling_.store(false);
  if (VexoNativeEngineEventHandler* eventHandler = handler()) {
    eventHandler->onAnswered(channelId, callId, calleeUserId, answer, role, exten);
  }
}

// The record names lastCallId(), the id most recently stored by onCall, onCalled, onInvite or
// onInvited.
void VexoNativeEngineImpl::onKicked(const std::string& channelId, const std::string& kickingUserId,
                                    const std::string& exten) {
  vexoLog(kVlogError, "VexoNativeEngineImpl::onKicked channelId %s, userId %s", channelId.c_str(),
          kickingUserId.c_str());
  sendApiRecord(channelId, "VexoNativeEngineImpl onKicked callID: " + lastCallId());
  if (VexoNativeEngineEventHandler* eventHandler = handler()) {
    eventHandler->onKicked(channelId, kickingUserId, exten);
  }
}

// Result of the engine's own kick. Without a handler nothing is sent, not even the record;
// onCancelCall, by contrast, records first.
void VexoNativeEngineImpl::onKick(const std::string& channelId, const std::string& kickedUserId, int errorCode,
                                  const std::string& errorMessage, const std::string& exten) {
  vexoLog(kVlogError, "VexoNativeEngineImpl::onKick channelId %s, userId %s, errorCode %d", channelId.c_str(),
          kickedUserId.c_str(), errorCode);
  VexoNativeEngineEventHandler* eventHandler = handler();
  if (eventHandler == nullptr) {
    return;
  }
  sendApiRecord(channelId, "VexoNativeEngineImpl onKick callID: " + lastCallId());
  // A non-zero code becomes onError with kKickFailed (13 in the test) and onKick is not raised;
  // kickAllowed_ stays used up.
  if (errorCode != 0) {
    eventHandler->onError(VexoErrorEvent::kKickFailed, errorCode, errorMessage, channelId);
    return;
  }
  // On success the code passed on is always 0.
  eventHandler->onKick(channelId, kickedUserId, 0, errorMessage, exten);
}

// The caller cancelled a call made to this engine; calling_ is not touched.
void VexoNativeEngineImpl::onCanceledCall(const std::string& channelId, const std::string& callerUserId, int reason,
                                          const std::string& exten) {
  vexoLog(kVlogError, "VexoNativeEngineImpl::onCanceledCall channelId %s, userId %s, reason %d", channelId.c_str(),
          callerUserId.c_str(), reason);
  sendApiRecord(channelId, "VexoNativeEngineImpl onCanceledCall callID: " + lastCallId());
  if (VexoNativeEngineEventHandler* eventHandler = handler()) {
    eventHandler->onCanceledCall(channelId, callerUserId, reason, exten);
  }
}

// Result of the engine's own cancel: it is recorded whether or not a handler is set, then turned
// into kCancelCallFailed (15 in the test) on a non-zero code.
void VexoNativeEngineImpl::onCancelCall(const std::string& channelId, const std::string& calleeUserId, int errorCode,
                                        const std::string& errorMessage, const std::string& exten) {
  vexoLog(kVlogError, "VexoNativeEngineImpl::onCancelCall channelId %s, userId %s, errorCode %d", channelId.c_str(),
          calleeUserId.c_str(), errorCode);
  sendApiRecord(channelId, "VexoNativeEngineImpl onCancelCall callID: " + lastCallId());
  VexoNativeEngineEventHandler* eventHandler = handler();
  if (eventHandler == nullptr) {
    return;
  }
  if (errorCode != 0) {
    eventHandler->onError(VexoErrorEvent::kCancelCallFailed, errorCode, errorMessage, channelId);
    return;
  }
  eventHandler->onCancelCall(channelId, calleeUserId, 0, errorMessage, exten);
}

// Ends the busy state, so incoming calls reach the handler again; the test drives this with a 50
// ms call timeout.
void VexoNativeEngineImpl::onCallTimeout(const std::string& channelId, const std::string& calleeUserId) {
  vexoLog(kVlogError, "VexoNativeEngineImpl::onCallTimeout channelId %s, userId %s", channelId.c_str(),
          calleeUserId.c_str());
  calling_.store(false);
  if (VexoNativeEngineEventHandler* eventHandler = handler()) {
    eventHandler->onCallTimeout(channelId, calleeUserId);
  }
}

// Goes through channelEventHandler() like the other peer relays, while the call-result relays
// above use handler() and need no current channel.
void VexoNativeEngineImpl::onRinging(const std::string& channelId, const std::string& callId, const std::string& userId,
                                     const std::string& deviceId, const std::string& exten) {
  vexoLog(kVlogWarn, "VexoNativeEngineImpl::onRinging channelId %s, callId %s, userId %s, deviceId %s",
          channelId.c_str(), callId.c_str(), userId.c_str(), deviceId.c_str());
  if (VexoNativeEngineEventHandler* eventHandler = channelEventHandler()) {
    eventHandler->onRinging(channelId, callId, userId, deviceId, exten);
  }
}

void VexoNativeEngineImpl::onUserJoinedChannel(const std::string& channelId, const std::string& userId) {
  vexoLog(kVlogError, "VexoNativeEngineImpl::onUserJoinedChannel channelId %s, userId %s", channelId.c_str(),
          userId.c_str());
  if (VexoNativeEngineEventHandler* eventHandler = channelEventHandler()) {
    eventHandler->onUserJoinedChannel(channelId, userId);
  }
}

void VexoNativeEngineImpl::onUserLeftChannel(const std::string& channelId, const std::string& userId, int userStatus,
                                             const std::string& exten) {
  vexoLog(kVlogError, "VexoNativeEngineImpl::onUserLeftChannel channelId %s, userId %s, status %d", channelId.c_str(),
          userId.c_str(), userStatus);
  if (VexoNativeEngineEventHandler* eventHandler = channelEventHandler()) {
    // userStatus is mapped before it reaches the handler; in the test, status 3 arrives as 0 and
    // status 7 as 1.
    eventHandler->onUserLeftChannel(channelId, userId, vexoUserLeftChannelReason(userStatus), exten);
  }
}

void VexoNativeEngineImpl::onChannelClosed(const std::string& channelId, const std::string& reason, int status,
                                           const std::string& exten) {
  vexoLog(kVlogError, "VexoNativeEngineImpl::onChannelClosed channelId %s, reason %s, status %d", channelId.c_str(),
          reason.c_str(), status);
  if (VexoNativeEngineEventHandler* eventHandler = channelEventHandler()) {
    eventHandler->onChannelClosed(channelId, reason, status, exten);
  }
}

// Uses handler(), so the list arrives even with no channel joined, as the test's request without a
// join shows.
void VexoNativeEngineImpl::onChannelUserList(const std::vector<VexoNativeEngineUserInfo>& users) {
  vexoLog(kVlogError, "VexoNativeEngineImpl::onChannelUserList size %d", static_cast<int>(users.size()));
  if (VexoNativeEngineEventHandler* eventHandler = handler()) {
    eventHandler->onChannelUserList(users);
  }
}

void VexoNativeEngineImpl::onUserMutedLocal(const std::string& channelId, const std::string& userId, int muteType,
                                            bool mute, const std::string& exten) {
  vexoLog(kVlogWarn, "VexoNativeEngineImpl::onUserMutedLocal channelId %s, userId %s, muteType %d, mute %d",
          channelId.c_str(), userId.c_str(), muteType, mute ? 1 : 0);
  if (VexoNativeEngineEventHandler* eventHandler = channelEventHandler()) {
    eventHandler->onUserMutedLocal(channelId, userId, muteType, mute, exten);
  }
}

void VexoNativeEngineImpl::onUserSwitchedMedia(const std::string& channelId, const std::string& userId, int type,
                                               bool enable, const std::string& exten) {
  vexoLog(kVlogWarn, "VexoNativeEngineImpl::onUserSwitchedMedia channelId %s, userId %s, type %d, enable %d",
          channelId.c_str(), userId.c_str(), type, enable ? 1 : 0);
  if (VexoNativeEngineEventHandler* eventHandler = channelEventHandler()) {
    eventHandler->onUserSwitchedMedia(channelId, userId, type, enable, exten);
  }
}

void VexoNativeEngineImpl::onUserDisconnected(const std::string& channelId, const std::string& userId,
                                              const std::string& exten) {
  vexoLog(kVlogWarn, "VexoNativeEngineImpl::onUserDisconnected channelId %s, userId %s", channelId.c_str(),
          userId.c_str());
  if (VexoNativeEngineEventHandler* eventHandler = channelEventHandler()) {
    eventHandler->onUserDisconnected(channelId, userId, exten);
  }
}

// Told only for the current channel. The empty check matters: with no channel, an event with an
// empty channel id would otherwise equal the empty current id and be relayed.
void VexoNativeEngineImpl::onRestart(const std::string& channelId) {
  vexoLog(kVlogError, "VexoNativeEngineImpl::onRestart channelId %s", channelId.c_str());
  const std::string current = currentChannelId();
  VexoNativeEngineEventHandler* eventHandler = handler();
  if (eventHandler != nullptr && !current.empty() && channelId == current) {
    eventHandler->onRestart();
  }
}

void VexoNativeEngineImpl::onSwitchMedia(const std::string& channelId, const std::string& userId, int type,
                                         int enable) {
  vexoLog(kVlogWarn, "VexoNativeEngineImpl::onSwitchMedia channelId %s, userId %s, type %d, enable %d",
          channelId.c_str(), userId.c_str(), type, enable);
  if (VexoNativeEngineEventHandler* eventHandler = channelEventHandler()) {
    eventHandler->onSwitchMedia(channelId, userId, type, enable);
  }
}

void VexoNativeEngineImpl::onRequest4gPhoneNumber(const VexoGet4GPhoneNumberParams& params) {
  vexoLog(kVlogError, "VexoNativeEngineImpl::onRequest4gPhoneNumber server %s:%d", params.serverAddress.c_str(),
          params.serverPort);
  // Ignored until the engine is initialised; opMu_ is not taken and the result of start is
  // dropped.
  if (initialized_.load(std::memory_order_acquire)) {
    (void)phoneLookups_->start(params);
  }
}

void VexoNativeEngineImpl::onGet4gPhoneNumberResult(const std::string& result) {
  vexoLog(kVlogError, "VexoNativeEngineImpl::onGet4gPhoneNumberResult");
  // Passes the lookup result on as a message, again only once initialised and without reporting
  // any failure.
  if (initialized_.load(std::memory_order_acquire)) {
    (void)messageMgr_->sendGet4gPhoneNumberResult(result);
  }
}

// Only logged; the handler is not told of the first local frame.
void VexoNativeEngineImpl::onFirstLocalVideoFrame(int width, int height) {
  vexoLog(kVlogError, "VexoNativeEngineImpl::onFirstLocalVideoFrame width %d, height %d", width, height);
}

// The media relays from here on log nothing and use handler(), so they reach the handler with or
// without a current channel; the user id is taken by value and moved on.
void VexoNativeEngineImpl::onUserPublishVideo(std::string userId, int positionX, int positionY, int positionZ,
                                              int width, int height, int bgWidth, int bgHeight, bool requestView) {
  if (VexoNativeEngineEventHandler* eventHandler = handler()) {
    eventHandler->onUserPublishVideo(std::move(userId), positionX, positionY, positionZ, width, height, bgWidth,
                                     bgHeight, requestView);
  }
}

void VexoNativeEngineImpl::onUserUnpublishVideo(std::string userId) {
  if (VexoNativeEngineEventHandler* eventHandler = handler()) {
    eventHandler->onUserUnpublishVideo(std::move(userId));
  }
}

void VexoNativeEngineImpl::onShowBackgroundView() {
  if (VexoNativeEngineEventHandler* eventHandler = handler()) {
    eventHandler->onShowBackgroundView();
  }
}

void VexoNativeEngineImpl::onHideBackgroundView() {
  if (VexoNativeEngineEventHandler* eventHandler = handler()) {
    eventHandler->onHideBackgroundView();
  }
}

// The caller's buffer pointer and count go to the handler unchanged; nothing is copied or checked
// here.
void VexoNativeEngineImpl::onAudioFrameProcess(bool flag, int16_t* samples, unsigned long sampleCount,
                                               int samplingFrequency, bool isStereo) {
  if (VexoNativeEngineEventHandler* eventHandler = handler()) {
    eventHandler->onAudioFrameProcess(flag, samples, sampleCount, samplingFrequency, isStereo);
  }
}

void VexoNativeEngineImpl::onUseBackCamera(bool back) {
  if (VexoNativeEngineEventHandler* eventHandler = handler()) {
    eventHandler->onUseBackCamera(back);
  }
}

// A plain relay; with no handler the change is lost.
void VexoNativeEngineImpl::onVideoResolutionChanged(int width, int height) {
  if (VexoNativeEngineEventHandler* eventHandler = handler()) {
    eventHandler->onVideoResolutionChanged(width, height);
  }
}

}  // namespace doridoraz
