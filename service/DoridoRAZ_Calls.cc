// The façade's creation of calls: internet, telephone, call-centre and video calls with their limits, the
// participant builder and the camera resolution helpers.

#include <algorithm>
#include <cassert>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "calls/Call.h"
#include "calls/VideoCall.h"
#include "calls/VideoRoom.h"
#include "monitor/PLXMonitorSecurityInfo.h"
#include "monitor/PLXMonitorUserInfo.h"
#include "platform/dispatch.h"
#include "platform/text_values.h"
#include "platform/user_defaults.h"
#include "service/DoridoRAZ.h"
#include "service/facade_shared.h"
#include "service/id_bound.h"
#include "signaling/NVLogger.h"
#include "signaling/RTCTool.h"
#include "signaling/ServiceMonitor.h"
#include "signaling/user_default_keys.h"

namespace doridoraz {

namespace {

// Creates internet, telephone, call-centre and video calls for the façade and refuses those whose
// input breaks the limits. Each public creator runs its main-queue twin inside onMain and returns
// what that twin stored. The twins check the service state and the id or number lengths, then
// build a fresh call through creatNewCall, fill in its parties, and check the extend string and
// the callee count last. A call refused after it is built is destroyed through refuseCall.
// Internet and telephone creations also file a monitor record, with the refusal code when there is
// one.
constexpr size_t kMaxCallees = 10;
constexpr int64_t kTooManyCalleesCode = 2000134;
constexpr char kTooManyCallees[] = "被叫数量超过10个";
// The call-creation record and its call types.
constexpr int64_t kRecordCallCreated = 23;
// Record call types for telephone and internet creations. Call-centre and video creations file no
// record in this code.
constexpr int64_t kRecordCallTypeToPstn = 1;
constexpr int64_t kRecordCallTypeToInternet = 2;
// Has no entry in the videoSizeForResolutionType table, so a room that reports it gets the 368x640
// fallback size.
constexpr int64_t kUnsetResolutionType = 7;

// Wraps the texts in parentheses with ", " between them. For example, {"a","b"} gives "(a, b)" and
// an empty list gives "()". It is only used for logging.
std::string joined(const std::vector<std::string>& texts) {
  std::string out = "(";
  for (size_t i = 0; i < texts.size(); ++i) {
    out += (i == 0 ? "" : ", ") + texts[i];
  }
  return out + ")";
}

// The refusal of the first callee id that is too long; none when each is short enough.
std::optional<std::string> calleesRefusal(const std::vector<std::string>& rtcIds) {
  for (const std::string& rtcId : rtcIds) {
    if (idTooLong(rtcId)) {
      return idTooLongText("VOIP号码", rtcId.size());
    }
  }
  return std::nullopt;
}

// The refusal of a telephone or call-centre ("PSTN", "CallCenter") number or shown number that is too long; none when
// both are short enough.
std::optional<std::string> numbersRefusal(const std::string& kind, const std::string& phoneNumber,
                                          const std::string& showNumber) {
  // The phone number is checked before the shown number, so when both are too long only the phone
  // number's refusal comes back. The kind is prefixed to the label in the message.
  if (idTooLong(phoneNumber)) {
    return idTooLongText(kind + "号码", phoneNumber.size());
  }
  if (idTooLong(showNumber)) {
    return idTooLongText(kind + "显示号码", showNumber.size());
  }
  return std::nullopt;
}

// Files the creation record only when a service monitor is available. The monitor's return value
// is discarded and the API level is always 1.
void fileCreationRecord(int64_t callType, const std::shared_ptr<PLXMonitorUserInfo>& userInfo,
                        const std::shared_ptr<PLXMonitorSecurityInfo>& securityInfo) {
  if (auto monitor = serviceMonitor()) {
    (void)monitor->monitorWithType_callType_userInfo_securityInfo_apiLevel(kRecordCallCreated, callType, userInfo,
                                                                           securityInfo, 1);
  }
}

// Files the creation record of a call refused with code and message.
void fileRefusedCreation(int64_t callType, const std::shared_ptr<PLXMonitorUserInfo>& userInfo, int64_t code,
                         const std::string& message,
                         const std::shared_ptr<PLXMonitorSecurityInfo>& securityInfo = nullptr) {
  // Writes the refusal into the caller's userInfo, so userInfo must not be null.
  userInfo->setResultCode(code);
  userInfo->setResultMsg(message);
  fileCreationRecord(callType, userInfo, securityInfo);
}

}  // namespace

// --- Host operations.

std::shared_ptr<Call> DoridoRAZ::createVoipCall_cancleFlag_withExtendString(const std::vector<std::string>& rtcIds,
                                                                             int64_t cancleFlag,
                                                                             const std::string& extendString) {
  std::shared_ptr<Call> made;
  // made is written inside the block and read after onMain returns. The caller therefore gets the
  // call only if the block has run by then, and null otherwise. The three creators below follow
  // the same pattern.
  onMain([&] { made = createVoipCallOnMain(rtcIds, cancleFlag, extendString); });
  return made;
}

std::shared_ptr<Call> DoridoRAZ::createPstnCall_andCalleeShowNumber_customLine_andServerRecordEnabled_withExtendString(
    const std::string& phoneNumber, const std::string& showNumber, const std::string& customLine,
    bool serverRecordEnabled, const std::string& extendString) {
  std::shared_ptr<Call> made;
  onMain([&] { made = createPstnCallOnMain(phoneNumber, showNumber, customLine, serverRecordEnabled, extendString); });
  return made;
}

std::shared_ptr<Call> DoridoRAZ::createCenterCall_andCalleeShowNumber_withExtendString(const std::string& phoneNumber,
                                                                                        const std::string& showNumber,
                                                                                        const std::string& extendString) {
  std::shared_ptr<Call> made;
  onMain([&] { made = createCenterCallOnMain(phoneNumber, showNumber, extendString); });
  return made;
}

std::shared_ptr<VideoCall> DoridoRAZ::createVideoCall_cancleFlag_withExtendString(
    const std::vector<std::string>& rtcIds, int64_t cancleFlag, const std::string& extendString) {
  std::shared_ptr<VideoCall> made;
  onMain([&] { made = createVideoCallOnMain(rtcIds, cancleFlag, extendString); });
  return made;
}

void DoridoRAZ::setCameraResolutionType(int64_t /*resolutionType*/) {
  // The façade's stored type is set first, so video calls built later by creatNewCall start with
  // it. The room and the current video call are updated only if they exist.
  onMain([this] {
    videoResolutionType_ = kUnsetResolutionType;
    if (auto room = videoRoom()) {
      room->setResolutionType(kUnsetResolutionType);
      // The room's width and height come from the type the room reports back after the set. If it
      // reports 7, the lookup falls back to 368x640.
      const auto [width, height] = videoSizeForResolutionType(room->resolutionType());
      room->setResolutionWitdh(width);
      room->setResolutionHeight(height);
    }
    if (auto current = videoCall()) {
      current->setResolutionType(kUnsetResolutionType);
    }
  });
}

// --- Helpers.

Participant DoridoRAZ::createParticipantWithRtcId_withCustomId_withIsPsth_withPhoneNumber_withShowNumber_withUuid(
    const std::string& rtcId, const std::string& customId, bool isPstn, const std::string& phoneNumber,
    const std::string& showNumber, const std::string& uuid) {
  Participant participant;
  participant.isPstn = isPstn;
  participant.rtcId = rtcId;
  participant.customId = customId;
  participant.phoneNumber = phoneNumber;
  participant.showNumber = showNumber;
  participant.uuid = uuid;
  return participant;
}

double DoridoRAZ::getRatioWithViewWidth_viewHeight_videoWidth_videoHeight(double viewWidth, double viewHeight,
                                                                          double videoWidth, double videoHeight) {
  // Gives the aspect-fit scale, the smaller of the two axis ratios. For example, a 400x400 view
  // with 368x640 video gives min(1.087, 0.625) = 0.625, so the video fits by height.
  return std::min(viewWidth / videoWidth, viewHeight / videoHeight);
}

std::pair<double, double> DoridoRAZ::videoSizeForResolutionType(int64_t resolutionType) {
  // Never destroyed: the main queue may still size a view while the process exits.
  static const auto* const kSizes = new std::map<int64_t, std::pair<double, double>>{
      {0, {180, 320}}, {1, {270, 480}}, {2, {288, 288}}, {3, {360, 640}},
      {4, {368, 640}}, {5, {720, 1280}}, {6, {240, 320}},
  };
  // A type from 0 to 6 picks its entry, for example 5 gives 720x1280. Any other type, such as 7 or
  // -1, gives 368x640, the same size as type 4.
  const auto found = kSizes->find(resolutionType);
  return found != kSizes->end() ? found->second : std::pair<double, double>{368, 640};
}

std::string DoridoRAZ::newCallSessionId() {
  // Each creation makes a fresh UUID and overwrites the stored session id under kSessionIdKey
  // before the call receives it.
  std::string sid = RTCTool::createUUID();
  UserDefaults::standard().setString(kSessionIdKey, sid);
  return sid;
}

std::shared_ptr<Call> DoridoRAZ::creatNewCall(bool video) {
  assert(isMainThread());
  // Must run on the main queue. The generation is raised before the call object exists, so the new
  // call is made under the new number.
  setRtcState(3);
  // Before the call is made: it keeps the number it is made under.
  ++conversationGeneration_;
  {
    // The recording flag and line belong to the telephone call that asks for them: every call starts without.
    std::lock_guard<std::mutex> lock(sharedMu_);
    // Clears the record flag and line for every new call. createPstnCallOnMain therefore sets its
    // own values only after creatNewCall returns, because setting them earlier would be wiped
    // here.
    serverRecordEnabled_ = false;
    customLine_.clear();
  }
  std::shared_ptr<Call> made;
  if (video) {
    chatType_.store(2);
    auto videoCall = VideoCall::create();
    // Takes the type last stored by setCameraResolutionType.
    videoCall->setResolutionType(videoResolutionType_);
    std::lock_guard<std::mutex> lock(sharedMu_);
    // videoCall_ and call_ point at the same object. This is what lets createVideoCallOnMain
    // static-cast the returned Call back to VideoCall.
    videoCall_ = videoCall;
    call_ = videoCall;
    made = std::move(videoCall);
  } else {
    chatType_.store(0);
    made = Call::create();
    std::lock_guard<std::mutex> lock(sharedMu_);
    call_ = made;
  }
  // Every new call starts in the new state with a zero error code and cancel flag 0. Creators that
  // accept a cancel flag overwrite it afterwards.
  made->setCallState(kCallStateNew);
  made->handleCallState_withErrorCode_errorMessage_monitorUserInfo(0, "", nullptr);
  made->setCancleFlag(0);
  made->setDelegate(callDelegate());
  return made;
}

void DoridoRAZ::refuseNewCall(bool video, int64_t callType, int64_t code, const std::string& message) {
  // Builds a full call only to destroy it, so the refusal travels through the call's destruction
  // with its code. The refused call also replaces call_ in the shared state. Any call type other
  // than internet, call-centre included, is marked as a telephone call.
  std::shared_ptr<Call> call = creatNewCall(video);
  call->setIsReceived(false);
  call->setCallType(callType);
  call->setIsPstnCall(callType != kCallTypeInternet);
  refuseCall(*call, code, message);
}

void DoridoRAZ::refuseCall(Call& call, int64_t code, const std::string& message) {
  // The code is stored on the façade before the call is destroyed.
  errorCode_ = code;
  call.destroyCallWithErrorCode_errorMessage(code, message);
}

// The caller is this client's own rtc id. Each callee starts tagged as not answered. A duplicated
// id appears twice in the callee list but only once in the tag map.
void DoridoRAZ::fillInternetParties(Call& call, const std::vector<std::string>& rtcIds) const {
  call.setCallerParticipant(
      createParticipantWithRtcId_withCustomId_withIsPsth_withPhoneNumber_withShowNumber_withUuid(rtcIdString(), "",
                                                                                                 false, "", "", ""));
  std::vector<Participant> callees;
  std::map<std::string, int64_t> tags;
  for (const std::string& rtcId : rtcIds) {
    callees.push_back(
        createParticipantWithRtcId_withCustomId_withIsPsth_withPhoneNumber_withShowNumber_withUuid(rtcId, "", false,
                                                                                                   "", "", ""));
    tags[rtcId] = kCalleeNotAnswered;
  }
  call.setCalleeParticipants(std::move(callees));
  call.setCalleesRefuseTag(std::move(tags));
}

// --- Creation on the main queue.

std::shared_ptr<Call> DoridoRAZ::createVoipCallOnMain(const std::vector<std::string>& rtcIds, int64_t cancleFlag,
                                                      const std::string& extendString) {
  assert(isMainThread());
  // The record is built before any check so that every refusal below can be filed.
  auto userInfo = PLXMonitorUserInfo::buildWithSessionId(RTCTool::shareInstance().callSessionId());
  userInfo->setExtension(extendString);
  userInfo->setResultCode(0);
  userInfo->setResultMsg("");
  // An id refused for its length is not filed.
  const std::optional<std::string> refusal = calleesRefusal(rtcIds);
  // The remote id is recorded only when the first id is short enough. An empty list records none,
  // passes the id checks, and yields a call with no callees.
  if (!rtcIds.empty() && !idTooLong(rtcIds.front())) {
    userInfo->setRemoteRtcId(rtcIds.front());
  }
  // A bad service state files a record and shows the unavailable notice but builds no call. An id
  // refusal instead builds a call and destroys it.
  if (rtcState() != 2) {
    const std::string message = "DoridoRAZ服务状态异常，不能创建VoIP通话";
    fileRefusedCreation(kRecordCallTypeToInternet, userInfo, kNotAvailableCode, message);
    showOnServiceUnavailableWithCode_andMsg_sessionId(kNotAvailableCode, message, "");
    return nullptr;
  }
  if (refusal) {
    fileRefusedCreation(kRecordCallTypeToInternet, userInfo, kCallNoCalleeCode, *refusal);
    refuseNewCall(false, kCallTypeInternet, kCallNoCalleeCode, *refusal);
    return nullptr;
  }
  nvLog(kLogInfo, "createVoipCall,rtcIds = " + joined(rtcIds) + ",cancleFlag = " + std::to_string(cancleFlag) +
                      ",extendString = " + extendString);
  std::shared_ptr<Call> call = creatNewCall(false);
  call->setIsReceived(false);
  call->setIsPstnCall(false);
  call->setCallType(kCallTypeInternet);
  call->setSid(newCallSessionId());
  // Only 0 and 1 are kept; any other value, such as 5, becomes 0.
  call->setCancleFlag(cancleFlag == 0 || cancleFlag == 1 ? cancleFlag : 0);
  fillInternetParties(*call, rtcIds);
  // The extend string is checked after the call is built. With eleven ids and an overlong extend
  // string, the extend code is the one reported, because the count check comes later.
  if (extendTooLong(extendString)) {
    fileRefusedCreation(kRecordCallTypeToInternet, userInfo, kExtendTooLongCode, kExtendTooLong);
    refuseCall(*call, kExtendTooLongCode, kExtendTooLong);
    return nullptr;
  }
  call->setExtendString(extendString);
  // Up to 10 callees are allowed; 11 or more refuse the already-built call.
  if (rtcIds.size() > kMaxCallees) {
    fileRefusedCreation(kRecordCallTypeToInternet, userInfo, kTooManyCalleesCode, kTooManyCallees);
    refuseCall(*call, kTooManyCalleesCode, kTooManyCallees);
    return nullptr;
  }
  fileCreationRecord(kRecordCallTypeToInternet, userInfo, nullptr);
  return call;
}

std::shared_ptr<Call> DoridoRAZ::createPstnCallOnMain(const std::string& phoneNumber, const std::string& showNumber,
                                                      const std::string& customLine, bool serverRecordEnabled,
                                                      const std::string& extendString) {
  assert(isMainThread());
  auto userInfo = PLXMonitorUserInfo::buildWithSessionId(RTCTool::shareInstance().callSessionId());
  userInfo->setExtension(extendString);
  userInfo->setCustomLine(customLine);
  userInfo->setServerRecordEnabled(serverRecordEnabled ? 1 : 0);
  userInfo->setResultCode(0);
  userInfo->setResultMsg("");
  // Numbers refused for their length are not filed.
  const std::optional<std::string> refusal = numbersRefusal("PSTN", phoneNumber, showNumber);
  // Security info is built only when both numbers pass the length check. Overlong numbers never
  // reach the record.
  auto security =
      refusal ? nullptr : PLXMonitorSecurityInfo::buildWithCalleePhoneNumber_calleeShowNumber(phoneNumber, showNumber);
  if (rtcState() != 2) {
    showOnServiceUnavailableWithCode_andMsg_sessionId(kNotAvailableCode, "DoridoRAZ服务状态异常，不能创建PSTN通话",
                                                      "");
    fileRefusedCreation(kRecordCallTypeToPstn, userInfo, kNotAvailableCode, "DoridoRAZ服务状态异常，不能创建PSTN通话！",
                        security);
    return nullptr;
  }
  if (refusal) {
    fileRefusedCreation(kRecordCallTypeToPstn, userInfo, kCallNoCalleeCode, *refusal);
    refuseNewCall(false, kCallTypePstn, kCallNoCalleeCode, *refusal);
    return nullptr;
  }
  nvLog(kLogInfo, "createPstnCall,phoneNumber = " + phoneNumber + ",showNumber = " + showNumber +
                      ",extendString = " + extendString);
  std::shared_ptr<Call> call = creatNewCall(false);
  {
    std::lock_guard<std::mutex> lock(sharedMu_);
    // Set after creatNewCall has cleared them, so only this telephone call carries its record flag
    // and line.
    serverRecordEnabled_ = serverRecordEnabled;
    customLine_ = customLine;
  }
  call->setIsReceived(false);
  call->setIsPstnCall(true);
  call->setCallType(kCallTypePstn);
  call->setSid(newCallSessionId());
  // The same UUID is stored on the call and on its single callee. This ties the telephone
  // participant to the call.
  const std::string pstnUUID = RTCTool::createUUID();
  call->setPstnUUID(pstnUUID);
  call->setCallerParticipant(
      createParticipantWithRtcId_withCustomId_withIsPsth_withPhoneNumber_withShowNumber_withUuid(rtcIdString(), "",
                                                                                                 false, "", "", ""));
  call->setCalleeParticipants({createParticipantWithRtcId_withCustomId_withIsPsth_withPhoneNumber_withShowNumber_withUuid(
      "", "", true, phoneNumber, showNumber, pstnUUID)});
  if (extendTooLong(extendString)) {
    // Here the call is destroyed before the refusal is filed. Both steps use the same extend code
    // and message.
    refuseCall(*call, kExtendTooLongCode, kExtendTooLong);
    fileRefusedCreation(kRecordCallTypeToPstn, userInfo, kExtendTooLongCode, kExtendTooLong, security);
    return nullptr;
  }
  call->setExtendString(extendString);
  fileCreationRecord(kRecordCallTypeToPstn, userInfo, security);
  return call;
}

std::shared_ptr<Call> DoridoRAZ::createCenterCallOnMain(const std::string& phoneNumber, const std::string& showNumber,
                                                        const std::string& extendString) {
  assert(isMainThread());
  // Checks the service state and numbers like the telephone path but files no monitor record.
  if (rtcState() != 2) {
    showOnServiceUnavailableWithCode_andMsg_sessionId(kNotAvailableCode,
                                                      "DoridoRAZ服务状态异常，不能创建呼叫中心通话", "");
    return nullptr;
  }
  // An overlong number builds and destroys a call-centre call through refuseNewCall, which marks
  // it as a telephone call.
  if (auto refusal = numbersRefusal("CallCenter", phoneNumber, showNumber)) {
    refuseNewCall(false, kCallTypeCallCenter, kCallNoCalleeCode, *refusal);
    return nullptr;
  }
  nvLog(kLogInfo, "createCenterCall,phoneNumber = " + phoneNumber + ",showNumber = " + showNumber +
                      ",extendString = " + extendString);
  std::shared_ptr<Call> call = creatNewCall(false);
  call->setIsReceived(false);
  call->setIsPstnCall(true);
  call->setCallType(kCallTypeCallCenter);
  call->setSid(newCallSessionId());
  call->setCallerParticipant(
      createParticipantWithRtcId_withCustomId_withIsPsth_withPhoneNumber_withShowNumber_withUuid(rtcIdString(), "",
                                                                                                 false, "", "", ""));
  call->setCalleeParticipants({createParticipantWithRtcId_withCustomId_withIsPsth_withPhoneNumber_withShowNumber_withUuid(
      "", "", false, phoneNumber, showNumber, "")});
  if (extendTooLong(extendString)) {
    refuseCall(*call, kExtendTooLongCode, kExtendTooLong);
    return nullptr;
  }
  call->setExtendString(extendString);
  return call;
}

std::shared_ptr<VideoCall> DoridoRAZ::createVideoCallOnMain(const std::vector<std::string>& rtcIds,
                                                            int64_t cancleFlag, const std::string& extendString) {
  assert(isMainThread());
  // Follows the internet-call checks in the same order, but files no records.
  if (rtcState() != 2) {
    showOnServiceUnavailableWithCode_andMsg_sessionId(kNotAvailableCode, "DoridoRAZ服务状态异常，不能创建视频通话",
                                                      "");
    return nullptr;
  }
  if (auto refusal = calleesRefusal(rtcIds)) {
    refuseNewCall(true, kCallTypeInternet, kCallNoCalleeCode, *refusal);
    return nullptr;
  }
  nvLog(kLogInfo, "createVideoCall,rtcIds = " + joined(rtcIds) + ",cancleFlag = " + std::to_string(cancleFlag) +
                      ",extendString = " + extendString);
  // creatNewCall(true) always builds a VideoCall, so the static cast holds.
  auto call = std::static_pointer_cast<VideoCall>(creatNewCall(true));
  call->setIsReceived(false);
  call->setIsPstnCall(false);
  call->setCallType(kCallTypeInternet);
  call->setSid(newCallSessionId());
  // As with internet calls, a cancel flag outside 0 and 1 becomes 0.
  call->setCancleFlag(cancleFlag == 0 || cancleFlag == 1 ? cancleFlag : 0);
  fillInternetParties(*call, rtcIds);
  if (extendTooLong(extendString)) {
    refuseCall(*call, kExtendTooLongCode, kExtendTooLong);
    return nullptr;
  }
  call->setExtendString(extendString);
  // As with internet calls, more than 10 callees refuses the built video call. This check comes
  // after the extend-string check.
  if (rtcIds.size() > kMaxCallees) {
    refuseCall(*call, kTooManyCalleesCode, kTooManyCallees);
    return nullptr;
  }
  return call;
}

}  // namespace doridoraz
