// The façade's engine call events: the outgoing call request's result, an incoming call (taken, or answered busy),
// the local answer's result, a callee's answer, the own and the caller's cancel, the ring time-out and ringing. The
// engine raises them on its event-loop thread; they reach these handlers on the main queue, in the engine's order.
// An event reaches the current call only when it names that call's channel. The host's cancel of a ringing call wins
// over the answers that cross it, and of several callees only the first to accept is connected.

#include <algorithm>
#include <cassert>
#include <map>
#include <optional>
#include <utility>

#include "bridge/VEXOEngineKit.h"
#include "bridge/VexoEngineKitCallDeviceInfo.h"
#include "calls/Call.h"
#include "calls/CallPeerExtension.h"
#include "calls/ConversationHost.h"
#include "monitor/PLXMonitorSecurityInfo.h"
#include "monitor/PLXMonitorUserInfo.h"
#include "platform/dispatch.h"
#include "platform/user_defaults.h"
#include "service/DoridoRAZ.h"
#include "service/facade_shared.h"
#include "signaling/NVLogger.h"
#include "signaling/RTCTool.h"
#include "signaling/ServiceMonitor.h"
#include "signaling/user_default_keys.h"

namespace doridoraz {

namespace {

// Record types of the call events.
constexpr int64_t kRecordCallResult = 32;
constexpr int64_t kRecordOwnCancel = 33;
constexpr int64_t kRecordCallerCancelled = 34;
constexpr int64_t kRecordIncoming = 35;
constexpr int64_t kRecordAnswerResult = 36;
constexpr int64_t kRecordAnswered = 37;
constexpr int64_t kRecordRingTimeout = 38;
constexpr int64_t kRecordRinging = 39;

constexpr int32_t kCalleeOffline = 172;
constexpr int32_t kAnswerBusy = 3;
constexpr int32_t kAnswerAccepted = 1;
constexpr int32_t kAnswerRefused = 2;
constexpr int32_t kAnswerTooOld = 4;
constexpr int64_t kAnsweredElsewhere = 1;
constexpr int64_t kRefusedElsewhere = 2;

std::string pretty(const Json::Value& dictionary) {
  return RTCTool::jsonStringWithDictionary(dictionary).value_or("");
}

// Sets the state and runs its handling with no code.
void moveTo(const std::shared_ptr<Call>& call, CallState state) {
  if (!call) {
    return;
  }
  call->setCallState(state);
  call->handleCallState_withErrorCode_errorMessage_monitorUserInfo(0, "", nullptr);
}

// No mark is 0 (unanswered) and none is 2 (accepted).
bool allAnsweredNegatively(const std::map<std::string, int64_t>& tags) {
  return std::none_of(tags.begin(), tags.end(), [](const auto& entry) {
    return entry.second == kCalleeNotAnswered || entry.second == kCalleeAnswered;
  });
}

}  // namespace

std::shared_ptr<PLXMonitorUserInfo> DoridoRAZ::callEventUserInfo() const {
  auto userInfo = PLXMonitorUserInfo::buildWithSessionId(RTCTool::shareInstance().callSessionId());
  auto current = call();
  userInfo->setUuid(current ? current->sid() : std::nullopt);
  return userInfo;
}

std::string DoridoRAZ::chatTypeText() const { return chatType() == 0 ? "audio" : "video"; }

// --- Outgoing call request result.

void DoridoRAZ::onCall(const std::string& channelId, const std::string& callId, const std::string& userId,
                       int32_t result, const std::string& resultMsg, const std::string& exten) {
  assert(isMainThread());
  nvLog(kLogInfo, "onCall:channelId = " + channelId + ",userId = " + userId + ",result = " + std::to_string(result) +
                      ",resultMsg = " + resultMsg);
  auto current = call();
  if (!reachesCurrentCall(current, channelId, "onCall")) {
    return;
  }
  auto userInfo = callEventUserInfo();
  userInfo->setChannelId(channelId);
  userInfo->setCallId(callId);
  userInfo->setUserId(userId);
  userInfo->setExtension(exten);
  userInfo->setResultCode(result);
  userInfo->setResultMsg(resultMsg);
  putCallInfo(current, *userInfo);
  userInfo->setChatType(chatTypeText());
  if (result == 0) {
    if (current) {
      current->setCallId(callId);
    }
    fileMonitorRecord(kRecordCallResult, userInfo);
  } else if (result == kCalleeOffline) {
    userInfo->setResultCode(2000104);
    userInfo->setResultMsg("对方不在线！");
    fileMonitorRecord(kRecordCallResult, userInfo);
    endCall(current, 2000104, "对方不在线！");
  } else {
    const int64_t code = kEngineErrorBase + result;
    userInfo->setResultCode(code);
    userInfo->setResultMsg(resultMsg);
    fileMonitorRecord(kRecordCallResult, userInfo);
    endCall(current, code, resultMsg);
  }
}

// --- Incoming call.

void DoridoRAZ::onCalled(const std::string& channelId, const std::string& callId, const std::string& userId,
                         bool isVideo, bool role, const std::string& exten) {
  assert(isMainThread());
  nvLog(kLogInfo, "onCalled:channelId = " + channelId + ",callId = " + callId + ",userId = " + userId +
                      ",isVideoCall = " + std::to_string(isVideo ? 1 : 0));
  const Participant caller = callerInfo_.value_or(Participant());
  auto userInfo = callEventUserInfo();
  userInfo->setChannelId(channelId);
  userInfo->setUserId(userId);
  userInfo->setExtension(exten);
  userInfo->setRole(role ? 1 : 0);
  userInfo->setCallId(callId);
  userInfo->setChatType(isVideo ? "video" : "audio");
  std::shared_ptr<PLXMonitorSecurityInfo> security;
  if (caller.isPstn) {
    security = PLXMonitorSecurityInfo::buildWithCalleePhoneNumber_calleeShowNumber(caller.phoneNumber,
                                                                                    caller.showNumber);
  }
  const int64_t state = rtcState();
  if (state == 3) {
    rejectChannelIdArray_.push_back(channelId);
    Json::Value extension(Json::objectValue);
    extension["rtcId"] = rtcIdString();
    if (VEXOEngineKit* kit = vexoEngineKit()) {
      (void)kit->answer_callId_remoteUserID_answer_exten(channelId, callId, userId, kAnswerBusy, pretty(extension));
    }
    userInfo->setResultCode(2000117);
    userInfo->setResultMsg("占线在忙");
    userInfo->setRemoteRtcId(caller.rtcId);
    fileMonitorRecord(kRecordIncoming, userInfo, security);
    return;
  }
  if (state != 2) {
    userInfo->setResultCode(1000000);
    userInfo->setResultMsg("RTC未初始化成功");
    userInfo->setRemoteRtcId(caller.rtcId);
    fileMonitorRecord(kRecordIncoming, userInfo, security);
    return;
  }
  // Available: the call is taken whatever kind the last conversation was (no conversation runs in state 2).
  setRtcState(3);
  std::shared_ptr<Call> current = creatNewCall(isVideo);
  current->setIsReceived(true);
  current->setIsPstnCall(false);
  current->setChannelId(channelId);
  current->setCallId(callId);
  current->setSid(newCallSessionId());
  current->setCallerParticipant(callerInfo_);
  userInfo->setUuid(current->sid());
  current->updateCallInfoWithMonitorInfo(*userInfo);
  userInfo->setResultCode(0);
  userInfo->setResultMsg("");
  fileMonitorRecord(kRecordIncoming, userInfo, security);
  moveTo(current, kCallStateAlerting);
}

// --- The local answer's result.

void DoridoRAZ::onAnswer(const std::string& channelId, const std::string& callId, int32_t result,
                         const std::string& resultMsg, const std::string& exten) {
  assert(isMainThread());
  nvLog(kLogInfo, "onAnswer:channelId = " + channelId + ",resultCode = " + std::to_string(result) +
                      ",resultMsg = " + resultMsg);
  const Participant caller = callerInfo_.value_or(Participant());
  auto current = call();
  auto userInfo = callEventUserInfo();
  userInfo->setChannelId(channelId);
  userInfo->setExtension(exten);
  userInfo->setCallId(callId);
  userInfo->setResultCode(result);
  userInfo->setResultMsg(resultMsg);
  userInfo->setChatType(chatTypeText());
  std::shared_ptr<PLXMonitorSecurityInfo> security;
  if (caller.isPstn) {
    security = PLXMonitorSecurityInfo::buildWithCalleePhoneNumber_calleeShowNumber(caller.phoneNumber,
                                                                                    caller.showNumber);
  }
  if (auto rejected = std::find(rejectChannelIdArray_.begin(), rejectChannelIdArray_.end(), channelId);
      rejected != rejectChannelIdArray_.end()) {
    rejectChannelIdArray_.erase(rejected);
    userInfo->setResultCode(2000117);
    userInfo->setResultMsg("占线在忙");
    userInfo->setRemoteRtcId(caller.rtcId);
    fileMonitorRecord(kRecordAnswerResult, userInfo, security);
    return;
  }
  if (!reachesCurrentCall(current, channelId, "onAnswer")) {
    return;
  }
  if (current && current->isRefused()) {
    userInfo->setResultCode(2000106);
    userInfo->setResultMsg("已拒接通话！");
    userInfo->setRemoteRtcId(caller.rtcId);
    fileMonitorRecord(kRecordAnswerResult, userInfo, security);
    endCall(current, 2000106, "您已拒接通话！");
    return;
  }
  putCallInfo(current, *userInfo);
  if (result != 0) {
    userInfo->setResultCode(2000105);
    userInfo->setResultMsg("应答失败！");
    fileMonitorRecord(kRecordAnswerResult, userInfo, security);
    endCall(current, 2000105, "应答失败！");
    return;
  }
  fileMonitorRecord(kRecordAnswerResult, userInfo, security);
  // Only the current incoming call goes on to join the caller's channel, and only while it has not ended: the
  // answers of calls answered busy were settled above by their channels.
  if (!current || !current->isReceived() || current->isCallDestroyed()) {
    return;
  }
  moveTo(current, kCallStateConnecting);
  userWillJoinChannelWithChannelId(channelId);
}

// --- A callee's answer.

void DoridoRAZ::onAnswered(const std::string& channelId, const std::string& callId, const std::string& userId,
                           int32_t answer, bool role, const std::string& exten) {
  assert(isMainThread());
  nvLog(kLogInfo, "onAnswered:channelId = " + channelId + ",userId = " + userId + ",answer = " +
                      std::to_string(answer) + ",extension = " + exten);
  auto current = call();
  if (!reachesCurrentCall(current, channelId, "onAnswered")) {
    return;
  }
  auto userInfo = callEventUserInfo();
  userInfo->setChannelId(channelId);
  userInfo->setExtension(exten);
  userInfo->setCallId(callId);
  userInfo->setRole(role ? 1 : 0);
  userInfo->setAnswer(answer);
  userInfo->setResultCode(0);
  userInfo->setResultMsg("");
  userInfo->setUserId(userId);
  userInfo->setChatType(chatTypeText());
  putCallInfo(current, *userInfo);
  const std::optional<std::string> calleeId = answeredCalleeRtcId(exten);
  auto mark = [&](int64_t value) {
    return current && calleeId && current->setCalleeRefuseTag(*calleeId, value);
  };
  auto negativeAll = [&] {
    auto tags = current ? current->calleesRefuseTag() : std::nullopt;
    return tags && allAnsweredNegatively(*tags);
  };
  auto endRefused = [&](int64_t code, const std::string& message) {
    userInfo->setResultCode(code);
    userInfo->setResultMsg(message);
    fileMonitorRecord(kRecordAnswered, userInfo);
    if (current) {
      current->setIsRefused(true);
    }
    endCall(current, code, message);
  };

  if (current && current->isCallDestroyed()) {
    // An answer to a call that has ended (after its host hung up, say) is only recorded: it neither moves the call
    // nor cancels anyone on a channel that the call has left.
    fileMonitorRecord(kRecordAnswered, userInfo);
    return;
  }
  if (answer == kAnswerAccepted) {
    acceptAnswer(current, calleeId, userInfo);
    return;
  }
  if (answer == kAnswerRefused) {
    (void)mark(kCalleeRefused);
    if (!current || current->cancleFlag() != 1) {
      cancelOtherCalleesWithAnswerWay_rtcId(kRefusedElsewhere, calleeId);
      endRefused(2000106, "对方拒接电话！");
    } else if (negativeAll()) {
      endRefused(2000106, "对方拒接电话！");
    }
    return;
  }
  if (answer == kAnswerBusy && exten == "busy") {
    endRefused(2000109, "对方占线在忙！");
    return;
  }
  if (mark(kCalleeRefused) && negativeAll()) {
    if (current) {
      current->setIsRefused(true);
    }
    if (answer == kAnswerTooOld) {
      endRefused(2000110, "对方版本过低！");
    } else if (answer == kAnswerBusy) {
      endRefused(2000109, "对方占线在忙！");
    }
  }
}

void DoridoRAZ::acceptAnswer(const std::shared_ptr<Call>& current, const std::optional<std::string>& calleeId,
                             const std::shared_ptr<PLXMonitorUserInfo>& userInfo) {
  auto record = [&](int64_t code, const std::string& message) {
    userInfo->setResultCode(code);
    userInfo->setResultMsg(message);
    fileMonitorRecord(kRecordAnswered, userInfo);
  };
  if (current && current->isCancelledByHost()) {
    // The acceptance crossed the host's cancel: the hang-up wins. The call ends here and leaves its channel; the
    // callee hears the cancel, or else the caller leaving the channel that it joins.
    record(2000107, "您已取消呼叫!");
    endCall(current, 2000107, "您已取消呼叫!");
    return;
  }
  const std::optional<std::map<std::string, int64_t>> tags = current ? current->calleesRefuseTag() : std::nullopt;
  auto answered = [](const auto& entry) { return entry.second == kCalleeAnswered; };
  const bool answeredAlready = current && (current->callState() == kCallStateActive ||
                                           (tags && std::any_of(tags->begin(), tags->end(), answered)));
  if (answeredAlready) {
    // Another callee's acceptance came first: the call is that callee's. This one crossed the 2000132 cancel sent
    // to it then, which takes it out of the call; the answered callee is not cancelled, and the host hears no second
    // answer.
    if (calleeId && tags && tags->count(*calleeId) != 0 && tags->at(*calleeId) != kCalleeAnswered) {
      (void)current->setCalleeRefuseTag(*calleeId, kCalleeRefused);
    }
    record(2000132, "其他端已接听");
    return;
  }
  if (current) {
    current->setCallState(kCallStateActive);
  }
  record(0, "");
  if (current) {
    current->handleCallState_withErrorCode_errorMessage_monitorUserInfo(0, "", nullptr);
    if (calleeId && current->setCalleeRefuseTag(*calleeId, kCalleeAnswered)) {
      for (const Participant& callee : current->calleeParticipants()) {
        if (callee.rtcId == *calleeId) {
          current->setActiveCalleeParticipant(callee);
        }
      }
    }
  }
  cancelOtherCalleesWithAnswerWay_rtcId(kAnsweredElsewhere, calleeId);
}

void DoridoRAZ::cancelOtherCalleesWithAnswerWay_rtcId(int64_t answerWay, const std::optional<std::string>& rtcId) {
  if (!rtcId || rtcId->empty()) {
    return;
  }
  auto current = call();
  VEXOEngineKit* kit = vexoEngineKit();
  if (!current || kit == nullptr) {
    return;
  }
  Json::Value extension(Json::objectValue);
  if (answerWay == kAnsweredElsewhere) {
    extension["causeCode"] = 2000132;
    extension["cause"] = "其他端已接听";
  } else if (answerWay == kRefusedElsewhere) {
    extension["causeCode"] = 2000133;
    extension["cause"] = "其他端已拒接";
  }
  const std::string text = pretty(extension);
  const std::string appKey = settings().appKey;
  const std::string channelId = current->channelId().value_or("");
  for (const Participant& callee : current->calleeParticipants()) {
    if (callee.rtcId == *rtcId) {
      continue;
    }
    (void)kit->cancelCallDevices_devices_exten(channelId, {VexoEngineKitCallDeviceInfo{callee.rtcId, appKey}}, text);
  }
}

bool DoridoRAZ::isPeerOfCall(const Call& call, const std::string& remoteUserId) const {
  const std::optional<Participant> peer = call.isReceived() ? call.callerParticipant() : call.activeCalleeParticipant();
  if (!peer || remoteUserId.empty()) {
    return true;
  }
  // The caller of an incoming call came with its session id, which is what the engine knows it by.
  if (!peer->uuid.empty()) {
    return remoteUserId == peer->uuid;
  }
  const auto announced = peerInfoDic_.find(remoteUserId);
  return announced == peerInfoDic_.end() || announced->second.rtcId.empty() || peer->rtcId.empty() ||
         announced->second.rtcId == peer->rtcId;
}

// --- Cancels.

void DoridoRAZ::onCancelCall(const std::string& channelId, const std::string& userId, int32_t errCode,
                             const std::string& errMsg, const std::string& exten) {
  assert(isMainThread());
  nvLog(kLogWarn, "onCancelCall:channelId = " + channelId + ",userId = " + userId + ",errCode = " +
                      std::to_string(errCode) + ",errMsg = " + errMsg + ",extension = " + exten);
  auto current = call();
  if (!reachesCurrentCall(current, channelId, "onCancelCall")) {
    return;
  }
  auto userInfo = callEventUserInfo();
  userInfo->setChannelId(channelId);
  userInfo->setUserId(userId);
  userInfo->setExtension(exten);
  putCallInfo(current, *userInfo);
  userInfo->setResultCode(errCode);
  userInfo->setResultMsg(errMsg);
  if (current && current->isCallTimeOut()) {
    userInfo->setResultCode(2000108);
    userInfo->setResultMsg("呼叫超时，请稍后重拨!");
    fileMonitorRecord(kRecordOwnCancel, userInfo);
    endCall(current, 2000108, "呼叫超时，请稍后重拨!");
    return;
  }
  // The host's own cancel ends the call whatever the callees answered meanwhile; the answers to the cancels that an
  // answer sent to the other callees only leave their records.
  if (auto tags = current ? current->calleesRefuseTag() : std::nullopt;
      tags && !current->isCancelledByHost() && std::any_of(tags->begin(), tags->end(), [](const auto& entry) {
        return entry.second == kCalleeRefused || entry.second == kCalleeAnswered;
      })) {
    fileMonitorRecord(kRecordOwnCancel, userInfo);
    return;
  }
  userInfo->setResultCode(2000107);
  userInfo->setResultMsg("您已取消呼叫!");
  fileMonitorRecord(kRecordOwnCancel, userInfo);
  endCall(current, 2000107, "您已取消呼叫!");
}

void DoridoRAZ::onCanceledCall(const std::string& channelId, const std::string& userId, const std::string& exten) {
  assert(isMainThread());
  nvLog(kLogWarn, "onCanceledCall:channelId = " + channelId + ",userId = " + userId + ",extension = " + exten);
  const Participant caller = callerInfo_.value_or(Participant());
  auto current = call();
  auto userInfo = callEventUserInfo();
  userInfo->setChannelId(channelId);
  userInfo->setUserId(userId);
  userInfo->setExtension(exten);
  userInfo->setResultCode(0);
  userInfo->setResultMsg("");
  std::shared_ptr<PLXMonitorSecurityInfo> security;
  if (caller.isPstn) {
    security = PLXMonitorSecurityInfo::buildWithCalleePhoneNumber_calleeShowNumber(caller.phoneNumber,
                                                                                    caller.showNumber);
  }
  // While busy, only the caller of the current incoming call cancels that call (by its channel, even while a second
  // call answered busy is being settled); any other cancel is that of a call that was answered busy.
  const bool ofCurrentCall = current && current->channelId() == channelId;
  if (rtcState() == 3 && !(ofCurrentCall && current->isReceived())) {
    userInfo->setRemoteRtcId(caller.rtcId);
    fileMonitorRecord(kRecordCallerCancelled, userInfo, security);
    return;
  }
  if (!reachesCurrentCall(current, channelId, "onCanceledCall")) {
    return;
  }
  putCallInfo(current, *userInfo);
  const CanceledCallCause cause = canceledCallCause(exten);
  userInfo->setResultCode(cause.code);
  userInfo->setResultMsg(cause.message);
  fileMonitorRecord(kRecordCallerCancelled, userInfo, security);
  endCall(current, cause.code, cause.message);
}

// --- Ring time-out and ringing.

void DoridoRAZ::onCallTimeout(const std::string& channelId, const std::string& userId) {
  assert(isMainThread());
  nvLog(kLogWarn, "onCallTimeout:channelId = " + channelId + ",userId = " + userId);
  if (chatType() != 0 && chatType() != 2) {
    return;
  }
  auto current = call();
  if (!reachesCurrentCall(current, channelId, "onCallTimeout")) {
    return;
  }
  auto userInfo = callEventUserInfo();
  userInfo->setChannelId(channelId);
  userInfo->setUserId(userId);
  userInfo->setChatType(chatTypeText());
  putCallInfo(current, *userInfo);
  fileMonitorRecord(kRecordRingTimeout, userInfo);
  if (current) {
    current->setIsCallTimeOut(true);
    current->stop();
  }
}

void DoridoRAZ::onRinging(const std::string& channelId, const std::string& callId, const std::string& userId,
                          const std::string& deviceId, const std::string& exten) {
  assert(isMainThread());
  nvLog(kLogInfo, "onRinging:channelId = " + channelId + ",userId = " + userId + ",deviceId = " + deviceId);
  if (chatType() != 0 && chatType() != 2) {
    return;
  }
  auto current = call();
  if (!reachesCurrentCall(current, channelId, "onRinging")) {
    return;
  }
  auto userInfo = callEventUserInfo();
  userInfo->setChannelId(channelId);
  userInfo->setUserId(userId);
  userInfo->setCallId(callId);
  userInfo->setDeviceId(deviceId);
  userInfo->setExtension(exten);
  fileMonitorRecord(kRecordRinging, userInfo);
  // A callee's device that rings after another callee answered, or after the host's cancel, rings no more for the
  // host: ringing again would tell the host so and arm the ringing time-out, which would hang the answered call up.
  // (A call that has ended takes the ringing as before: it only releases the media again.)
  if (current && !current->isCallDestroyed() &&
      (current->callState() >= kCallStateActive || current->isCancelledByHost())) {
    return;
  }
  moveTo(current, kCallStateRinging);
}

}  // namespace doridoraz
