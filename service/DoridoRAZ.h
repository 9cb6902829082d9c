#pragma once

#include <json/value.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/VEXOEngineKitOptions.h"
#include "monitor/PLXMonitorSettings.h"
#include "platform/export.h"
#include "service/receive_stores.h"
#include "signaling/BodyModel.h"
#include "signaling/Participant.h"
#include "signaling/RTCToolHost.h"
#include "signaling/ServiceSettings.h"

namespace doridoraz {

class AudioRoom;
class Call;
class EndedSignIns;
class LeavingSessions;
class NVToken;
class PLXMonitorSecurityInfo;
class PLXMonitorUploader;
class PLXMonitorUserInfo;
class Room;
class SessionFlush;
class TaskQueue;
class Timer;
class VEXOEngineKit;
class VEXOTransport;
class VideoCall;
class VideoRoom;
struct AudioRouteChangeNotification;
struct BodyModel;
struct CallDelegate;
struct InfoModel;
struct RTCToolDelegate;
struct VEXOEngineKitStatsInfo;
struct VexoEngineDelegate;
struct VexoSignalingHandOff;

// The host's service delegate. Empty members are operations the host does not implement. Every member is called on
// the main queue.
struct DoridoRAZServiceDelegate {
  // The service is available: the user is registered with the service.
  std::function<void()> onServiceAvailable;
  // The service stopped (it has been shut down); the host signs in again to resume.
  std::function<void(int64_t errorCode, const std::string& errorMsg)> onServiceUnavailableWithErrorCode_errorMsg;
  // The outcome of one custom message sent with sendCustomMessageWithTargetRtcId_content.
  std::function<void(int64_t sequence, bool isSuccess, int64_t errorCode, const std::optional<std::string>& errorMsg)>
      onCustomMessageSendedWithSequence_isSuccess_errorCode_errorMsg;
  // Another user's custom message; timestamp: the sender's time in milliseconds.
  std::function<void(int64_t sequence, const std::string& sourceRtcId, const std::string& content,
                     int64_t timestamp)>
      onCustomMessageReceivedWithSequence_sourceRtcId_content_timestamp;
};

// What the host sets before the service starts: the values that identify the application to the provider, where
// monitoring reports to and which authorities sign the provider's certificates. The defaults are the library's.
struct DoridoRAZSettings {
  // The application key the engine signs in with.
  std::string appKey = "__qezvur_hintol";
  // The crash-reporting component's application id (8 lower-case letters or digits, "-", 8 more).
  std::string crashComponentAppId;
  // The crash-reporting component's entry, when the host links one: called once, when the service is first used,
  // with {"version", "filterModules", "appid"}. Without it there is no crash reporting.
  std::function<void(const Json::Value& parameters)> createCrashComponent;
  // Monitoring's gateway, its application key and secret, the records' cipher.
  PLXMonitorSettings monitoring;
  // The broker's certificate authorities and the sender check.
  ServiceSettings service;
};

// The one object through which the host uses the service: it signs a user in (initWithRtcId, initWithCustomId),
// keeps the broker session usable (registration, heartbeat, reconnection), keeps the service state (rtcState: 0 not
// started, 1 starting or unavailable, 2 available, 3 busy in a call or room), passes received service messages on
// to their handlers, sends and receives custom messages, and ends everything on destroy. It is the signaling tool's
// host and delegate and the engine kit's delegate.
//
// A process-wide singleton that is never destroyed (shareInstance). All of its state lives on the main queue: the
// host operations hand their work to the main queue and return once it has run (at once when called there), every
// host callback runs there, and the engine kit's callbacks only post to it. The readers that other threads call
// (RTCToolHost, monitoring) read copies kept under sharedMu_ or atomics. The engine kit's life cycle (set-up,
// media release, channel join, teardown) runs on the serial queue engineQueue_, never on the main queue: the
// engine waits there for answers that reach it through the main queue.
class DORIDORAZ_EXPORT DoridoRAZ final : public RTCToolHost, public std::enable_shared_from_this<DoridoRAZ> {
 public:
  // Codes and texts the service reports to the host.
  static constexpr int64_t kTokenFailedCode = 1000103;
  static constexpr int64_t kReconnectGivenUpCode = 1000100;
  static constexpr int64_t kSignedInElsewhereCode = 3110000;
  static constexpr int64_t kRegisterFailedCode = 3110001;
  static constexpr int64_t kCustomMessageRefusedCode = 2000120;
  static constexpr int64_t kCustomMessageNoReceiptCode = 2000122;
  static constexpr int64_t kServerErrorBase = 3000000;

  // The façade, made on the first call (once, from any thread) on the calling thread.
  static DoridoRAZ& shareInstance();
  // "1.8.0".
  static std::string getVersion();
  // Replaces the settings. Call before shareInstance() for the start-up's monitoring and crash reporting, and
  // before a sign-in for what that sign-in uses. Any thread.
  static void setSettings(DoridoRAZSettings settings);
  static DoridoRAZSettings settings();

  DoridoRAZ(const DoridoRAZ&) = delete;
  DoridoRAZ& operator=(const DoridoRAZ&) = delete;
  ~DoridoRAZ() override;

  // --- Host operations: any thread; each runs on the main queue and returns once it has.

  // Signs in with a user id: state 1, then the token from the host's token delegate, the engine set-up and the
  // broker connection; the service is available (onServiceAvailable) once the service accepts the registration.
  // An empty id, or one over 256 bytes, is refused (a monitor record and an error log line; no state change, no
  // callback).
  void initWithRtcId(const std::string& rtcId);
  // Signs in with a custom account id; the token names the user id. An empty id, or one over 256 bytes, is logged and
  // refused.
  void initWithCustomId(const std::string& customId);
  // Ends the service: stops the current conversation and the timers (state 1) and removes the stored ids and the
  // received-message files before it returns; the engine is torn down afterwards on the engine queue (a channel
  // still joined is left first). From then on the service is signed out for the host: a custom message gets
  // 2000122 at once and is not sent, a call or room is refused as without a sign-in. The broker session ends once
  // what the conversation's end hands to it (the engine's cancel and leave) has been acknowledged by the broker, at
  // most 1 s after destroy; meanwhile it carries nothing but the engine's messages, and what it receives reaches
  // neither the host, nor a later sign-in, nor the user's files, and is not acknowledged. A token request still
  // unanswered is given up.
  void destroy();
  // Sends content (1 to 1024 UTF-16 units) to the user targetRtcId. Its outcome reaches
  // onCustomMessageSendedWithSequence_isSuccess_errorCode_errorMsg with the sequence made for it: refused at once
  // (2000120) for content that is empty, too long or not UTF-8; the service's refusal (3000000 + its cause code);
  // success on the peer's receipt; 2000122 when no receipt came within its time: 3 s after the service's
  // acceptance, or unanswered after its resends, or left unanswered when the session ends. 2000122 does not say the
  // message was lost: it may still reach the peer later, so sending it again may deliver it twice. A message offered
  // while the broker session is not usable, or while 256 still await their outcome, gets 2000122 at once and is
  // never sent. A target id over 256 bytes is refused at once too (2000120). Every message gets exactly one outcome.
  void sendCustomMessageWithTargetRtcId_content(const std::string& targetRtcId, const std::string& content);

  // --- Calls: host operations (any thread; each runs on the main queue and returns once it has). Each needs the
  // service available (state 2): otherwise the whole service ends with 2000113 and none is returned. A new call
  // makes the service busy (state 3). A callee id or telephone number over 256 bytes (2000101), an extension text
  // over 128 UTF-16 units (2000115) or more than 10 callees (2000134) ends the new call at once (its delegate hears
  // onCallStopped) and none is returned.

  // An internet call to the users rtcIds. cancleFlag 1 keeps the call going after one callee refuses until all
  // have; any other value (0 stored) ends it at the first refusal.
  std::shared_ptr<Call> createVoipCall_cancleFlag_withExtendString(const std::vector<std::string>& rtcIds,
                                                                   int64_t cancleFlag, const std::string& extendString);
  // A telephone call to phoneNumber, showing showNumber; customLine and the recording flag go to the service for
  // this call only.
  std::shared_ptr<Call> createPstnCall_andCalleeShowNumber_customLine_andServerRecordEnabled_withExtendString(
      const std::string& phoneNumber, const std::string& showNumber, const std::string& customLine,
      bool serverRecordEnabled, const std::string& extendString);
  // A call to the call centre number phoneNumber, showing showNumber.
  std::shared_ptr<Call> createCenterCall_andCalleeShowNumber_withExtendString(const std::string& phoneNumber,
                                                                              const std::string& showNumber,
                                                                              const std::string& extendString);
  // A video call to the users rtcIds; cancleFlag as for the internet call.
  std::shared_ptr<VideoCall> createVideoCall_cancleFlag_withExtendString(const std::vector<std::string>& rtcIds,
                                                                         int64_t cancleFlag,
                                                                         const std::string& extendString);
  // --- Rooms: host operations (any thread; each runs on the main queue and returns once it has). The service must
  // be available (state 2): otherwise the whole service ends with 2000113 and none is returned. A new room makes
  // the service busy (state 3) and is announced in state 0; its own participant is the signed-in user under the
  // room's fresh session id. A room id over 256 bytes (2000111) or an extension text over 128 UTF-16 units
  // (2000115) ends the new room at once and none is returned. The host then sets the delegate and starts the room.
  std::shared_ptr<AudioRoom> createAudioRoomWithRoomId_withExtendString(const std::string& roomId,
                                                                        const std::string& extendString);
  std::shared_ptr<VideoRoom> createVideoRoomWithRoomId_withExtendString(const std::string& roomId,
                                                                        const std::string& extendString);

  // The camera resolution: the argument is not read; the type becomes 7 for the next video call or room, and a
  // current video room takes the size of type 7 (368 x 640) at once.
  void setCameraResolutionType(int64_t resolutionType);

  // A participant with the pstn flag and each text that is not empty.
  static Participant createParticipantWithRtcId_withCustomId_withIsPsth_withPhoneNumber_withShowNumber_withUuid(
      const std::string& rtcId, const std::string& customId, bool isPstn, const std::string& phoneNumber,
      const std::string& showNumber, const std::string& uuid);
  // The scale that fits a video of videoWidth x videoHeight into a view: the smaller of the two ratios.
  static double getRatioWithViewWidth_viewHeight_videoWidth_videoHeight(double viewWidth, double viewHeight,
                                                                        double videoWidth, double videoHeight);
  // The pixel size (width, height) of a camera resolution type: 0 180x320, 1 270x480, 2 288x288, 3 360x640,
  // 4 368x640, 5 720x1280, 6 240x320, any other 368x640.
  static std::pair<double, double> videoSizeForResolutionType(int64_t resolutionType);

  // The host's service delegate, held weakly. Any thread.
  std::shared_ptr<DoridoRAZServiceDelegate> delegate() const;
  void setDelegate(const std::shared_ptr<DoridoRAZServiceDelegate>& delegate);

  // --- Readers: any thread.

  int64_t rtcState() const override { return rtcState_.load(); }
  std::string rtcIdString() const override;
  std::string customIdString() const;
  std::shared_ptr<NVToken> paramter() const override;
  int64_t partnerId() const override { return partnerId_.load(); }
  int64_t chatType() const override { return chatType_.load(); }
  bool isFirstUploadLocation() const override { return isFirstUploadLocation_.load(); }
  std::optional<std::string> currentCallChannelId() const override;
  std::optional<std::pair<double, double>> videoRoomResolution() const override;
  // The last transport state reported: 0 New, 1 Closed, 2 Open, 3 Registered, 4 Error.
  int64_t mqttState() const { return mqttState_.load(); }

  // --- The current conversation: any thread. Calls and rooms reach these through the façade's ConversationHost.

  // The current call (for a video call the same object as videoCall()), audio room and video room; null for none.
  std::shared_ptr<Call> call() const;
  std::shared_ptr<VideoCall> videoCall() const;
  std::shared_ptr<AudioRoom> audioRoom() const;
  std::shared_ptr<VideoRoom> videoRoom() const;
  // The host's call delegate, held weakly and handed to every new call.
  std::shared_ptr<CallDelegate> callDelegate() const;
  void setCallDelegate(const std::shared_ptr<CallDelegate>& callDelegate);
  // The engine kit of the current sign-in; null before its set-up and after destroy.
  VEXOEngineKit* vexoEngineKit() const { return vexoEngineKit_.load(); }
  // The outgoing call request has gone to the engine (a call's stop then cancels rather than hangs up).
  bool hasCalledAction() const { return hasCalledAction_.load(); }
  void setHasCalledAction(bool hasCalledAction) { hasCalledAction_.store(hasCalledAction); }
  // The last network quality reported for the conversation; -1 when none.
  int32_t internetQuality() const { return internetQuality_.load(); }
  void setInternetQuality(int32_t quality) { internetQuality_.store(quality); }
  // A room's participant-list version; 0 when there is no room.
  int64_t listVersion() const { return listVersion_.load(); }
  void setListVersion(int64_t listVersion) { listVersion_.store(listVersion); }
  // The conversation kind last put into an engine message ("voip2voip", ...); "" for none.
  std::string doridoRazType() const;

  // --- Operations of the calls and rooms (main queue unless said otherwise).

  void setRtcState(int64_t state) override;
  // Reports the service unavailable: state 1, unanswered requests dropped, a full destroy at once, then (queued on
  // the main queue) monitor record 6 and onServiceUnavailableWithErrorCode_errorMsg. Main queue.
  void showOnServiceUnavailableWithCode_andMsg_sessionId(int64_t code, const std::string& message,
                                                         const std::string& sessionId) override;
  // Back from the background: disconnects and signs in again with the same id, unless busy (state 3).
  void activateDoridoRAZState();
  // The call set-up watchdog: queued on the main queue; 30 s after its start (armed 0.8 s after it), a call or
  // room still not connected ends with 3110001 and the service returns to state 2. Any thread.
  void startSturnInfoTimer();
  void cancelSturnTimer();
  // The number of the current call or room; counted up on the main queue as each is made. Any thread.
  uint64_t conversationGeneration() const { return conversationGeneration_.load(); }
  // Starts the media engine for the current conversation, after a shut-down under way; false when it could not.
  // Never on the main queue.
  bool initMediaEngine();
  // Releases the media of the conversation numbered generation on the engine queue: engine user id cleared, channel
  // left (while the leave runs, the messages of the session that joined the channel reach the engine, whatever
  // conversation has begun since), preview stopped, media engine released; the peers announced to it are forgotten.
  // Once a newer conversation has begun (a teardown that came late), its preview and media engine are left alone, and
  // so are its user id and channel once it has joined, and its announced peers. Any thread.
  void deinitVexoSDK(uint64_t generation);
  // How many peers announced by "peerJoinedChannel" wait for a room member to join as. Main queue.
  size_t announcedPeerCount() const { return peerInfoDic_.size(); }
  // Joins the engine channel channelId as the current conversation's session id, on the engine queue; nothing once
  // the conversation current at the call has ended or been followed by another (joinEngineChannel). Any thread.
  void userWillJoinChannelWithChannelId(const std::string& channelId);
  // Sends the next custom-message sequence made from msgSeed and msgIndex (written back by the signaling tool).
  int64_t nextMsgSequence();

  // --- RTCToolHost (main queue, except the readers above and storeMessageRequestId_withDic: any thread).

  void setMsgSeed(int64_t seed) override { msgSeed_.store(seed); }
  void setMsgIndex(int32_t index) override { msgIndex_.store(index); }
  void storeMessageRequestId_withDic(const std::string& requestId, const Json::Value& participant) override;
  void endCurrentConversationWithCode_message(int64_t code, const std::string& message) override;
  void requestGivenUp(const std::string& messageType, const std::string& requestId) override;
  void cancelHeartBeatTimer() override;
  void cancelMqttReconnectTimer() override;
  void handleSendDtmfDataByFIFO() override;

 private:
  // A custom message sent and not yet settled: waiting for the service's answer, then for the peer's receipt.
  struct CustomMessageWait {
    int64_t sequence = 0;
    bool accepted = false;
    // The peer's receipt came before the service's answer.
    bool receiptedEarly = false;
  };

  DoridoRAZ();
  // The construction steps that need the finished object (weak references, observers, the configuration query).
  void start();
  // Runs task on the main queue and returns once it has run (at once on the main queue).
  static void onMain(const std::function<void()>& task);

  // --- Sign-in and shut-down (DoridoRAZ.cc).
  void signInWithRtcId(const std::string& rtcId);
  void signInWithCustomId(const std::string& customId);
  void destroyOnMain();
  // Starts the wait of a sign-out before its broker session ends (the transport drained, the bound running); the
  // session ends when the wait is over, unless a sign-in since has a session of its own by then.
  std::shared_ptr<SessionFlush> startSessionFlush();
  // Clears the engine's user id and leaves its channel. Engine queue.
  void leaveEngineChannel(VEXOEngineKit& kit);
  // Joins the engine channel channelId for the conversation numbered generation (hop to the main queue, then to the
  // engine queue), as that conversation's session id; reportUsers first asks the engine to report the users it
  // finds there. Nothing when that conversation is over by the time the engine queue would join: a teardown queued
  // before the join would leave nothing. Any thread.
  void joinEngineChannel(const std::string& channelId, uint64_t generation, bool reportUsers);
  // Whether the conversation numbered generation is over: a newer one has begun, or its call or room has ended.
  // Any thread.
  bool conversationIsOver(uint64_t generation) const;
  // What a message that the session of the sign-in generation (ended) receives while it drains may still do: an
  // engine message goes to kit, that sign-in's engine, until its teardown has returned; nothing else.
  void receiveOnEndedSession(uint64_t generation, VEXOEngineKit* kit, const Json::Value& message);
  // Removes the stored ids and the received-message files at once, on the calling thread.
  void removeUserFiles();
  // The tail of destroy, back on the main queue after the engine teardown: forgets the engine kit unless a sign-in
  // has come since (generation).
  void finishDestroy(uint64_t generation);
  void setupCrashSDK();
  void observeApplication();
  void appLifeCycleTerminate();
  void appWillEnterForeground();
  void appDidEnterBackground();
  void routeChange(const AudioRouteChangeNotification& notification);
  // Stops the current call and rooms (destroy).
  void stopCurrentConversation();
  std::shared_ptr<PLXMonitorUserInfo> userInfoForSession(const std::string& sessionId) const;
  void fileRecord(int64_t type, std::shared_ptr<PLXMonitorUserInfo> userInfo,
                  std::shared_ptr<PLXMonitorSecurityInfo> securityInfo = nullptr) const;
  void uploadByManual() const;
  void setRtcIdString(std::string rtcId);
  void setCustomIdString(std::string customId);
  void setParamter(std::shared_ptr<NVToken> token);
  void setDoridoRazType(std::string doridoRazType);
  // The session id of the current conversation by chatType: the call's (0, 2), the audio room's (1), the video
  // room's (3); "" for none.
  std::string conversationSessionId() const;
  // The calls and rooms' view of the façade, installed at start-up for the life of the façade.
  void installConversationHost();

  // --- Configuration, token, engine set-up and stores (DoridoRAZ_Unit.cc).
  void getConfig();
  void getTokenAndInitVexoWithSession(const std::string& sessionId);
  void tokenArrived(uint64_t generation, const std::string& sessionId, std::shared_ptr<NVToken> token);
  void uploadToken();
  void getNewToken();
  void tokenInvalidWithDict(const Json::Value& message);
  // The broker refused to sign in with the token's credentials for a reason that another attempt meets again (why:
  // its description): the conversation and then the service end as for an invalid token, with 1000102, at once.
  void brokerRefusedSignIn(const std::string& why);
  // Ends the running call and rooms with 1000102 and their texts for an invalid token.
  void endConversationWithInvalidToken();
  void initVexoSDKWithUserId(const std::string& userId);
  // Tears the engine kit of an earlier sign-in down on the engine queue and forgets it.
  void releaseEngineKit();
  void storeRtcIdInLocalDiskWithString(const std::string& rtcId);
  void removeRtcIdInLocalDisk();
  void storeCustomIdInLocalDiskWithString(const std::string& customId);
  void removeCustomIdInLocalDisk();
  // Starts reading the message-id and request-id files, so that receiving never waits for them.
  void readReceiveStoresAhead();
  // Has the device id saved again, on the stores queue, where its keychain item was taken away while the host ran.
  void saveUniqueIdAgainIfRemoved();
  bool containsMessageIdWithModel(const InfoModel& model);
  bool sameSidWithModel(const InfoModel& model) const;
  std::optional<Participant> objectForRequestId(const std::string& requestId);
  void getZELKToken();

  // --- Broker events and receive dispatch (DoridoRAZ_Receive.cc).
  std::shared_ptr<RTCToolDelegate> makeToolDelegate();
  void mediaTransportEventState(int64_t state);
  void mediaTransport_didReceiveBizMessage_withTopic(const Json::Value& message, const std::string& topic);
  void mediaTransport_didReceiveMediaMessage(const Json::Value& message);
  // Hands an engine message of another session than the stored one to the engine, and acknowledges it, when the
  // engine is leaving that session's channel; false (nothing done) otherwise.
  bool handOverToLeavingEngine(InfoModel& model);
  void acknowledge(InfoModel& model);
  void disposeMediaInfoWithModel(const InfoModel& model);
  void disposeBizInfoWithModel(const InfoModel& model);
  void updateLocation();
  void serviceAvailable();
  void cs_registerInfoWithModel(const InfoModel& model);
  void cs_quitInfoWithModel(const InfoModel& model);
  void cs_upload_logInfoWithModel(const InfoModel& model);
  void cs_get_zelk_stsWithModel(const InfoModel& model);
  void cs_rtc_modeInfoWithModel(const InfoModel& model);
  void cs_disconnectInfoWithModel(const InfoModel& model);
  void cs_ringInfoWithModel(const InfoModel& model);
  void cs_dtmfInfoWithModel(const InfoModel& model);

  // --- Calls (DoridoRAZ_Calls.cc).
  std::shared_ptr<Call> createVoipCallOnMain(const std::vector<std::string>& rtcIds, int64_t cancleFlag,
                                             const std::string& extendString);
  std::shared_ptr<Call> createPstnCallOnMain(const std::string& phoneNumber, const std::string& showNumber,
                                             const std::string& customLine, bool serverRecordEnabled,
                                             const std::string& extendString);
  std::shared_ptr<Call> createCenterCallOnMain(const std::string& phoneNumber, const std::string& showNumber,
                                               const std::string& extendString);
  std::shared_ptr<VideoCall> createVideoCallOnMain(const std::vector<std::string>& rtcIds, int64_t cancleFlag,
                                                   const std::string& extendString);
  // The new current call (a VideoCall for video): service state 3, the chat type, state 0 announced, cancel flag
  // 0, the host's call delegate.
  std::shared_ptr<Call> creatNewCall(bool video);
  // A fresh session id for a new call, stored where the receive filter reads it.
  static std::string newCallSessionId();
  // The caller, the callees and their refusal marks of an internet or video call.
  void fillInternetParties(Call& call, const std::vector<std::string>& rtcIds) const;
  // Refuses a host's argument as the call operations do: a new call of the kind (a VideoCall for video) that ends at
  // once with code and message, which its delegate hears.
  void refuseNewCall(bool video, int64_t callType, int64_t code, const std::string& message);
  // Ends call, refused at its creation, with code and message (kept as the last error), which its delegate hears.
  void refuseCall(Call& call, int64_t code, const std::string& message);

  // --- Engine call events (DoridoRAZ_CallEvents.cc). Main queue: the engine's events hop there.
  void onCall(const std::string& channelId, const std::string& callId, const std::string& userId, int32_t result,
              const std::string& resultMsg, const std::string& exten);
  void onCalled(const std::string& channelId, const std::string& callId, const std::string& userId, bool isVideo,
                bool role, const std::string& exten);
  void onAnswer(const std::string& channelId, const std::string& callId, int32_t result, const std::string& resultMsg,
                const std::string& exten);
  void onAnswered(const std::string& channelId, const std::string& callId, const std::string& userId, int32_t answer,
                  bool role, const std::string& exten);
  void onCancelCall(const std::string& channelId, const std::string& userId, int32_t errCode,
                    const std::string& errMsg, const std::string& exten);
  void onCanceledCall(const std::string& channelId, const std::string& userId, const std::string& exten);
  void onCallTimeout(const std::string& channelId, const std::string& userId);
  void onRinging(const std::string& channelId, const std::string& callId, const std::string& userId,
                 const std::string& deviceId, const std::string& exten);
  void cancelOtherCalleesWithAnswerWay_rtcId(int64_t answerWay, const std::optional<std::string>& rtcId);
  // A callee's acceptance (calleeId, when its extension names it) of the current outgoing call, with its record's
  // user part: the first one makes the call active and cancels the other callees; one that crosses the host's cancel
  // ends the call with 2000107; a later one is only recorded (2000132), as the cancel sent at the first takes its
  // callee out of the call.
  void acceptAnswer(const std::shared_ptr<Call>& current, const std::optional<std::string>& calleeId,
                    const std::shared_ptr<PLXMonitorUserInfo>& userInfo);
  // Whether the member remoteUserId (an engine user id: a session id) that left the channel of call is the call's
  // peer: the caller of an incoming call (known by the session id it came with), the callee that answered an outgoing
  // one (known by what the service announced when it joined). Another member (a callee whose acceptance came second
  // and joined the channel before its cancel reached it) is not; a member that cannot be told apart from the peer,
  // or a call whose peer is not known yet, counts as the peer.
  bool isPeerOfCall(const Call& call, const std::string& remoteUserId) const;
  // A user part of a call event's record: the call session, the current call's sid as uuid.
  std::shared_ptr<PLXMonitorUserInfo> callEventUserInfo() const;
  // "audio" for a voice call, "video" otherwise.
  std::string chatTypeText() const;

  // --- Engine channel, connection and statistics events on the call paths (DoridoRAZ_ChannelEvents.cc).
  void onJoinChannelSuccess(const std::string& channelId, int32_t elapsedMs);
  void onUserJoinedChannel(const std::string& remoteUserId);
  void onUserLeftChannel(const std::string& remoteUserId, int32_t leftReason, const std::string& exten);
  // An engine error: ends the current call or room with 4000000 + code, unless it is about the channel of another
  // conversation (channelId names one that is not the current one's), which is only logged (and, in a call,
  // recorded).
  void onError(int32_t code, const std::string& errorMsg, const std::string& channelId);
  void onChannelClosed(const std::string& channelId, const std::string& reason, int32_t reasonId,
                       const std::string& exten);
  void onConnectionInterrupted();
  void onConnectionLost();
  void onVexoStats(const VEXOEngineKitStatsInfo& stats);
  void calculateInternetQuality(const VEXOEngineKitStatsInfo& stats);
  void onLastmileQuality(int32_t quality);
  void onVexoAppMonitorcommit(const std::string& page, const std::string& monitorPoint, const std::string& arg);
  void fileLongRecord(int64_t type, const std::shared_ptr<PLXMonitorUserInfo>& userInfo) const;

  // --- Rooms (DoridoRAZ_Rooms.cc). Main queue, except the engine events' bindings, which hop there.
  std::shared_ptr<Room> createRoomOnMain(bool video, const std::string& roomId, const std::string& extendString);
  // The new current room: service state 3, the chat type, state 0 announced.
  std::shared_ptr<Room> creatNewRoom(bool video);
  std::shared_ptr<AudioRoom> creatNewAudioRoom();
  std::shared_ptr<VideoRoom> creatNewVideoRoom();
  // The audio room in an audio-room conversation, the video room in a video-room one; null otherwise.
  std::shared_ptr<Room> currentRoom() const;
  // The answer to a room's channel request: the current room gets its channel (state 2) and joins it, reporting the
  // users it finds there; nothing is joined once the room has ended by the time the join reaches the engine.
  void cs_get_channel_idInfoWithModel(const InfoModel& model);
  // "joinChannel" gives the current room the members already there; "kicked" ends it with 2000112. A room that has
  // ended takes neither.
  void roomMediaMessage(const std::string& type, const BodyModel& body);
  void cs_remove_participantInfoWithModel(const InfoModel& model);
  // The current room when it is on channelId; null otherwise (an event about another channel, logged as event's).
  std::shared_ptr<Room> currentRoomOfChannel(const std::string& channelId, const char* event) const;
  // The room paths of the channel events. A join of a room that has ended acts on nothing.
  void roomJoinedChannel(const std::string& channelId);
  void roomChannelClosed(const std::string& channelId, int64_t code, const std::string& message);
  void roomUserJoined(const std::string& remoteUserId);
  void roomUserLeft(const std::string& remoteUserId);
  // An engine error in a room: ends the current room, unless channelId names another channel than the room's.
  void roomEnded(const std::string& channelId, int64_t code, const std::string& message);
  // Room media and the video layout.
  void bindRoomEngineEvents(VexoEngineDelegate& delegate);
  void onRoomMediaSwitched(const std::string& userId, int32_t type, bool enable);
  void onPeerCameraMuted(const std::string& userId, int32_t muteType, bool mute);
  void onRoomSpeakers(const std::vector<std::string>& userIds);
  void onRoomLayoutWindow(const std::string& userId, int32_t x, int32_t y, int32_t width, int32_t height,
                          int32_t bgWidth, int32_t bgHeight);
  void onRoomBackgroundViewWanted();

  // --- Engine-message wrapping (DoridoRAZ_EngineMessage.cc). On the engine's thread; the send hops to the main
  // queue inside the signaling tool.
  void onSendingSignalingMessage(const std::string& command, const VexoSignalingHandOff& param);

  // --- Custom messages (DoridoRAZ_CustomMessage.cc).
  void sendCustomMessageOnMain(const std::string& targetRtcId, const std::string& content);
  void cs_custom_message_sendWithModel(const InfoModel& model);
  void cs_custom_message_pushWithModel(const InfoModel& model);
  void cs_custom_message_receiptWithModel(const InfoModel& model);
  void startCustomMessageReceiptedTimer(int64_t sequence);
  void reportCustomMessage(int64_t sequence, bool isSuccess, int64_t code, std::optional<std::string> message);
  // A message whose answer will not come (given up, dropped unsent, or gone with the broker session) settles now:
  // success when the peer's receipt came already, else 2000122. One message by its request id, or every such one.
  void settleUnansweredCustomMessage(const std::string& requestId);
  void settleUnansweredCustomMessages();
  void reportUnansweredCustomMessage(const CustomMessageWait& wait);

  // --- Timers (DoridoRAZ_Timer.cc).
  void startHeartBeatTimer();
  void heartBeatAction();
  void startMqttReconnectTimer();
  void mqttRReconnectAction();
  void startSturnOnMain();
  void sturnInfoTimerAction();
  void cancelAllTimer();
  void disconnectAndCancelAllTimer();
  // The timers and every wait for an answer of the broker session: what disconnectAndCancelAllTimer does besides
  // ending the session.
  void cancelAllTimerAndWaits();
  // Disconnects and releases the transport; the session reads closed (mqttState 1).
  void endBrokerSession();

  // --- Engine kit events (DoridoRAZ_Engine.cc).
  std::shared_ptr<VexoEngineDelegate> makeEngineDelegate();
  void onInitializeSuccess();

  // Constant after construction.
  std::shared_ptr<TaskQueue> engineQueue_;
  // Reads and writes the receive stores' files.
  std::shared_ptr<TaskQueue> storesQueue_;
  std::shared_ptr<RTCToolDelegate> toolDelegate_;
  std::shared_ptr<VexoEngineDelegate> engineDelegate_;
  std::unique_ptr<PLXMonitorUploader> monitorUploader_;
  ReceivedMessageIds receivedMessageIds_;
  MessageRequestIds messageRequestIds_;
  // Any thread.
  const std::unique_ptr<EndedSignIns> endedSignIns_;
  const std::unique_ptr<LeavingSessions> leavingSessions_;

  // Read from any thread.
  std::atomic<std::weak_ptr<DoridoRAZServiceDelegate>> delegate_;
  std::atomic<int64_t> rtcState_{0};
  std::atomic<int64_t> chatType_{0};
  std::atomic<int64_t> partnerId_{-1};
  std::atomic<int64_t> mqttState_{0};
  std::atomic<bool> isFirstUploadLocation_{false};
  std::atomic<int64_t> msgSeed_{0};
  std::atomic<int32_t> msgIndex_{0};
  std::atomic<int64_t> msgSequence_{0};
  // The sign-in whose engine set-up is under way (engine queue), for its onInitializeSuccess.
  std::atomic<uint64_t> settingUpGeneration_{0};
  // Counts the calls and rooms made (written on the main queue as each is made).
  std::atomic<uint64_t> conversationGeneration_{0};
  // Engine queue only: the conversation whose channel the engine was last asked to join, and whether it has been
  // asked to leave it since.
  uint64_t engineJoinGeneration_ = 0;
  bool engineInChannel_ = false;
  // The session id under which the engine was last asked to join.
  std::string engineJoinSessionId_;
  // Held while the media engine is started for a conversation or shut down by a teardown, so that a teardown
  // decides and shuts down before a newer conversation starts it, or sees that conversation and leaves it alone.
  // Taken off the main queue only; no other lock of the façade is taken while it is held.
  std::mutex mediaEngineMu_;
  // Written on the main queue.
  std::atomic<VEXOEngineKit*> vexoEngineKit_{nullptr};
  std::atomic<bool> hasCalledAction_{false};
  std::atomic<int32_t> internetQuality_{-1};
  std::atomic<int64_t> listVersion_{0};

  mutable std::mutex sharedMu_;
  // Guarded by sharedMu_; written on the main queue.
  std::shared_ptr<NVToken> paramter_;
  std::string rtcIdString_;
  std::string customIdString_;
  std::shared_ptr<Call> call_;
  std::shared_ptr<VideoCall> videoCall_;
  std::shared_ptr<AudioRoom> audioRoom_;
  std::shared_ptr<VideoRoom> videoRoom_;
  std::weak_ptr<CallDelegate> callDelegate_;
  std::string doridoRazType_;
  // The recording flag and line of the current telephone call; every new call starts without them.
  bool serverRecordEnabled_ = false;
  std::string customLine_;

  // Main queue only.
  // Counts accepted sign-ins: work started for one sign-in (a token request, an engine set-up, destroy's tail)
  // checks it before it acts, so that it never acts on a later one.
  uint64_t signInGeneration_ = 0;
  bool isDestroy_ = false;
  bool isCustomAccount_ = false;
  std::string sessionId_;
  // The options of the engine kit (vexoEngineKit_) while set up (or being set up) for a sign-in.
  std::optional<VEXOEngineKitOptions> options_;
  // A sign-in came while the host was still fetching a token for an earlier one: it asks again on that answer.
  bool tokenWantedAgain_ = false;
  // The session id of the latest sign-in's token request.
  std::string tokenSessionId_;
  bool isGettingZELKToken_ = false;
  std::optional<BodyModel> zelkBodyModel_;
  // The caller of the last "called" engine message and the peers announced by "peerJoinedChannel", by uuid (as many
  // as keepAnnouncedPeer keeps; forgotten when their conversation ends and at sign-out).
  std::optional<Participant> callerInfo_;
  std::map<std::string, Participant> peerInfoDic_;
  // The channels of incoming calls answered busy whose answer the engine has not yet confirmed.
  std::vector<std::string> rejectChannelIdArray_;
  // The camera resolution type of new video calls and rooms.
  int64_t videoResolutionType_ = 4;
  // The code of the last call or room failure raised here.
  int64_t errorCode_ = 0;
  std::vector<uint64_t> applicationObservers_;
  uint64_t routeObserver_ = 0;
  // Timers.
  std::shared_ptr<Timer> heartbeatTimer_;
  std::shared_ptr<Timer> mqttReconnectTimer_;
  int64_t mqttContectFrequency_ = 0;
  std::shared_ptr<Timer> sturnInfoTimer_;
  bool isSturnTimerReallyStart_ = false;
  // Custom messages waiting for their outcome, by the request id they were sent with.
  std::map<std::string, CustomMessageWait> customMessages_;

  // The current conversation joins here with the calls and rooms: the call, video call, audio room and video room
  // the façade holds, which destroy and the service-unavailable report stop and the give-ups end.
};

}  // namespace doridoraz
