#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "calls/CallDelegate.h"
#include "platform/clock.h"
#include "platform/export.h"
#include "signaling/Participant.h"

namespace doridoraz {

class AudioPlayer;
class ConversationHost;
class PLXMonitorSecurityInfo;
class PLXMonitorUserInfo;
class PendingCallHold;
class VEXOEngineKit;

// What a call is: 0 internet call between users of the service, 1 telephone call, 2 call-centre call. An incoming
// call is 0 whatever the caller is.
using CallType = int64_t;
inline constexpr CallType kCallTypeInternet = 0;
inline constexpr CallType kCallTypePstn = 1;
inline constexpr CallType kCallTypeCallCenter = 2;

// Where a call is.
using CallState = int64_t;
inline constexpr CallState kCallStateNew = 0;
inline constexpr CallState kCallStateAlerting = 1;    // incoming, alerting the local user
inline constexpr CallState kCallStateConnecting = 2;  // channel made (caller) or answer accepted (callee)
inline constexpr CallState kCallStateRouting = 3;     // media negotiated, channel joined
inline constexpr CallState kCallStateRinging = 4;     // ringing at the callee
inline constexpr CallState kCallStateActive = 5;      // answered by the callee
inline constexpr CallState kCallStateCancelling = 6;  // being cancelled by the caller
inline constexpr CallState kCallStateDestroyed = 7;

// Outcomes that a call raises itself (with the host's stop, its checks and its time-outs).
inline constexpr int64_t kCallHangUpCode = 2000000;
inline constexpr char kCallHangUp[] = "您已主动挂断！";
inline constexpr int64_t kCallNoCalleeCode = 2000101;
inline constexpr char kCallNoInternetCallee[] = "VOIP号码为空,无法进行拨打操作！";
inline constexpr int64_t kCallCallingSelfCode = 2000100;
inline constexpr char kCallCallingSelf[] = "您在呼叫自己，无法进行拨打操作！";

// The engine's answers to an incoming call.
inline constexpr int32_t kCallAnswerAccept = 1;
inline constexpr int32_t kCallAnswerRefuse = 2;

// Marks of calleesRefuseTag.
inline constexpr int64_t kCalleeNotAnswered = 0;
inline constexpr int64_t kCalleeRefused = 1;
inline constexpr int64_t kCalleeAnswered = 2;

// One one-to-one conversation: an outgoing internet, telephone or call-centre call, or an incoming call. The façade
// creates it (create()), fills its identity fields, keeps it as its current call and moves it through its states;
// the host starts and stops it and hears of it through its CallDelegate.
//
// Every state change takes two steps: whoever changes the state stores it with setCallState (which does nothing
// else) and then runs handleCallState_withErrorCode_errorMessage_monitorUserInfo, which logs the step, files its
// monitor record, tells the host on the main queue and arms or cancels the time-outs. Every end goes through
// destroyCallWithErrorCode_errorMessage; the teardown runs once, and the host hears onCallStopped once.
//
// Threads: the host's thread, the main queue, the global queue and the engine's event-loop thread all use a call.
// Its fields are guarded by mu_; the destroyed flag is an atomic test-and-set. Nothing is called into the engine
// kit, the façade, monitoring or the delegate while mu_ is held. Host callbacks and the time-outs run on the main
// queue; the media teardown on the global queue. Delayed tasks hold the call strongly (a time-out or check that
// comes due after the call ended does nothing) and read the delegate, held weakly, when they run.
class DORIDORAZ_EXPORT Call : public std::enable_shared_from_this<Call> {
 public:
  // The ringing time-out until setCallTimeout changes it, in seconds.
  static constexpr int32_t kDefaultTimeout = 48;
  static constexpr Duration kAlertingTimeout = std::chrono::seconds(90);
  static constexpr Duration kPermissionCheckDelay = std::chrono::seconds(5);

  // A new call in state 0, registered for the application's did-enter-background notification.
  static std::shared_ptr<Call> create();
  // Logs "<class>，dealloc()" and ends the registration.
  virtual ~Call();
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  // "Call" or "VideoCall": the name in log lines.
  virtual const char* className() const { return "Call"; }
  // A VideoCall: no monitor records, the loudspeaker when connected, the camera in the permission check.
  virtual bool isVideoCall() const { return false; }

  // --- Properties (any thread).

  CallType callType() const { return read(&Fields::callType); }
  void setCallType(CallType callType) { write(&Fields::callType, std::move(callType)); }
  CallState callState() const { return read(&Fields::callState); }
  // Stores the state; nothing else.
  void setCallState(CallState callState) { write(&Fields::callState, std::move(callState)); }
  std::optional<std::string> sid() const { return read(&Fields::sid); }
  void setSid(std::optional<std::string> sid) { write(&Fields::sid, std::move(sid)); }
  std::optional<std::string> channelId() const { return read(&Fields::channelId); }
  void setChannelId(std::optional<std::string> channelId) { write(&Fields::channelId, std::move(channelId)); }
  std::optional<std::string> callId() const { return read(&Fields::callId); }
  void setCallId(std::optional<std::string> callId) { write(&Fields::callId, std::move(callId)); }
  std::optional<std::string> pstnUUID() const { return read(&Fields::pstnUUID); }
  void setPstnUUID(std::optional<std::string> pstnUUID) { write(&Fields::pstnUUID, std::move(pstnUUID)); }
  bool isReceived() const { return read(&Fields::isReceived); }
  void setIsReceived(bool isReceived) { write(&Fields::isReceived, std::move(isReceived)); }
  bool isPstnCall() const { return read(&Fields::isPstnCall); }
  void setIsPstnCall(bool isPstnCall) { write(&Fields::isPstnCall, std::move(isPstnCall)); }
  bool isRefused() const { return read(&Fields::isRefused); }
  void setIsRefused(bool isRefused) { write(&Fields::isRefused, std::move(isRefused)); }
  bool isMuted() const { return read(&Fields::isMuted); }
  void setIsMuted(bool isMuted) { write(&Fields::isMuted, std::move(isMuted)); }
  // Set once, by the teardown; never cleared.
  bool isCallDestroyed() const { return isCallDestroyed_.load(); }
  // Set once, by the host's stop of an outgoing call that cancels it, before the cancels go out; never cleared. A
  // callee's acceptance that crosses the cancel then ends the call instead of connecting it.
  bool isCancelledByHost() const { return isCancelledByHost_.load(); }
  bool isCallTimeOut() const { return read(&Fields::isCallTimeOut); }
  void setIsCallTimeOut(bool isCallTimeOut) { write(&Fields::isCallTimeOut, std::move(isCallTimeOut)); }
  bool macPhonePermissionIsOK() const { return read(&Fields::macPhonePermissionIsOK); }
  void setMacPhonePermissionIsOK(bool ok) { write(&Fields::macPhonePermissionIsOK, std::move(ok)); }
  bool cameraPermissionIsOK() const { return read(&Fields::cameraPermissionIsOK); }
  void setCameraPermissionIsOK(bool ok) { write(&Fields::cameraPermissionIsOK, std::move(ok)); }
  // Held weakly.
  std::shared_ptr<CallDelegate> delegate() const;
  void setDelegate(const std::shared_ptr<CallDelegate>& delegate);
  // The ringing time-out in seconds.
  int32_t timeout() const { return read(&Fields::timeout); }
  void setTimeout(int32_t timeout) { write(&Fields::timeout, std::move(timeout)); }
  // The ring-back or ring tone as the delegate supplied it; empty for none.
  std::string ringToneData() const;
  void setRingToneData(std::string ringToneData);
  // Per callee of an internet or video call: 0 not answered yet, 1 refused, 2 answered. None until the façade
  // makes it.
  std::optional<std::map<std::string, int64_t>> calleesRefuseTag() const { return read(&Fields::calleesRefuseTag); }
  void setCalleesRefuseTag(std::optional<std::map<std::string, int64_t>> tags) {
    write(&Fields::calleesRefuseTag, std::move(tags));
  }
  // Sets the mark of rtcId when calleesRefuseTag has an entry for it; false, changing nothing, otherwise.
  bool setCalleeRefuseTag(const std::string& rtcId, int64_t mark);
  // The DTMF characters waiting to go out, first first.
  std::vector<std::string> sendDtmfDatas() const;
  std::optional<Participant> callerParticipant() const { return read(&Fields::callerParticipant); }
  void setCallerParticipant(std::optional<Participant> participant) {
    write(&Fields::callerParticipant, std::move(participant));
  }
  std::vector<Participant> calleeParticipants() const { return read(&Fields::calleeParticipants); }
  void setCalleeParticipants(std::vector<Participant> participants) {
    write(&Fields::calleeParticipants, std::move(participants));
  }
  std::optional<Participant> activeCalleeParticipant() const { return read(&Fields::activeCalleeParticipant); }
  void setActiveCalleeParticipant(std::optional<Participant> participant) {
    write(&Fields::activeCalleeParticipant, std::move(participant));
  }
  // 1: a refusal ends the call only once every callee has refused; 0: the first refusal ends it.
  int64_t cancleFlag() const { return read(&Fields::cancleFlag); }
  void setCancleFlag(int64_t cancleFlag) { write(&Fields::cancleFlag, std::move(cancleFlag)); }
  std::optional<std::string> extendString() const { return read(&Fields::extendString); }
  void setExtendString(std::optional<std::string> extendString) {
    write(&Fields::extendString, std::move(extendString));
  }
  // The call's audio route: 0 headset, 2 earpiece, 3 loudspeaker; kept by the device manager.
  int64_t callPlayMode() const { return read(&Fields::callPlayMode); }
  void setCallPlayMode(int64_t callPlayMode) { write(&Fields::callPlayMode, std::move(callPlayMode)); }

  // --- State machine (Call.cc).

  // Acts on the call's current state: its log line, monitor record, host callback and time-outs; at state 7 the
  // teardown, once. userInfo is the monitor user part to file (destroy passes one); null builds one from the call.
  // Callers other than destroy pass code 0 and an empty message.
  void handleCallState_withErrorCode_errorMessage_monitorUserInfo(int64_t code, const std::string& message,
                                                                  std::shared_ptr<PLXMonitorUserInfo> userInfo);
  // Ends the call with code and message: state 7 and its handling. The host hears onCallStopped with them, unless
  // the call has ended already (then only the state is set to 7 again).
  void destroyCallWithErrorCode_errorMessage(int64_t code, const std::string& message);
  // 1 for a telephone or call-centre call placed here, 3 for a call from a telephone, else 2.
  int64_t getCurrentMonitorCallType() const;
  // An internet call puts its peer's user id into userInfo (remoteRtcId): the caller's of an incoming call, the
  // first callee's of an outgoing one (none without a callee). Other calls leave it as it is.
  void updateCallInfoWithMonitorInfo(PLXMonitorUserInfo& userInfo) const;

  // --- Start, answer and stop (Call_Start.cc). On the calling thread; media work moves to the global queue.

  // Places an outgoing call after its checks (a failed check ends it), or accepts an incoming one. Takes effect once:
  // a later start, from any thread, and a start of a call that has ended or been followed by a newer conversation
  // only log a warning.
  virtual void start();
  // Cancels an outgoing call whose request has gone out, refuses an incoming one not yet answered, or hangs up; a
  // call that has ended takes the hang-up branch, whose end changes nothing. Only a warning is logged for a call that
  // has ended and been followed by a newer conversation.
  virtual void stop();
  // These and setCallTimeout only log a warning for a call that has ended or been followed by a newer conversation:
  // the engine kit now serves another conversation.
  void mute();
  void unmute();
  // 30 to 90 s: the engine's call time-out becomes seconds and the ringing time-out seconds + 3; others change
  // nothing.
  void setCallTimeout(int32_t seconds);
  std::optional<std::string> getChannelId() const { return channelId(); }
  // The caller's media start, on the global queue: channel profile, a new channel, state 2, join. Only a warning for
  // a call that has ended or been followed by a newer conversation.
  virtual void callerConnectMediaServer();
  // {"rtcId": the signed-in user id} as JSON text: the extension of the engine answers.
  std::string getExtendJsonStr() const;

  // --- Ring tone, time-outs and the permission check (Call_RingTone.cc).

  // Plays the ring tone of an internet call when there is one (nothing for telephone calls).
  void startPlay();
  // Stops the tone and, on the main queue, cancels every pending alerting and ringing time-out. Any time.
  void stopPlay();
  // The player of ringToneData, made on first use; null when there is no tone or it does not decode.
  std::shared_ptr<AudioPlayer> alertingPlayer();
  void appDidEnterBackground();
  // The audio session for the background: play and record, mixing, ducking, Bluetooth, and the loudspeaker as
  // default route when it is on.
  void handleAudioSession();
  // Main queue. Nothing once the call has ended.
  void alertingTimeoutAction();
  void ringingTimeoutAction();
  // In 5 s on the main queue: ends the call with 2000130 without the microphone permission, and a video call with
  // 2000131 without the camera's. Nothing once the call has ended.
  void permissionHandler();

  // --- DTMF (Call_Dtmf.cc).

  // Queues the digits (0-9, *, #; 1 to 32 of them) and sends the first; false, queueing nothing, outside a call
  // with a telephone party in conversation (a call that has ended or been followed by a newer conversation included)
  // or for digits that do not pass.
  bool sendDtmfData(const std::string& digits);
  // Sends the next queued character, if any, as a "cs_send_dtmf" request. Called once per server answer or
  // given-up request.
  void handleSendDtmfDataByFIFO();

 protected:
  Call();

  // The fields as one value, copied under mu_.
  struct Fields {
    CallType callType = kCallTypeInternet;
    CallState callState = kCallStateNew;
    std::optional<std::string> sid;
    std::optional<std::string> channelId;
    std::optional<std::string> callId;
    std::optional<std::string> pstnUUID;
    bool isReceived = false;
    bool isPstnCall = false;
    bool isRefused = false;
    bool isMuted = false;
    bool isCallTimeOut = false;
    bool macPhonePermissionIsOK = false;
    bool cameraPermissionIsOK = false;
    int32_t timeout = kDefaultTimeout;
    std::optional<std::map<std::string, int64_t>> calleesRefuseTag;
    std::optional<Participant> callerParticipant;
    std::vector<Participant> calleeParticipants;
    std::optional<Participant> activeCalleeParticipant;
    int64_t cancleFlag = 0;
    std::optional<std::string> extendString;
    int64_t callPlayMode = 0;
  };
  Fields fields() const;
  template <typename T>
  T read(T Fields::*field) const {
    std::lock_guard<std::mutex> lock(mu_);
    return fields_.*field;
  }
  template <typename T>
  void write(T Fields::*field, T value) {
    std::lock_guard<std::mutex> lock(mu_);
    fields_.*field = std::move(value);
  }

  // The monitor call type and peer rule for fields already copied.
  static int64_t monitorCallTypeOf(const Fields& fields);
  static void putPeerInto(const Fields& fields, PLXMonitorUserInfo& userInfo);
  // A user part for the call session with the call's channel id, uuid (sid), isReceived, now, and the peer.
  static std::shared_ptr<PLXMonitorUserInfo> callUserInfo(const Fields& fields);
  // The callee's numbers of a telephone call, or else the caller's of a call from a telephone; null otherwise.
  static std::shared_ptr<PLXMonitorSecurityInfo> stepSecurityInfo(const Fields& fields);
  // The numbers of a stop record: the caller's when it is a telephone party, else the first callee's; null
  // without a callee.
  static std::shared_ptr<PLXMonitorSecurityInfo> stopSecurityInfo(const Fields& fields);
  // Files a call-step record (api level 1); nothing for a video call.
  void fileCallRecord(int64_t type, int64_t callType, PLXMonitorUserInfo* userInfo,
                      const PLXMonitorSecurityInfo* securityInfo) const;
  // Runs block with the delegate on the main queue, when the delegate is still there; the call is held until then.
  void onMainWithDelegate(std::function<void(const std::shared_ptr<Call>& self, CallDelegate& delegate)> block);
  // The façade and its engine kit; null when there is none.
  static std::shared_ptr<ConversationHost> host();
  static VEXOEngineKit* engineKit();
  // Starts the media engine through the service core; nothing without one. Never on the main queue.
  static void initMediaEngine();
  // The media teardown of this call, later on the global pool.
  void deinitMediaLater() const;
  // "<Call: 0x…>": the call as log lines show it.
  std::string description() const;

  // Whether the call has ended, or a newer conversation has begun since it was made: its operations must then leave
  // the engine kit, the façade's timers and the service state alone, which serve (or will serve) another conversation.
  bool isStale() const;
  // True, after a warning naming operation, when the call is stale: the caller then does nothing.
  bool refusedAsStale(const char* operation) const;
  // True, after a warning, for a call that has ended and been followed by a newer conversation.
  bool refusesStaleStop() const;
  void logIgnored(const char* operation) const;
  // The one start that takes effect: false, after a warning, for a stale call and for every start after the first.
  // Logs the start's line otherwise.
  bool admitStart(bool isReceived);

  // Per-state work of the handler, for state (read once by the caller).
  void handleState(CallState state, int64_t code, const std::string& message,
                   std::shared_ptr<PLXMonitorUserInfo> userInfo);
  void handleAlerting(const Fields& fields, std::shared_ptr<PLXMonitorUserInfo> userInfo, int64_t monitorCallType);
  void handleRouting(const Fields& fields, std::shared_ptr<PLXMonitorUserInfo> userInfo, int64_t monitorCallType);
  void tearDown(int64_t code, const std::string& message, const std::shared_ptr<PLXMonitorUserInfo>& userInfo,
                const std::shared_ptr<PLXMonitorSecurityInfo>& securityInfo, int64_t monitorCallType);

  // The outgoing start's checks and record; false when a check ended the call.
  bool checkOutgoingStart(const Fields& fields);
  void startIncoming(const Fields& fields);
  // Whether a callee is the signed-in user.
  static bool isCallingSelf(const Fields& fields);
  // Asks the delegate for the ring-back tone, when it implements it, and plays it.
  void playRingBackTone();
  // The set-up watchdog, then on the global queue the media engine and callerConnectMediaServer.
  void startCallerMedia();
  // Answers the incoming call towards the engine (kCallAnswerAccept or kCallAnswerRefuse).
  void answerEngine(const Fields& fields, int32_t answer) const;
  // Cancels the device call of callee towards the engine.
  static void cancelCallee(const Fields& fields, const Participant& callee);
  // The caller's new channel: state 2 and its handling, then the join. Nothing once the call has ended, so that
  // a call stopped while its media started joins no channel.
  void connectToChannel(const std::optional<std::string>& channel);
  // The three branches of stop.
  void cancelOutgoing(const Fields& fields);
  // Marks the call cancelled by its host; the cancel branch of stop calls it before its first cancel leaves, so that
  // an answer crossing the cancel finds the mark.
  void noteCancelledByHost() { isCancelledByHost_.store(true); }
  void hangUp(const Fields& fields);
  void refuse(const Fields& fields);
  // The user part of a stop record.
  static std::shared_ptr<PLXMonitorUserInfo> stopUserInfo(const Fields& fields, int64_t code, const std::string& msg);

  // The time-outs, which stopPlay cancels: armed and cancelled on the main queue, in the order asked.
  enum class TimeoutKind { kAlerting, kRinging };
  void armTimeout(TimeoutKind kind, Duration delay);
  void runTimeout(TimeoutKind kind);
  void checkPermissions();

  // The rest of creation, once the object is owned: the did-enter-background registration and the class name that
  // the release logs.
  void didCreate();

 private:
  mutable std::mutex mu_;
  // Guarded by mu_.
  Fields fields_;
  // Apart from fields_, which is copied whole: a tone may be large.
  std::string ringToneData_;
  std::weak_ptr<CallDelegate> delegate_;
  std::shared_ptr<AudioPlayer> alertingPlayer_;
  std::deque<std::string> sendDtmfDatas_;
  // The pending time-outs' holds (a cancelled one lets go of the call at once rather than when it would have fired,
  // a minute or more later), and the pending permission checks', let go when the call is torn down.
  std::vector<std::weak_ptr<PendingCallHold>> armedTimeouts_;
  std::vector<std::weak_ptr<PendingCallHold>> permissionChecks_;
  // The did-enter-background observer; 0 when none.
  uint64_t backgroundObserver_ = 0;
  // The class name of the object made, for the release's log line (a base destructor no longer sees the subclass).
  const char* createdAs_ = "Call";

  // Held while one DTMF character is taken off the queue and offered to the signaling tool, so that characters
  // taken on the host's thread and on the main queue leave in the order given. Taken before mu_, never the other
  // way; the tool never calls back while it is held.
  std::mutex dtmfSendMu_;

  std::atomic<bool> isCallDestroyed_{false};
  std::atomic<bool> isCancelledByHost_{false};
  // Set by the first start that is not refused; a second one would join the channel again.
  std::atomic<bool> isStarted_{false};
  // The number the service core gave this conversation; its teardown hands it on, so that a teardown that comes
  // after a newer conversation has begun leaves that one's engine alone.
  const uint64_t conversationGeneration_;
};

}  // namespace doridoraz
