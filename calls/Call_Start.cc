// A call's host operations: start (outgoing checks and records, media start; incoming answer), stop (cancel, hang
// up, refuse), mute and the call time-out.

#include <json/value.h>

#include <utility>

#include "bridge/VEXOEngineKit.h"
#include "calls/Call.h"
#include "calls/ConversationHost.h"
#include "calls/conversation_constants.h"
#include "monitor/PLXMonitor.h"
#include "platform/dispatch.h"
#include "signaling/NVLogger.h"
#include "signaling/RTCTool.h"

namespace doridoraz {

namespace {

// Record types passed to the monitor: the start record is filed by the start checks and the
// incoming answer, and the stop record by stop's branches. The channel record is filed once the
// caller has asked the engine for a channel.
constexpr int64_t kRecordStart = 15;
constexpr int64_t kRecordStop = 21;
constexpr int64_t kRecordChannelCreated = 25;

// Outcomes of the start checks and of stop that only an audio call raises or records.
constexpr char kNoPstnCallee[] = "PSTN号码为空,无法进行拨打操作！";
// A call-center call with no number is ended with this message, and no start record is filed for
// it.
constexpr char kNoCallCenterCallee[] = "CallCenter号码为空,无法进行拨打操作！";
// This text goes only into the stop record; hangUp ends the call with kCallHangUp.
constexpr char kHangUpRecord[] = "主动挂断！";
// Only recorded: refuse ends nothing itself, so this code never reaches the delegate from here.
constexpr int64_t kRefuseCode = 2000106;
constexpr char kRefuseRecord[] = "拒接电话！";

// Both bounds are inclusive. setCallTimeout ignores a value outside 30–90, so 29 or 91 changes
// neither the local nor the engine time-out.
constexpr int32_t kMinCallTimeout = 30;
constexpr int32_t kMaxCallTimeout = 90;
// The local ringing time-out runs out this long after the engine's own.
constexpr int32_t kLocalTimeoutMargin = 3;

// The monitor's result is discarded, and every record is filed with api level 1 from here.
void fileRecord(int64_t type, int64_t callType, PLXMonitorUserInfo& userInfo, const PLXMonitorSecurityInfo* security) {
  (void)PLXMonitor::monitorWithType_callType_userInfo_securityInfo_apiLevel(type, callType, &userInfo, security,
                                                                            PLXNumber(1));
}

}  // namespace

// --- Start.

void Call::start() {
  // Start works from this one copy of the fields, so changes made while it runs are not seen by
  // the checks.
  const Fields fields = this->fields();
  // A refused start returns before any record, tone or media work.
  if (!admitStart(fields.isReceived)) {
    return;
  }
  // An incoming start answers the call, and none of the outgoing checks or the caller's media path
  // applies.
  if (fields.isReceived) {
    startIncoming(fields);
    return;
  }
  // Outgoing calls that pass their checks (internet, telephone, call center, or any other type)
  // all go on to the caller's media start.
  if (checkOutgoingStart(fields)) {
    startCallerMedia();
  }
}

// Being stale is checked first, so a stale call never marks itself started. The exchange lets only
// the first start through, even when two threads race.
bool Call::admitStart(bool isReceived) {
  const std::string line = std::string(isReceived ? "被叫" : "主叫") + className() + "，start()";
  // A stale start would arm the set-up watchdog, which ends whatever conversation runs when it fires, and start the
  // media engine again.
  if (isStale()) {
    nvLog(kLogWarn, line + ": the call has ended, ignored");
    return false;
  }
  if (isStarted_.exchange(true)) {
    nvLog(kLogWarn, line + ": the call has started already, ignored");
    return false;
  }
  nvLog(kLogInfo, line);
  return true;
}

// Never true when there is no host or the host has no rtcId. Every callee is compared, not only
// the first.
bool Call::isCallingSelf(const Fields& fields) {
  const auto conversations = host();
  const std::optional<std::string> self = conversations ? conversations->rtcIdString() : std::nullopt;
  for (const Participant& callee : fields.calleeParticipants) {
    if (self && callee.rtcId == *self) {
      return true;
    }
  }
  return false;
}

// startPlay plays only when the returned bytes are non-empty. A delegate without the callback
// leaves the call silent, and the call still goes on.
void Call::playRingBackTone() {
  std::shared_ptr<CallDelegate> delegate = this->delegate();
  if (delegate && delegate->ringtoneWithCaller) {
    // Asked on the thread that starts the call.
    nvLog(kLogInfo, "ringtoneWithCaller");
    setRingToneData(delegate->ringtoneWithCaller(shared_from_this()));
    startPlay();
  }
}

// Called after the checks pass and before the engine has a channel.
void Call::startCallerMedia() {
  // The ring-back question may have stopped the call: an ended call arms no watchdog.
  if (isCallDestroyed()) {
    return;
  }
  if (auto conversations = host()) {
    conversations->startSturnInfoTimer();
  }
  // The captured shared pointer keeps the call alive until the media engine is set up and the
  // channel is made on the global queue.
  globalQueue().async([self = shared_from_this()] {
    initMediaEngine();
    self->callerConnectMediaServer();
  });
}

// Fills one start record. The fail lambda writes its code and message into that record, files it,
// ends the call and returns false. For example, an internet call with no callees is recorded and
// ended with kCallNoCalleeCode, and startCallerMedia is never reached.
bool Call::checkOutgoingStart(const Fields& fields) {
  auto userInfo = PLXMonitorUserInfo::buildWithSessionId(RTCTool::shareInstance().callSessionId());
  userInfo->setIsReceived(fields.isReceived);
  userInfo->setTimestamp(RTCTool::getMillisecondTimeStamp());
  userInfo->setUuid(fields.sid);
  userInfo->setResultMsg("");
  userInfo->setResultCode(0);
  const auto fail = [&](int64_t code, const char* message, int64_t callType, const PLXMonitorSecurityInfo* security) {
    userInfo->setResultMsg(message);
    userInfo->setResultCode(code);
    fileRecord(kRecordStart, callType, *userInfo, security);
    destroyCallWithErrorCode_errorMessage(code, message);
    return false;
  };
  // Only the first callee is checked for presence and number, even when there are several.
  const Participant* firstCallee = fields.calleeParticipants.empty() ? nullptr : &fields.calleeParticipants.front();

  switch (fields.callType) {
    case kCallTypeInternet: {
      putPeerInto(fields, *userInfo);
      constexpr int64_t kInternetToInternet = 2;
      if (firstCallee == nullptr) {
        return fail(kCallNoCalleeCode, kCallNoInternetCallee, kInternetToInternet, nullptr);
      }
      if (isCallingSelf(fields)) {
        return fail(kCallCallingSelfCode, kCallCallingSelf, kInternetToInternet, nullptr);
      }
      // The success record keeps code 0 and an empty message, and it is filed before the ring-back
      // question.
      fileRecord(kRecordStart, kInternetToInternet, *userInfo, nullptr);
      playRingBackTone();
      return true;
    }
    case kCallTypePstn: {
      constexpr int64_t kInternetToPstn = 1;
      // The first callee's numbers are attached even when its phone number is empty, so the
      // failure record carries them.
      const auto security = firstCallee == nullptr
                                ? nullptr
                                : PLXMonitorSecurityInfo::buildWithCalleePhoneNumber_calleeShowNumber(
                                      firstCallee->phoneNumber, firstCallee->showNumber);
      if (firstCallee == nullptr || firstCallee->phoneNumber.empty()) {
        return fail(kCallNoCalleeCode, kNoPstnCallee, kInternetToPstn, security.get());
      }
      fileRecord(kRecordStart, kInternetToPstn, *userInfo, security.get());
      return true;
    }
    // Call-center starts file no start record, on success or failure.
    case kCallTypeCallCenter:
      if (firstCallee == nullptr || firstCallee->phoneNumber.empty()) {
        destroyCallWithErrorCode_errorMessage(kCallNoCalleeCode, kNoCallCenterCallee);
        return false;
      }
      return true;
    // Other call types pass with nothing checked or recorded.
    default:
      return true;
  }
}

// Runs on the global queue, after the media engine is set up.
void Call::callerConnectMediaServer() {
  if (refusedAsStale("callerConnectMediaServer()")) {
    return;
  }
  nvLog(kLogInfo, std::string(className()) + "开始建立通话");
  VEXOEngineKit* kit = engineKit();
  if (kit != nullptr) {
    (void)kit->setChannelProfile_isVideoCall_isAudioCall(1, false, true);
  }
  // None when the engine kit cannot make a channel; it is kept and passed on as none.
  const std::optional<std::string> channel = kit != nullptr ? kit->createNewChannel(kBizId) : std::nullopt;
  // Stored even when empty, so the host is told to join no channel.
  setChannelId(channel);
  const Fields fields = this->fields();

  auto userInfo = PLXMonitorUserInfo::buildWithSessionId(RTCTool::shareInstance().callSessionId());
  userInfo->setChannelId(channel);
  userInfo->setIsReceived(fields.isReceived);
  userInfo->setUuid(fields.sid);
  putPeerInto(fields, *userInfo);
  (void)PLXMonitor::monitorWithType_userInfo_securityInfo(kRecordChannelCreated, userInfo.get(), nullptr);
  // The monitor record is filed before the call-destroyed check, so a call that ended meanwhile
  // still records its channel.
  connectToChannel(channel);
}

// The call may have ended while the channel was being made; in that case it neither changes state
// nor asks the host to join.
void Call::connectToChannel(const std::optional<std::string>& channel) {
  if (isCallDestroyed()) {
    return;
  }
  setCallState(kCallStateConnecting);
  handleState(kCallStateConnecting, 0, "", nullptr);
  if (auto conversations = host()) {
    conversations->userWillJoinChannelWithChannelId(channel);
  }
}

// stopPlay comes first, stopping the incoming ring and posting the cancellation of any armed
// time-out. The engine answer runs later on the global queue, while the permission check is armed
// at once from this thread.
void Call::startIncoming(const Fields& fields) {
  auto userInfo = callUserInfo(fields);
  userInfo->setResultMsg("");
  userInfo->setResultCode(0);
  fileRecord(kRecordStart, monitorCallTypeOf(fields), *userInfo, nullptr);
  stopPlay();
  globalQueue().async([self = shared_from_this(), fields] {
    initMediaEngine();
    if (VEXOEngineKit* kit = engineKit()) {
      (void)kit->setChannelProfile_isVideoCall_isAudioCall(1, false, true);
    }
    self->answerEngine(fields, kCallAnswerAccept);
  });
  permissionHandler();
}

// Missing channel, call or caller ids go to the engine as empty strings.
void Call::answerEngine(const Fields& fields, int32_t answer) const {
  if (VEXOEngineKit* kit = engineKit()) {
    (void)kit->answer_callId_remoteUserID_answer_exten(fields.channelId.value_or(""), fields.callId.value_or(""),
                                                       fields.callerParticipant ? fields.callerParticipant->rtcId : "",
                                                       answer, getExtendJsonStr());
  }
}

// Uses the host's engine kit rather than engineKit(), so with no host nothing is cancelled.
void Call::cancelCallee(const Fields& fields, const Participant& callee) {
  const auto conversations = host();
  VEXOEngineKit* kit = conversations ? conversations->vexoEngineKit() : nullptr;
  if (kit != nullptr) {
    (void)kit->cancelCallDevices_devices_exten(
        fields.channelId.value_or(""), {VexoEngineKitCallDeviceInfo{callee.rtcId, conversations->appKey()}}, "");
  }
}

// The rtcId is empty when there is no host, and the whole string is empty if the dictionary does
// not serialize.
std::string Call::getExtendJsonStr() const {
  const auto conversations = host();
  Json::Value extension(Json::objectValue);
  extension["rtcId"] = (conversations ? conversations->rtcIdString() : std::nullopt).value_or("");
  return RTCTool::jsonStringWithDictionary(extension).value_or("");
}

// --- Stop.

void Call::stop() {
  if (refusesStaleStop()) {
    return;
  }
  nvLog(kLogInfo, std::string(className()) + "通话，stop()");
  const Fields fields = this->fields();
  const auto conversations = host();
  // Without a sent request there is nothing to cancel towards the engine.
  const bool requestSent = conversations && conversations->hasCalledAction();
  // Whatever state a late event left behind, an ended call cancels and refuses nothing towards the engine: it takes
  // the hang-up branch, whose destroy changes nothing.
  const bool ended = isCallDestroyed();
  // The branch comparisons rely on the numeric order of the state constants. An outgoing call
  // still ringing with its request sent is cancelled, while one whose request was not sent hangs
  // up. An incoming call before routing refuses, and one at routing or later hangs up.
  if (!ended && !fields.isReceived && fields.callState <= kCallStateRinging && requestSent) {
    cancelOutgoing(fields);
  } else if (ended || !fields.isReceived || fields.callState >= kCallStateRouting) {
    hangUp(fields);
  } else {
    refuse(fields);
  }
}

std::shared_ptr<PLXMonitorUserInfo> Call::stopUserInfo(const Fields& fields, int64_t code, const std::string& msg) {
  auto userInfo = callUserInfo(fields);
  userInfo->setIsStopBySelf(true);
  userInfo->setResultCode(code);
  userInfo->setResultMsg(msg);
  return userInfo;
}

// A telephone caller's numbers come first, then the first callee's numbers; with no callees there
// is no security info.
std::shared_ptr<PLXMonitorSecurityInfo> Call::stopSecurityInfo(const Fields& fields) {
  if (fields.callerParticipant && fields.callerParticipant->isPstn) {
    return PLXMonitorSecurityInfo::buildWithCalleePhoneNumber_calleeShowNumber(fields.callerParticipant->phoneNumber,
                                                                               fields.callerParticipant->showNumber);
  }
  if (fields.calleeParticipants.empty()) {
    return nullptr;
  }
  const Participant& callee = fields.calleeParticipants.front();
  return PLXMonitorSecurityInfo::buildWithCalleePhoneNumber_calleeShowNumber(callee.phoneNumber, callee.showNumber);
}

// Sends and records one cancel per internet callee, or one for a telephone call's first callee. A
// call-center call, or a telephone call without callees, only notes the host's cancel. No branch
// here ends the call.
void Call::cancelOutgoing(const Fields& fields) {
  noteCancelledByHost();
  const int64_t monitorCallType = monitorCallTypeOf(fields);
  if (fields.callType == kCallTypeInternet) {
    // One cancel, and one record, per callee.
    for (const Participant& callee : fields.calleeParticipants) {
      cancelCallee(fields, callee);
      setCallState(kCallStateCancelling);
      auto userInfo = stopUserInfo(fields, 0, "");
      fileRecord(kRecordStop, monitorCallType, *userInfo, nullptr);
    }
  } else if (fields.callType == kCallTypePstn && !fields.calleeParticipants.empty()) {
    const Participant& callee = fields.calleeParticipants.front();
    if (VEXOEngineKit* kit = engineKit()) {
      (void)kit->cancelCallPstn_phoneNumber_mcuNumber_userID_exten(fields.channelId.value_or(""), callee.phoneNumber,
                                                                   callee.showNumber, fields.pstnUUID.value_or(""), "");
    }
    setCallState(kCallStateCancelling);
    auto userInfo = stopUserInfo(fields, 0, "");
    auto security =
        PLXMonitorSecurityInfo::buildWithCalleePhoneNumber_calleeShowNumber(callee.phoneNumber, callee.showNumber);
    fileRecord(kRecordStop, monitorCallType, *userInfo, security.get());
  }
}

// The record is filed before the destroy, with the first callee's or the telephone caller's
// numbers.
void Call::hangUp(const Fields& fields) {
  auto userInfo = stopUserInfo(fields, kCallHangUpCode, kHangUpRecord);
  fileRecord(kRecordStop, monitorCallTypeOf(fields), *userInfo, stopSecurityInfo(fields).get());
  destroyCallWithErrorCode_errorMessage(kCallHangUpCode, kCallHangUp);
}

// The refusal is recorded as soon as it is sent, before the engine confirms it.
void Call::refuse(const Fields& fields) {
  // The call ends when the engine confirms the refusal; until then it goes on ringing.
  setIsRefused(true);
  answerEngine(fields, kCallAnswerRefuse);
  auto userInfo = stopUserInfo(fields, kRefuseCode, kRefuseRecord);
  fileRecord(kRecordStop, monitorCallTypeOf(fields), *userInfo, stopSecurityInfo(fields).get());
}

// --- Mute and the call time-out.

void Call::mute() {
  // A stale call neither touches the engine nor changes its muted flag.
  if (refusedAsStale("mute()")) {
    return;
  }
  nvLog(kLogInfo, std::string(className()) + "静音 mute()");
  if (VEXOEngineKit* kit = engineKit()) {
    (void)kit->muteLocalAudioStream(true);
  }
  // The flag is set even when there is no engine kit to mute.
  setIsMuted(true);
}

void Call::unmute() {
  if (refusedAsStale("unmute()")) {
    return;
  }
  nvLog(kLogInfo, std::string(className()) + "取消静音 unmute()");
  if (VEXOEngineKit* kit = engineKit()) {
    (void)kit->muteLocalAudioStream(false);
  }
  setIsMuted(false);
}

// The value is logged before the range check, so ignored values still appear in the log.
void Call::setCallTimeout(int32_t seconds) {
  if (refusedAsStale("setCallTimeout()")) {
    return;
  }
  nvLog(kLogInfo, std::string(className()) + "设置超时 setCallTimeout(), time = " + std::to_string(seconds));
  if (seconds < kMinCallTimeout || seconds > kMaxCallTimeout) {
    return;
  }
  // The local timer runs 3 s past the engine's: 30 gives a 33 s local ringing time-out.
  setTimeout(seconds + kLocalTimeoutMargin);
  if (VEXOEngineKit* kit = engineKit()) {
    kit->setCallTimeout(seconds);
  }
}

}  // namespace doridoraz
