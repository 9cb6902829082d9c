#pragma once

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/mqtt_session.h"
#include "platform/task_queue.h"
#include "signaling/ServiceSettings.h"
#include "signaling/VEXOMqttParameterModel.h"

namespace doridoraz {

class VEXOTransport;

// The transport's three delegates (all three are the signaling tool). Held weakly; called on the main queue.
struct VEXOTransportStateDelegate {
  std::function<void(VEXOTransport& transport, int64_t state)> rtcTransport_didChangeState;
};
struct VEXOTransportBizDelegate {
  // topic: the broker topic the message came on.
  std::function<void(VEXOTransport& transport, const Json::Value& message, const std::string& topic)>
      rtcTransport_didReceiveBizMessage_withTopic;
};
struct VEXOTransportMediaDelegate {
  std::function<void(VEXOTransport& transport, const Json::Value& message)> rtcTransport_didReceiveMediaMessage;
};

// What a transport needs of the code that makes it.
struct VEXOTransportContext {
  // Makes the MQTT session; real sessions when empty.
  MqttSessionFactory sessionFactory;
  // The authorities trusted to sign the broker's certificate (a PEM file); the system's when empty. The broker's
  // certificate and host name are always checked.
  std::string caFile;
  // Drop received envelopes whose sender ("from"."transportId") is not the signaling server.
  bool requireServerSender = false;
  // Drop, unread, a received payload longer than this.
  size_t maxReceivedMessageBytes = ServiceSettings{}.maxReceivedMessageBytes;
  // The sign-in's session id, for monitor records of a connect or disconnect given none.
  std::function<std::string()> sdkUseSessionId;
  // The current call's channel id, for monitor records; none without a call.
  std::function<std::optional<std::string>()> channelId;
};

// Carries service envelopes over one MQTT session with the service's broker, over TLS: subscribes the token's
// topics at QoS 1, publishes envelopes at QoS 1 on "<base topic>/p2p/<receiver>", matches answers to the requests it
// published, routes received messages to the business or the media delegate, and reports its state (0 New, 1 Closed,
// 2 Open, 3 Registered, 4 Error) and every session event as monitor records. It never reconnects on its own.
// Received messages that are not valid envelopes (too long, not a JSON object, an id longer than any the service
// makes) are logged and dropped before they reach the delegates.
// Created, connected, disconnected and dropped by the signaling tool. Main queue only; drop it there.
class VEXOTransport : public std::enable_shared_from_this<VEXOTransport> {
 public:
  static constexpr int64_t kStateNew = 0;
  static constexpr int64_t kStateClosed = 1;
  static constexpr int64_t kStateOpen = 2;
  static constexpr int64_t kStateRegistered = 3;
  static constexpr int64_t kStateError = 4;
  // The longest "messageId" or "requestId" a valid envelope carries: the service's ids are UUIDs (36 characters)
  // and the engine's sequence ids shorter still. An envelope with a longer one is dropped unacknowledged.
  static constexpr size_t kMaxEnvelopeIdBytes = 128;

  // A transport in state 0 for the connect dictionary param ("host", "clientPort", "clientId", "username",
  // "cleansession", "topics" and "targetClientId", the signaling server's client id).
  static std::shared_ptr<VEXOTransport> create(const Json::Value& param,
                                               std::weak_ptr<VEXOTransportStateDelegate> stateDelegate,
                                               std::weak_ptr<VEXOTransportBizDelegate> bizDelegate,
                                               std::weak_ptr<VEXOTransportMediaDelegate> mediaDelegate,
                                               VEXOTransportContext context);
  ~VEXOTransport();
  VEXOTransport(const VEXOTransport&) = delete;
  VEXOTransport& operator=(const VEXOTransport&) = delete;

  // Creates the session from param (keep-alive 6000 s, no password without one) and connects to "host" at
  // "clientPort" over TLS. The outcome is filed as monitor record 11 (connect 0 or 1); a failure is logged and ends
  // the session (record 12). A failed attempt moves the state to 4: one the broker was not reached for, one it
  // refused (then connectRefusal() says why), and one that cannot even be attempted (bad port, client id, ...).
  void connectWithSessionId_param(const std::string& sessionId, const Json::Value& param);
  // Subscribes every topic that is not empty at QoS 1: state 3 when the broker accepts, 4 when it does not.
  void subscribe();
  // Records a request (not an answer) with a request id until its answer comes, then publishes the envelope's
  // wire text on "<base>/p2p/<receiver>"; the base is the data topic for custom messages, the conference topic for
  // everything else. Without a session, nothing is published.
  void sendMessage_to(const Json::Value& message, const std::string& receiver);
  // The same with the envelope's wire text, dicToJSONString(message), already written (none when it could not be).
  void sendMessage_to(const Json::Value& message, const std::string& receiver, std::optional<std::string> wire);
  // Publishes dictionary as compact JSON on topic; no record, no state check.
  void sendMessageWithTopic_andMessageDIc(const std::string& topic, const Json::Value& dictionary);
  // Ends the session (unsubscribe, disconnect, close) and files monitor record 12; nothing without a session. The
  // state does not change.
  void disconnectWithSessionId(const std::string& sessionId);
  // Stores state and tells the state delegate when it changed.
  void setState(int64_t state);
  int64_t state() const { return state_; }
  // Why the broker refused the last connection attempt; none when it did not refuse it.
  const std::optional<MqttError>& connectRefusal() const { return connectRefusal_; }
  const VEXOMqttParameterModel& mqttParam() const { return mqttParam_; }

  // Drops all three delegates: nothing the transport does from now on reaches them.
  void detachDelegates();
  // Drops the state and business delegates: from now on only the engine's messages are passed on (a sign-out lets
  // its last engine messages out and the engine still hears their answers, while nothing else of the session that
  // ends reaches anyone).
  void keepOnlyMediaDelegate();
  // Runs done as a main-queue task once no publish made so far waits for the broker's acknowledgement any more
  // (each acknowledged or failed, or the session ended); at once when none does. Dropped unrun with the transport.
  void whenPublishesAcknowledged(Task done);
  // Forgets published requests that the signaling tool gave up or dropped, so that their answers are refused.
  void forgetRequestId(const std::string& requestId);
  void forgetAllRequests();
  size_t transactionCount() const { return transactionDic_.size(); }

  // The wire text of an envelope: JSON on one line, without line feeds or indentation; none for a value that is not a
  // dictionary or holds a number JSON cannot write.
  static std::optional<std::string> dicToJSONString(const Json::Value& dictionary);

 private:
  VEXOTransport(const Json::Value& param, std::weak_ptr<VEXOTransportStateDelegate> stateDelegate,
                std::weak_ptr<VEXOTransportBizDelegate> bizDelegate,
                std::weak_ptr<VEXOTransportMediaDelegate> mediaDelegate, VEXOTransportContext context);

  // The session's callbacks.
  void handleSessionEvent(MqttSessionEvent event, const std::optional<MqttError>& error);
  void handleSessionMessage(const MqttMessage& received);
  // The outcome of the connection attempt, taken once: from the first of the session's connect completion and its
  // connected, refused or error event.
  void finishConnect(const std::optional<MqttError>& error);
  void subscribeFinished(const std::optional<MqttError>& error);
  // Publishes payload on topic at QoS 1 and counts it until the session completes it; a refusal is logged.
  void publish(const std::string& topic, std::string payload);
  void publishCompleted();
  // The session that carried the publishes counted so far has ended: none of them waits any more.
  void publishesEnded();
  void runPublishWaiters();
  bool isFromServer(const Json::Value& message) const;
  std::string recordSessionId(const std::string& sessionId) const;
  std::optional<std::string> channelId() const;

  VEXOMqttParameterModel mqttParam_;
  Json::Value connectDictionary_;
  std::string serverId_;
  const VEXOTransportContext context_;
  std::unique_ptr<MqttSession> mqSession_;
  int64_t state_ = kStateNew;
  std::weak_ptr<VEXOTransportStateDelegate> stateDelegate_;
  std::weak_ptr<VEXOTransportBizDelegate> bizDelegate_;
  std::weak_ptr<VEXOTransportMediaDelegate> mediaDelegate_;
  // Request ids of the requests published and not yet answered (only the id is ever looked at).
  std::unordered_set<std::string> transactionDic_;
  // The session id of the connection attempt whose outcome has not been taken yet.
  std::optional<std::string> pendingConnectSessionId_;
  std::optional<MqttError> connectRefusal_;
  // Publishes of the current session not yet completed, and what waits for them (whenPublishesAcknowledged).
  size_t publishesInFlight_ = 0;
  std::vector<Task> publishWaiters_;
};

}  // namespace doridoraz
