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

#include "bridge/VEXOEngineKitOptions.h"
#include "monitor/PLXMonitorSettings.h"
#include "platform/export.h"
#include "service/BodyModel.h"
#include "service/RTCToolHost.h"
#include "service/ServiceSettings.h"
#include "service/receive_stores.h"

namespace doridoraz {

class NVToken;
class PLXMonitorSecurityInfo;
class PLXMonitorUploader;
class PLXMonitorUserInfo;
class TaskQueue;
class Timer;
class VEXOEngineKit;
class VEXOTransport;
struct AudioRouteChangeNotification;
struct InfoModel;
struct RTCToolDelegate;
struct VexoEngineDelegate;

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
  // An empty id is refused (a monitor record and an error log line; no state change, no callback).
  void initWithRtcId(const std::string& rtcId);
  // Signs in with a custom account id; the token names the user id. An empty id is logged and refused.
  void initWithCustomId(const std::string& customId);
  // Ends the service: stops the current conversation, the broker session and the timers (state 1); the engine is
  // torn down afterwards on the engine queue, and the stored ids and received-message files are removed unless a
  // sign-in has come since.
  void destroy();
  // Sends content (1 to 1024 UTF-16 units) to the user targetRtcId. Its outcome reaches
  // onCustomMessageSendedWithSequence_isSuccess_errorCode_errorMsg with the sequence made for it: refused at once
  // (2000120) for content that is empty, too long or not UTF-8; the service's refusal (3000000 + its cause code);
  // success on the peer's receipt; 2000122 when no receipt comes within 3 s of the service's acceptance. A message
  // that cannot be sent because the broker session is not usable gets no outcome.
  void sendCustomMessageWithTargetRtcId_content(const std::string& targetRtcId, const std::string& content);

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
  // Releases the media on the engine queue: engine user id cleared, channel left, preview stopped, media engine
  // released. Any thread.
  void deinitVexoSDK();
  // Joins the engine channel channelId as the current conversation's session id, on the engine queue.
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
  // The tail of destroy, back on the main queue after the engine teardown: removes the stored ids and the
  // received-message files unless a sign-in has come since (generation).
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

  // --- Configuration, token, engine set-up and stores (DoridoRAZ_Unit.cc).
  void getConfig();
  void getTokenAndInitVexoWithSession(const std::string& sessionId);
  void tokenArrived(uint64_t generation, const std::string& sessionId, std::shared_ptr<NVToken> token);
  void uploadToken();
  void getNewToken();
  void tokenInvalidWithDict(const Json::Value& message);
  void initVexoSDKWithUserId(const std::string& userId);
  // Tears the engine kit of an earlier sign-in down on the engine queue and forgets it.
  void releaseEngineKit();
  void storeRtcIdInLocalDiskWithString(const std::string& rtcId);
  void removeRtcIdInLocalDisk();
  void storeCustomIdInLocalDiskWithString(const std::string& customId);
  void removeCustomIdInLocalDisk();
  bool containsMessageIdWithModel(const InfoModel& model);
  bool sameSidWithModel(const InfoModel& model) const;
  std::optional<Participant> objectForRequestId(const std::string& requestId) const;
  void getZELKToken();

  // --- Broker events and receive dispatch (DoridoRAZ_Receive.cc).
  std::shared_ptr<RTCToolDelegate> makeToolDelegate();
  void mediaTransportEventState(int64_t state);
  void mediaTransport_didReceiveBizMessage_withTopic(const Json::Value& message, const std::string& topic);
  void mediaTransport_didReceiveMediaMessage(const Json::Value& message);
  void acknowledge(InfoModel& model);
  void disposeMediaInfoWithModel(const InfoModel& model);
  void disposeBizInfoWithModel(const InfoModel& model);
  void updateLocation();
  void serviceAvailable();
  void cs_registerInfoWithModel(const InfoModel& model);
  void cs_quitInfoWithModel(const InfoModel& model);
  void cs_get_channel_idInfoWithModel(const InfoModel& model);
  void cs_upload_logInfoWithModel(const InfoModel& model);
  void cs_get_zelk_stsWithModel(const InfoModel& model);
  void cs_rtc_modeInfoWithModel(const InfoModel& model);

  // --- Custom messages (DoridoRAZ_CustomMessage.cc).
  void sendCustomMessageOnMain(const std::string& targetRtcId, const std::string& content);
  void cs_custom_message_sendWithModel(const InfoModel& model);
  void cs_custom_message_pushWithModel(const InfoModel& model);
  void cs_custom_message_receiptWithModel(const InfoModel& model);
  void startCustomMessageReceiptedTimer(int64_t sequence);
  void reportCustomMessage(int64_t sequence, bool isSuccess, int64_t code, std::optional<std::string> message);

  // --- Timers (DoridoRAZ_Timer.cc).
  void startHeartBeatTimer();
  void heartBeatAction();
  void startMqttReconnectTimer();
  void mqttRReconnectAction();
  void startSturnOnMain();
  void sturnInfoTimerAction();
  void cancelAllTimer();
  void disconnectAndCancelAllTimer();

  // --- Engine kit events (DoridoRAZ_Engine.cc).
  std::shared_ptr<VexoEngineDelegate> makeEngineDelegate();
  void onInitializeSuccess();

  // Constant after construction.
  std::shared_ptr<TaskQueue> engineQueue_;
  std::shared_ptr<RTCToolDelegate> toolDelegate_;
  std::shared_ptr<VexoEngineDelegate> engineDelegate_;
  std::unique_ptr<PLXMonitorUploader> monitorUploader_;
  ReceivedMessageIds receivedMessageIds_;
  MessageRequestIds messageRequestIds_;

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

  mutable std::mutex sharedMu_;
  // Guarded by sharedMu_; written on the main queue.
  std::shared_ptr<NVToken> paramter_;
  std::string rtcIdString_;
  std::string customIdString_;

  // Main queue only.
  // Counts accepted sign-ins: work started for one sign-in (a token request, an engine set-up, destroy's tail)
  // checks it before it acts, so that it never acts on a later one.
  uint64_t signInGeneration_ = 0;
  bool isDestroy_ = false;
  bool isCustomAccount_ = false;
  std::string sessionId_;
  // The engine kit and its options while set up (or being set up) for a sign-in.
  VEXOEngineKit* vexoEngineKit_ = nullptr;
  std::optional<VEXOEngineKitOptions> options_;
  // A sign-in came while the host was still fetching a token for an earlier one: it asks again on that answer.
  bool tokenWantedAgain_ = false;
  // The session id of the latest sign-in's token request.
  std::string tokenSessionId_;
  bool isGettingZELKToken_ = false;
  std::optional<BodyModel> zelkBodyModel_;
  // The caller of the last "called" engine message and the peers announced by "peerJoinedChannel", by uuid.
  std::optional<Participant> callerInfo_;
  std::map<std::string, Participant> peerInfoDic_;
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
