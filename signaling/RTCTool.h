#pragma once

#include <json/value.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/clock.h"
#include "platform/mqtt_session.h"
#include "platform/task_queue.h"
#include "signaling/VEXOTransport.h"

namespace doridoraz {

struct InfoModel;
class NVToken;
class RTCToolHost;
class Timer;
struct Participant;

// The façade's side of the signaling tool. Empty members are operations the façade does not implement.
// Called on the main queue.
struct RTCToolDelegate {
  // The transport's new state: 0 New, 1 Closed, 2 Open, 3 Registered, 4 Error.
  std::function<void(int64_t state)> mediaTransportEventState;
  // A business message (every service topic but the engine's), with the broker topic it came on.
  std::function<void(VEXOTransport& transport, const Json::Value& message, const std::string& topic)>
      mediaTransport_didReceiveBizMessage_withTopic;
  // An engine message (service topic "vexo_media").
  std::function<void(VEXOTransport& transport, const Json::Value& message)> mediaTransport_didReceiveMediaMessage;
};

// The process-wide signaling tool between the façade and the broker transport. It owns the transport, sends service
// envelopes only while the transport is subscribed, keeps every request it sends until the service answers it,
// resends unanswered requests from a scan that runs every second ("cs_register" up to 8 times, 8 s apart; any
// other request twice, 2 s apart; timed on the monotonic clock from the first send), gives up after the last try
// (a given-up "cs_register" takes the service down), and passes received messages and answers to the façade. It
// also builds every service request and acknowledgement, and offers small shared utilities (JSON text, Base64,
// milliseconds, UUIDs, sequence numbers).
//
// The pending table, the transport and the scan timer live on the main queue and take no lock: every operation that
// touches them and is called on another thread is handed to the main queue, where such operations run in the order
// they were offered. The builders and utilities run on any thread; so do the session-id fields (guarded by idsMu_).
// The library uses shareInstance(); tests and benchmarks may make their own with create() and drop them on the
// main queue.
class RTCTool : public std::enable_shared_from_this<RTCTool> {
 public:
  static constexpr int64_t kRegisterGivenUpCode = 3110001;

  static RTCTool& shareInstance();
  static std::shared_ptr<RTCTool> create();
  ~RTCTool();
  RTCTool(const RTCTool&) = delete;
  RTCTool& operator=(const RTCTool&) = delete;

  // The façade's delegate (held weakly; set at sign-in) and its other side (held weakly; set before first use).
  void setDelegate(const std::shared_ptr<RTCToolDelegate>& delegate);
  void setHost(const std::shared_ptr<RTCToolHost>& host);
  // Makes the transports' MQTT sessions; real sessions until set. For tests and benchmarks; main queue.
  void setSessionFactory(MqttSessionFactory factory);

  // --- Transport (main queue; offered from elsewhere, handed over) ---

  // The nine-key connect dictionary from the token: "topics" {"conferenceTopic", "dataTopic"}, "cleansession",
  // "targetClientId" (the server's client id), "host", "tlsport", "clientPort" (the token's sdkClientPort),
  // "username", "reconnectTimeout", "clientId"; absent texts as empty texts, absent numbers as 0; and "password"
  // when the token gives the broker a password (not empty). None without a token.
  static std::optional<Json::Value> transportConnectParameter(const NVToken* token);
  // Replaces the transport with a new one for param and connects it with sessionId; starts the scan when none runs.
  // The one replaced is first detached and disconnected, so that none of its late events reaches the tool.
  void initTransportWithParam_sessionId(const Json::Value& param, const std::string& sessionId);
  // Sends message to receiver. Dropped (and logged) without a transport or while it is not subscribed: the façade
  // then hears of a dropped request (other than "cs_register") as of one given up. A request sent is kept until
  // answered and resent as above. Any thread; null does nothing.
  void transportSendMsg_to(Json::Value message, std::string receiver);
  // Disconnects the transport and stops the scan.
  void disconnectTransport();
  // Detaches and drops the transport; empties the pending table.
  void releaseTransport();
  // What a draining transport hands on: each engine request it receives.
  using DrainedEngineMessages = std::function<void(const Json::Value& message)>;
  // The start of a sign-out's end of the transport. It is the tool's transport no more: from now on a message
  // offered finds none (a request is dropped and reported as not sent, as without a transport), except an engine
  // request (topic "vexo_media") offered while no newer transport exists, which still goes out on it, unkept and
  // never resent. Of what it receives, engine requests go to engineMessages and nothing else goes anywhere: neither
  // its state, nor business messages, nor answers. The requests it waits answers for are forgotten and the scan
  // stops. Returns it, none without one: endDrainedTransport ends it once what it has to send has left. Main queue.
  std::shared_ptr<VEXOTransport> drainTransport(DrainedEngineMessages engineMessages);
  // Disconnects and drops a transport that drainTransport returned; nothing for any other. Main queue.
  void endDrainedTransport(const std::shared_ptr<VEXOTransport>& transport);
  // Forgets the pending requests whose body "uuid" is uuid (those of one call or room).
  void clearSendedSignalingsWithUuid(std::string uuid);
  void clearAllSendedSignalings();
  // The current transport, or none. Main queue.
  std::shared_ptr<VEXOTransport> mediaTransport() const;
  // The signaling server's client id, taken from the last connect dictionary. Main queue.
  const std::string& serverId() const { return serverId_; }

  // --- Fields read and written on any thread ---

  // The current call's session id for monitor records; a fresh UUID is stored when it is read while empty.
  std::string callSessionId();
  void setCallSessionId(std::string callSessionId);
  std::string sdkUseSessionId() const;
  void setSdkUseSessionId(std::string sdkUseSessionId);
  bool isGetConfig() const { return isGetConfig_.load(); }
  void setIsGetConfig(bool isGetConfig) { isGetConfig_.store(isGetConfig); }

  // --- Readers of the façade (any thread) ---

  int64_t getPartnerId() const;
  std::string getRtcId() const;
  // The current call's channel id; none without a call.
  std::optional<std::string> getChannelId() const;
  // The next custom-message sequence: index + 1 with the same seed while index < 1000000, else index 0 with a new
  // seed (now in milliseconds); both are written back to the façade. Returns seed x 1000000 + index.
  int64_t getMsgSequenceWithSeed_index(int64_t seed, int32_t index);

  // --- Utilities (any thread) ---

  // Indented JSON text (line feeds kept); none, logged, for a value that is not a dictionary or array of JSON.
  static std::optional<std::string> jsonStringWithDictionary(const Json::Value& dictionary);
  // The dictionary a JSON text holds; none, logged to the console, for anything else.
  static std::optional<Json::Value> dictionaryWithJsonString(std::string_view text);
  static std::string encodeBase64(std::string_view bytes);
  // Decodes standard Base64, skipping every character outside the alphabet; none when what remains is not Base64.
  static std::optional<std::string> dencodeBase64(std::string_view text);
  // Milliseconds since 1970 on the process clock.
  static int64_t getMillisecondTimeStamp();
  // A fresh random UUID in its 36-character upper-case form.
  static std::string createUUID();

  // --- Envelopes and requests (any thread) ---

  // The ten-key request envelope for the parameter dictionary ("msgType", "requestId", "topic", "response" and
  // the body keys that the message type carries).
  Json::Value composeSignalingWithToken_withParameterDic(const NVToken* token, const Json::Value& parameters) const;
  // The same for the user userId (and the custom account customId, none when empty) instead of the stored ones: for
  // a user whose ids are no longer stored.
  Json::Value composeSignalingWithToken_userId_customId_withParameterDic(const NVToken* token,
                                                                         const std::string& userId,
                                                                         const std::string& customId,
                                                                         const Json::Value& parameters) const;
  // Builds "cs_register" and sends it to the token's server; nothing without a token.
  void uploadLocationToSeverWithParameter(const NVToken* token);
  // "cs_remove_participant"; the participant record is kept with the façade under the request id. None without a
  // token.
  std::optional<Json::Value> removeParticipantWithParameter_andParticipant(const NVToken* token,
                                                                           const Participant& participant);
  Json::Value updateMcuTemplateWithParameter_withTemplateId(const NVToken* token,
                                                            const std::optional<std::string>& templateId);
  // uuids: the list of participant session ids.
  Json::Value updateMainParticipantsWithParameter_withUuids(const NVToken* token, const Json::Value& uuids);
  Json::Value requestChannelIdWithParameter_withRoomId(const NVToken* token, const std::optional<std::string>& roomId);
  Json::Value requestRtcModeWithParameter_withMode(const NVToken* token, const std::optional<std::string>& mode);
  // The four "biz" requests: the caller's entries (null for none) are added to the common parameters.
  Json::Value requestUploadLogResultWithParameter_withDic(const NVToken* token, const Json::Value& dic);
  Json::Value requestCustomMessageSendWithParameter_withDic(const NVToken* token, const Json::Value& dic);
  Json::Value requestZELKStsWithToken_withDic(const NVToken* token, const Json::Value& dic);
  Json::Value requestSendDtmfWithToken_withDic(const NVToken* token, const Json::Value& dic);
  // The ten-key acknowledgement of a received request of type msgType. For a log-upload command the device's vendor
  // id also goes into the model's body as fileKey.
  Json::Value responseMsgType_withParameter_withInfoModel(const std::string& msgType, const NVToken* token,
                                                          InfoModel& model) const;
  // Publishes {"token", "type": "RW"} on "$SYS/uploadToken" when there is a transport. Any thread.
  void uploadTokenToSeverWithParameter(const NVToken* token);

  // --- The transport's delegate operations (main queue) ---

  void rtcTransport_didChangeState(VEXOTransport& transport, int64_t state);
  void rtcTransport_didReceiveBizMessage_withTopic(VEXOTransport& transport, const Json::Value& message,
                                                   const std::string& topic);
  void rtcTransport_didReceiveMediaMessage(VEXOTransport& transport, const Json::Value& message);

 private:
  // A request sent and not yet answered. It is kept as the text that went out, read back only to resend it or give
  // it up: thousands in flight would otherwise each hold a tree of small allocations.
  struct PendingSignaling {
    std::string wireText;
    // An envelope that could not be written (a number that JSON cannot hold) is kept whole instead.
    Json::Value unwritten;
    // The envelope's "bornTime" (wall clock), only for the log; peers read it, the timing does not.
    int64_t bornTime = 0;
    // When it first went out, on the monotonic clock: resends and the give-up count from here, so that a change of
    // the device's time neither holds them back nor brings them forward.
    MonoTime sentAt;
    // The body's "uuid" text, by which a conversation's requests are forgotten together.
    std::string bodyUuid;
    int retryCount = 0;
    int maxRetryCount = 0;
    int64_t retryIntervalTime = 0;
  };

  RTCTool();

  // Runs task now on the main queue when nothing handed over earlier still waits; otherwise hands it over, after
  // what was offered before.
  void runOnMain(Task task);
  // Whether runOnMain would run a task now rather than hand it over.
  bool runsOnMainNow() const;
  void sendOnMain(Json::Value message, const std::string& receiver);
  // Tells the façade that a request it offered was dropped unsent, so that nothing waits for its answer.
  void reportUnsent(const Json::Value& message);
  void disconnectOnMain();
  void releaseOnMain();
  // Where a message offered now goes: the transport, or a draining one for an engine request while there is none.
  // Sets drained when it is a draining one.
  std::shared_ptr<VEXOTransport> transportFor(const Json::Value& message, bool& drained) const;
  // Hands an engine request received on a draining transport to its sign-out; drops anything else.
  void deliverDrained(VEXOTransport& transport, const Json::Value& message);
  void forgetPending(const std::string& requestId);
  void forgetAllPending();
  void startScanTimer();
  void stopScanTimer();
  // One pass of the 1 s scan over the pending requests.
  void retrySendNonACKSignalingAction();
  // The envelope of a pending request as it went out; null if its text cannot be read back.
  static Json::Value pendingEnvelope(const PendingSignaling& entry);
  // Sends entry again; nowMs (the wall clock) goes only into the log line.
  void resend(PendingSignaling& entry, int64_t nowMs);
  void giveUp(const std::string& requestId);
  // Passes a received message on to the delegate: a message as it is, an answer only when its request is pending.
  void deliverReceived(VEXOTransport& transport, const Json::Value& message, const std::string* topic);
  bool isCurrentTransport(const VEXOTransport& transport) const;
  VEXOTransportContext transportContext() const;
  std::shared_ptr<RTCToolHost> host() const;
  std::shared_ptr<RTCToolDelegate> delegate() const;

  // The parameters every builder starts from: message type, a fresh request id, service topic, not an answer.
  static Json::Value commonParameters(const char* msgType, const char* topic);
  // The "from" part of a request for token and the signed-in user id.
  static Json::Value requestFrom(const NVToken* token, const std::string& userId);
  // The members that every request holds alike, and the others named (null), to be filled in.
  static Json::Value requestTemplate();
  // The signed-in user id the façade stored; empty when none.
  static std::string storedUserId();
  Json::Value bizRequest(const NVToken* token, const char* msgType, const Json::Value& dic) const;

  // Guarded by idsMu_.
  mutable std::mutex idsMu_;
  std::string callSessionId_;
  std::string sdkUseSessionId_;
  std::weak_ptr<RTCToolDelegate> delegate_;
  std::weak_ptr<RTCToolHost> host_;

  std::atomic<bool> isGetConfig_{false};
  // Operations handed to the main queue and not yet run.
  std::atomic<int> handedOver_{0};

  // Main queue only.
  MqttSessionFactory sessionFactory_;
  std::shared_ptr<VEXOTransport> mediaTransport_;
  std::string serverId_;
  // Hashed: with thousands in flight, a tree would cost every send and answer a walk through uncached memory.
  std::unordered_map<std::string, PendingSignaling> sendedSignalingsDic_;
  std::shared_ptr<Timer> scanTimer_;
  // Transports that sign-outs drain, oldest first, each with what it hands its engine requests to.
  struct DrainingTransport {
    std::shared_ptr<VEXOTransport> transport;
    DrainedEngineMessages engineMessages;
  };
  std::vector<DrainingTransport> drainingTransports_;
  // The tool as the transport's three delegates; the transport holds them weakly.
  std::shared_ptr<VEXOTransportStateDelegate> stateDelegate_;
  std::shared_ptr<VEXOTransportBizDelegate> bizDelegate_;
  std::shared_ptr<VEXOTransportMediaDelegate> mediaDelegate_;
};

}  // namespace doridoraz
