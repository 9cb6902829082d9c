// The call object: its fields, the state handler with its records and host callbacks, the teardown and destroy.

#include "calls/Call.h"

#include <cstdio>
#include <utility>

#include "bridge/VEXOEngineKit.h"
#include "calls/ConversationHost.h"
#include "calls/NorvelDeviceManager.h"
#include "calls/conversation_constants.h"
#include "calls/pending_call_hold.h"
#include "monitor/PLXMonitor.h"
#include "platform/app_lifecycle.h"
#include "platform/audio_player.h"
#include "platform/dispatch.h"
#include "platform/user_defaults.h"
#include "signaling/NVLogger.h"
#include "signaling/RTCTool.h"

namespace doridoraz {

namespace {

// Monitor record types of the call steps.
constexpr int64_t kRecordConnecting = 16;
constexpr int64_t kRecordRouting = 17;
constexpr int64_t kRecordRinging = 18;
constexpr int64_t kRecordAlerting = 19;
constexpr int64_t kRecordActive = 20;
constexpr int64_t kRecordDestroy = 22;

// The names that monitor records give the states.
constexpr char kStateNew[] = "NEW";
constexpr char kStateAlerting[] = "ALERTING";
constexpr char kStateConnecting[] = "CONNECTING";
constexpr char kStateRouting[] = "ROUTING";
constexpr char kStateRinging[] = "RINGING";
constexpr char kStateActive[] = "ACTIVE";
constexpr char kStateDestroy[] = "DESTORY";  // spelled as the records have always spelled it

// The name of state as the last state of a destroy record: states 1 to 5 by name, any other "NEW".
const char* lastStateName(CallState state) {
  // Cancelling (6), new and destroyed all fall to the default: a call destroyed while being
  // cancelled files its destroy record with last state "NEW".
  switch (state) {
    case kCallStateAlerting:
      return kStateAlerting;
    case kCallStateConnecting:
      return kStateConnecting;
    case kCallStateRouting:
      return kStateRouting;
    case kCallStateRinging:
      return kStateRinging;
    case kCallStateActive:
      return kStateActive;
    default:
      return kStateNew;
  }
}

void setStates(PLXMonitorUserInfo& userInfo, const char* current, const char* last) {
  userInfo.setCurrentState(current);
  userInfo.setLastState(last);
}

}  // namespace

// --- Life.

std::shared_ptr<Call> Call::create() {
  // Constructed first and only then given its observer: weak_from_this is empty until a shared_ptr
  // owns the object, so didCreate cannot run in the constructor.
  std::shared_ptr<Call> call(new Call());
  call->didCreate();
  return call;
}

// The generation current at construction, fixed for the call's life. isStale compares it with the
// current one, and deinitMediaLater hands it to the media teardown.
Call::Call() : conversationGeneration_(currentConversationGeneration()) {}

Call::~Call() {
  nvLog(kLogInfo, std::string(createdAs_) + "，dealloc()");
  // 0 means didCreate never stored an observer, so there is nothing to remove.
  if (backgroundObserver_ != 0) {
    Application::shared().removeObserver(backgroundObserver_);
  }
}

void Call::didCreate() {
  const uint64_t id =
      Application::shared().addObserver(ApplicationNotification::kDidEnterBackground, [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
          self->appDidEnterBackground();
        }
      });
  // The lock is taken only after addObserver returns, which keeps the application call outside
  // mu_.
  std::lock_guard<std::mutex> lock(mu_);
  backgroundObserver_ = id;
  // Virtual dispatch here, after construction, yields the subclass name, e.g. "VideoCall", which
  // the destructor then logs.
  createdAs_ = className();
}

std::string Call::description() const {
  char address[32];
  // %p of this, giving e.g. "<Call: 0x1234>"; 32 bytes hold any pointer's text.
  std::snprintf(address, sizeof(address), "%p", static_cast<const void*>(this));
  return std::string("<") + className() + ": " + address + ">";
}

// Stale either way: ended in its own conversation, or still live but made under an older
// generation.
bool Call::isStale() const { return isCallDestroyed() || !isCurrentConversation(conversationGeneration_); }

bool Call::refusedAsStale(const char* operation) const {
  if (!isStale()) {
    return false;
  }
  logIgnored(operation);
  return true;
}

bool Call::refusesStaleStop() const {
  // The end of the call's own conversation may be stopped again (it files one more stop record and changes nothing);
  // a later conversation's records and state are not this call's to touch.
  if (!isCallDestroyed() || isCurrentConversation(conversationGeneration_)) {
    return false;
  }
  logIgnored("stop()");
  return true;
}

void Call::logIgnored(const char* operation) const {
  nvLog(kLogWarn, std::string(className()) + " " + operation + ": the call has ended, ignored");
}

std::shared_ptr<ConversationHost> Call::host() { return conversationHost(); }

VEXOEngineKit* Call::engineKit() {
  auto conversations = host();
  // Null when no service core is installed; callers must check.
  return conversations ? conversations->vexoEngineKit() : nullptr;
}

// --- Properties.

Call::Fields Call::fields() const {
  // The whole struct is copied under one lock, so callers get a consistent snapshot of all fields.
  std::lock_guard<std::mutex> lock(mu_);
  return fields_;
}

bool Call::setCalleeRefuseTag(const std::string& rtcId, int64_t mark) {
  std::lock_guard<std::mutex> lock(mu_);
  // Before the façade has made the map there is nothing to mark, and an unknown rtcId adds no
  // entry.
  if (!fields_.calleesRefuseTag) {
    return false;
  }
  auto found = fields_.calleesRefuseTag->find(rtcId);
  if (found == fields_.calleesRefuseTag->end()) {
    return false;
  }
  found->second = mark;
  return true;
}

std::vector<std::string> Call::sendDtmfDatas() const {
  std::lock_guard<std::mutex> lock(mu_);
  // Copied out of the deque under the lock, in queue order.
  return {sendDtmfDatas_.begin(), sendDtmfDatas_.end()};
}

std::shared_ptr<CallDelegate> Call::delegate() const {
  std::lock_guard<std::mutex> lock(mu_);
  // Empty once the host has released its delegate.
  return delegate_.lock();
}

void Call::setDelegate(const std::shared_ptr<CallDelegate>& delegate) {
  std::lock_guard<std::mutex> lock(mu_);
  delegate_ = delegate;
}

// --- Monitor parts.

int64_t Call::monitorCallTypeOf(const Fields& fields) {
  // Checked in this order: a call with isPstnCall set is 1 even when the caller is a telephone
  // party, a call from a telephone party is 3, and all others are 2.
  if (fields.isPstnCall) {
    return 1;
  }
  if (fields.callerParticipant && fields.callerParticipant->isPstn) {
    return 3;
  }
  return 2;
}

int64_t Call::getCurrentMonitorCallType() const { return monitorCallTypeOf(fields()); }

void Call::putPeerInto(const Fields& fields, PLXMonitorUserInfo& userInfo) {
  // Only internet calls carry a peer; other calls leave userInfo as it is.
  if (fields.callType != kCallTypeInternet) {
    return;
  }
  if (fields.isReceived) {
    // An incoming call with no caller recorded sets the peer to none; an outgoing call without
    // callees leaves it untouched.
    userInfo.setRemoteRtcId(fields.callerParticipant ? std::optional(fields.callerParticipant->rtcId) : std::nullopt);
  } else if (!fields.calleeParticipants.empty()) {
    userInfo.setRemoteRtcId(fields.calleeParticipants.front().rtcId);
  }
}

void Call::updateCallInfoWithMonitorInfo(PLXMonitorUserInfo& userInfo) const { putPeerInto(fields(), userInfo); }

std::shared_ptr<PLXMonitorUserInfo> Call::callUserInfo(const Fields& fields) {
  // Built for the current call session id, with the timestamp taken now, so each record carries
  // the time it was filed.
  auto userInfo = PLXMonitorUserInfo::buildWithSessionId(RTCTool::shareInstance().callSessionId());
  userInfo->setChannelId(fields.channelId);
  userInfo->setUuid(fields.sid);
  userInfo->setTimestamp(RTCTool::getMillisecondTimeStamp());
  userInfo->setIsReceived(fields.isReceived);
  putPeerInto(fields, *userInfo);
  return userInfo;
}

std::shared_ptr<PLXMonitorSecurityInfo> Call::stepSecurityInfo(const Fields& fields) {
  // A telephone call's first callee comes first; otherwise the caller's numbers are used when the
  // caller is a telephone party. An internet call between two users gets null.
  if (!fields.calleeParticipants.empty() && fields.isPstnCall) {
    const Participant& callee = fields.calleeParticipants.front();
    return PLXMonitorSecurityInfo::buildWithCalleePhoneNumber_calleeShowNumber(callee.phoneNumber, callee.showNumber);
  }
  if (fields.callerParticipant && fields.callerParticipant->isPstn) {
    return PLXMonitorSecurityInfo::buildWithCalleePhoneNumber_calleeShowNumber(fields.callerParticipant->phoneNumber,
                                                                               fields.callerParticipant->showNumber);
  }
  return nullptr;
}

void Call::fileCallRecord(int64_t type, int64_t callType, PLXMonitorUserInfo* userInfo,
                          const PLXMonitorSecurityInfo* securityInfo) const {
  // Video calls file no call-step records at all, including the destroy record.
  if (isVideoCall()) {
    return;
  }
  (void)PLXMonitor::monitorWithType_callType_userInfo_securityInfo_apiLevel(type, callType, userInfo, securityInfo,
                                                                            PLXNumber(1));
}

void Call::onMainWithDelegate(std::function<void(const std::shared_ptr<Call>& self, CallDelegate& delegate)> block) {
  // The call is captured strongly, so it lives until the block runs. The delegate is read only
  // then, and the block is skipped when it has gone.
  mainQueue().async([self = shared_from_this(), block = std::move(block)] {
    if (auto delegate = self->delegate()) {
      block(self, *delegate);
    }
  });
}

// --- State handler.

void Call::handleCallState_withErrorCode_errorMessage_monitorUserInfo(int64_t code, const std::string& message,
                                                                      std::shared_ptr<PLXMonitorUserInfo> userInfo) {
  // The state is read once here and passed down, so every branch acts on the same value even if
  // another thread stores a new state meanwhile.
  handleState(callState(), code, message, std::move(userInfo));
}

void Call::handleState(CallState state, int64_t code, const std::string& message,
                       std::shared_ptr<PLXMonitorUserInfo> userInfo) {
  // Checked before anything else, so an ended call builds no records.
  if (isCallDestroyed()) {
    // A late event on an ended call: a ringing event releases the media again; nothing else reaches the host,
    // monitoring or the timers after onCallStopped.
    if (state == kCallStateRinging) {
      // Runs the media teardown again, with the call's own generation.
      deinitMediaLater();
    }
    return;
  }
  const Fields fields = this->fields();
  // Only a userInfo built here gets the code and message; destroy passes one it has already
  // filled, along with its states.
  if (!userInfo) {
    userInfo = callUserInfo(fields);
    userInfo->setResultMsg(message);
    userInfo->setResultCode(code);
  }
  const std::shared_ptr<PLXMonitorSecurityInfo> securityInfo = stepSecurityInfo(fields);
  const int64_t monitorCallType = monitorCallTypeOf(fields);
  // Applied to a passed userInfo as well, so that record also names the peer.
  putPeerInto(fields, *userInfo);
  const std::string self = std::string(className()) + "，";

  switch (state) {
    case kCallStateNew:
      nvLog(kLogInfo, self + "新建对象，class=" + description());
      return;
    case kCallStateAlerting:
      nvLog(kLogInfo, self + "有电话打进来，class=" + description());
      handleAlerting(fields, std::move(userInfo), monitorCallType);
      return;
    case kCallStateConnecting:
      nvLog(kLogInfo, self + "媒体协商中，class=" + description());
      // The previous step differs by direction: an incoming call came from alerting, an outgoing
      // one from new.
      setStates(*userInfo, kStateConnecting, fields.isReceived ? kStateAlerting : kStateNew);
      fileCallRecord(kRecordConnecting, monitorCallType, userInfo.get(), securityInfo.get());
      return;
    case kCallStateRouting:
      nvLog(kLogInfo, self + "媒体协商成功，class=" + description());
      setStates(*userInfo, kStateRouting, kStateConnecting);
      handleRouting(fields, std::move(userInfo), monitorCallType);
      return;
    case kCallStateRinging:
      nvLog(kLogInfo, self + "主叫振铃，class=" + description());
      setStates(*userInfo, kStateRinging, kStateRouting);
      fileCallRecord(kRecordRinging, monitorCallType, userInfo.get(), securityInfo.get());
      onMainWithDelegate([](const std::shared_ptr<Call>& call, CallDelegate& delegate) {
        if (delegate.onCallRinging) {
          nvLog(kLogInfo, "onCallRinging");
          delegate.onCallRinging(call);
        }
      });
      // The time-out as it stands now: a later setCallTimeout does not move it.
      armTimeout(TimeoutKind::kRinging, std::chrono::seconds(fields.timeout));
      return;
    case kCallStateActive:
      // The tone stops, and the pending alerting and ringing time-outs are cancelled, before the
      // answer is reported.
      stopPlay();
      nvLog(kLogInfo, self + "被叫已接听，class=" + description());
      // Incoming calls become active from connecting; outgoing ones from ringing.
      setStates(*userInfo, kStateActive, fields.isReceived ? kStateConnecting : kStateRinging);
      fileCallRecord(kRecordActive, monitorCallType, userInfo.get(), securityInfo.get());
      onMainWithDelegate([](const std::shared_ptr<Call>& call, CallDelegate& delegate) {
        if (delegate.onCallAnswered) {
          nvLog(kLogInfo, "onCallAnswered");
          delegate.onCallAnswered(call);
        }
      });
      // Arms the delayed permission check, which may end the call.
      permissionHandler();
      return;
    case kCallStateDestroyed:
      // The one thread that sets the flag tears the call down; every other pass finds it set.
      if (!isCallDestroyed_.exchange(true)) {
        // userInfo already carries the destroy states when destroy passed it; a state-7 pass with
        // no userInfo files a record without them.
        tearDown(code, message, userInfo, securityInfo, monitorCallType);
      }
      return;
    // Cancelling (6) and unknown states do nothing here.
    default:
      return;
  }
}

void Call::handleAlerting(const Fields& fields, std::shared_ptr<PLXMonitorUserInfo> userInfo, int64_t monitorCallType) {
  auto securityInfo = stepSecurityInfo(fields);
  // Everything below runs on the main queue with the call held; the alerting record is filed
  // there, and only for audio calls.
  mainQueue().async([self = shared_from_this(), userInfo = std::move(userInfo), securityInfo, monitorCallType] {
    std::shared_ptr<CallDelegate> delegate = self->delegate();
    bool received = false;
    if (self->isVideoCall()) {
      if (delegate && delegate->onReceivingVideoCall) {
        nvLog(kLogInfo, "onReceivingVideoCall");
        delegate->onReceivingVideoCall(self);
        received = true;
      }
    } else {
      setStates(*userInfo, kStateAlerting, kStateNew);
      self->fileCallRecord(kRecordAlerting, monitorCallType, userInfo.get(), securityInfo.get());
      if (delegate && delegate->onReceivingAudioCall) {
        nvLog(kLogInfo, "onReceivingAudioCall");
        delegate->onReceivingAudioCall(self);
        received = true;
      }
    }
    // received is set only on paths where the delegate was non-null, so the dereference always
    // follows a check.
    if (received && delegate->ringtoneWithCallee) {
      nvLog(kLogInfo, "ringtoneWithCallee");
      self->setRingToneData(delegate->ringtoneWithCallee(self));
      self->startPlay();
    }
    // Armed whether or not any delegate callback ran, so the alerting time-out runs even without a
    // delegate.
    self->armTimeout(TimeoutKind::kAlerting, kAlertingTimeout);
  });
}

void Call::handleRouting(const Fields& fields, std::shared_ptr<PLXMonitorUserInfo> userInfo, int64_t monitorCallType) {
  // The watchdog is cancelled on the calling thread, before the main-queue work.
  if (auto conversations = host()) {
    conversations->cancelSturnTimer();
  }
  auto securityInfo = stepSecurityInfo(fields);
  mainQueue().async([self = shared_from_this(), userInfo = std::move(userInfo), securityInfo, monitorCallType,
                     outgoing = !fields.isReceived] {
    if (self->isVideoCall()) {
      // Video connects on the loudspeaker, audio on the earpiece.
      NorvelDeviceManager::shareInstance()->audioSpeakerIsOn(true);
    } else {
      if (outgoing) {
        self->fileCallRecord(kRecordRouting, monitorCallType, userInfo.get(), securityInfo.get());
      }
      NorvelDeviceManager::shareInstance()->audioSpeakerIsOn(false);
    }
    auto delegate = self->delegate();
    if (delegate && delegate->onCallConnected) {
      nvLog(kLogInfo, "onCallConnected");
      delegate->onCallConnected(self);
    }
  });
}

// --- Teardown and destroy.

void Call::tearDown(int64_t code, const std::string& message, const std::shared_ptr<PLXMonitorUserInfo>& userInfo,
                    const std::shared_ptr<PLXMonitorSecurityInfo>& securityInfo, int64_t monitorCallType) {
  // Stops the tone and cancels the pending time-outs before any other teardown step.
  stopPlay();
  const std::shared_ptr<ConversationHost> conversations = host();
  if (conversations) {
    if (conversations->hasCalledAction()) {
      conversations->setHasCalledAction(false);
    }
    conversations->setInternetQuality(-1);
  }
  nvLog(kLogWarn, std::string(className()) + "，通话销毁，class=" + description());

  // The pending unacknowledged messages of this call are forgotten with its session id.
  UserDefaults& defaults = UserDefaults::standard();
  // The stored session id names the call's unacknowledged signalings; a non-string value is
  // cleared with an empty uuid. The entry is then overwritten with a null JSON value.
  if (std::optional<Json::Value> stored = defaults.objectForKey(kSessionIdKey)) {
    RTCTool::shareInstance().clearSendedSignalingsWithUuid(stored->isString() ? stored->asString() : "");
    defaults.setObject(kSessionIdKey, Json::Value());
  }
  if (conversations) {
    conversations->cancelSturnTimer();
  }
  fileCallRecord(kRecordDestroy, monitorCallType, userInfo.get(), securityInfo.get());
  RTCTool::shareInstance().setCallSessionId("");
  PLXMonitor::uploadByManual();

  // Held strongly: the host hears of the end even when the façade has already dropped the call.
  mainQueue().async([self = shared_from_this(), code, message] {
    nvLog(kLogWarn,
          std::string(self->className()) + " onCallStopped，code = " + std::to_string(code) + ", msg = " + message);
    auto delegate = self->delegate();
    if (delegate && delegate->onCallStopped_withCode_andMsg) {
      delegate->onCallStopped_withCode_andMsg(self, code, message);
    }
  });
  // A pending permission check has nothing left to do: the call is let go now rather than when it comes due. Let go
  // on the main queue, so that the hold is never the last reference while this runs.
  PendingCallHolds permissionChecks = takePendingHolds(mu_, permissionChecks_);
  // Nothing is posted when no check is pending.
  if (!permissionChecks.empty()) {
    mainQueue().async([holds = std::move(permissionChecks)] { releasePendingHolds(holds); });
  }
  // Only rtc state 3 is moved back to 2; any other value is left as it is.
  if (conversations && conversations->rtcState() == 3) {
    conversations->setRtcState(2);
  }
  // The media teardown comes last, on the global queue.
  deinitMediaLater();
}

void Call::initMediaEngine() {
  // The engine's result is discarded; without a service core nothing happens.
  if (auto conversations = host()) {
    (void)conversations->initMediaEngine();
  }
}

void Call::deinitMediaLater() const {
  // The host is captured now, on the calling thread, together with the generation fixed at
  // construction. A conversation that has begun by the time the task runs therefore keeps its
  // engine.
  globalQueue().async([conversations = host(), generation = conversationGeneration_] {
    if (conversations) {
      conversations->deinitVexoSDK(generation);
    }
  });
}

void Call::destroyCallWithErrorCode_errorMessage(int64_t code, const std::string& message) {
  // No second record, callback or teardown follows.
  if (isCallDestroyed()) {
    // Nothing more to end; only the state goes back to 7 (a late event may have overwritten it).
    setCallState(kCallStateDestroyed);
    return;
  }
  const Fields fields = this->fields();
  auto userInfo = callUserInfo(fields);
  userInfo->setResultMsg(message);
  userInfo->setResultCode(code);
  // The last state comes from the snapshot, taken before 7 is stored: ending an answered call, for
  // example, files DESTORY with last state ACTIVE.
  setStates(*userInfo, kStateDestroy, lastStateName(fields.callState));
  // Stored before handling, so readers of callState already see 7 while the teardown runs.
  setCallState(kCallStateDestroyed);
  // The state just set, not a re-read: an event on another thread may store another state in between.
  handleState(kCallStateDestroyed, code, message, std::move(userInfo));
}

}  // namespace doridoraz
