/*
 * Runs one MQTT session at a time for the service's envelopes. A connect builds the session from
 * the parameter model and hooks its event and message callbacks through weak pointers.
 * finishConnect takes the attempt's outcome once, from the connect completion or the matching
 * session event, and files it as a monitor record; session events then set the state, and
 * kConnected leads on to subscribe. Outgoing requests are remembered by request id and published
 * with a count of unacknowledged publishes that releases whenPublishesAcknowledged waiters.
 * Incoming payloads pass size, JSON, id-length, sender and answer checks before a delegate sees
 * them.
 */
#include "signaling/VEXOTransport.h"

#include <cassert>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/safe_json.h"
#include "monitor/PLXMonitorSecurityInfo.h"
#include "monitor/PLXMonitorUserInfo.h"
#include "platform/dispatch.h"
#include "platform/json_text.h"
#include "platform/mosquitto_session.h"
#include "signaling/NVLogger.h"
#include "signaling/ServiceMonitor.h"
#include "signaling/answer_flag.h"
#include "signaling/envelope_log.h"

namespace doridoraz {

namespace {

// Handed to the session as its keep-alive interval; 6000 seconds is 100 minutes.
constexpr int kKeepAliveSeconds = 6000;
// The port is read as uint32_t, so anything above this is refused before the narrowing cast to
// uint16_t at connect.
constexpr uint32_t kMaxPort = 65535;
// Messages on topics under this prefix are passed on as broker notices, without the envelope
// checks.
constexpr std::string_view kBrokerTopicPrefix = "$SYS/";

// One fixed name per session event, for the monitor records.
std::optional<std::string> sessionEventName(MqttSessionEvent event) {
  // Every enumerator has a case; the nullopt below covers a value outside the enumeration, and
  // handleSessionEvent ignores such an event entirely.
  switch (event) {
    case MqttSessionEvent::kConnected:
      return "connected";
    case MqttSessionEvent::kConnectionRefused:
      return "connection refused";
    case MqttSessionEvent::kConnectionClosed:
      return "connection closed";
    case MqttSessionEvent::kConnectionError:
      return "connection error";
    case MqttSessionEvent::kProtocolError:
      return "protocol error";
    case MqttSessionEvent::kConnectionClosedByBroker:
      return "connection closed by broker";
  }
  return std::nullopt;
}

// Whether a text value names a custom message; read in place.
bool isCustomMessageType(const Json::Value& messageType) {
  const char* begin = nullptr;
  const char* end = nullptr;
  // A value that is not a string reads as not custom, so sendMessage_to picks the conference topic
  // for it.
  if (!messageType.getString(&begin, &end)) {
    return false;
  }
  const std::string_view type(begin, static_cast<size_t>(end - begin));
  return type == "cs_custom_message_send" || type == "cs_custom_message_push" || type == "cs_custom_message_receipt";
}

// The refusal's message becomes both the description and the localized description of the
// MqttError built from it.
std::string describe(const Result& refusal) { return refusal.message(); }

// The name of the envelope's id ("messageId", "requestId") that is longer than any the service makes; none when
// both fit.
std::optional<std::string> overlongIdName(const Json::Value& envelope) {
  // messageId is checked first, so an envelope with both ids too long reports messageId; an id of
  // exactly 128 bytes passes and one of 129 is reported.
  for (const char* name : {"messageId", "requestId"}) {
    const Json::Value* id = jsonMember(envelope, name);
    const char* begin = nullptr;
    const char* end = nullptr;
    // Measured in place: the id is not copied.
    if (id != nullptr && id->isString() && id->getString(&begin, &end) &&
        static_cast<size_t>(end - begin) > VEXOTransport::kMaxEnvelopeIdBytes) {
      return name;
    }
  }
  return std::nullopt;
}

void fileRecord(int64_t type, std::shared_ptr<PLXMonitorUserInfo> userInfo,
                std::shared_ptr<PLXMonitorSecurityInfo> securityInfo) {
  // Without an installed monitor the record is dropped; whether the monitor queued it is ignored.
  if (auto monitor = serviceMonitor()) {
    (void)monitor->monitorWithType_userInfo_securityInfo(type, std::move(userInfo), std::move(securityInfo));
  }
}

}  // namespace

std::shared_ptr<VEXOTransport> VEXOTransport::create(const Json::Value& param,
                                                     std::weak_ptr<VEXOTransportStateDelegate> stateDelegate,
                                                     std::weak_ptr<VEXOTransportBizDelegate> bizDelegate,
                                                     std::weak_ptr<VEXOTransportMediaDelegate> mediaDelegate,
                                                     VEXOTransportContext context) {
  // The constructor is private, so every transport is owned by a shared_ptr, which the
  // weak_from_this and shared_from_this calls in the callbacks depend on.
  return std::shared_ptr<VEXOTransport>(new VEXOTransport(param, std::move(stateDelegate), std::move(bizDelegate),
                                                          std::move(mediaDelegate), std::move(context)));
}

// Keeps the creation param so that a later connect with a non-object param reuses it. serverId_ is
// empty when "targetClientId" is absent, and then isFromServer never matches.
VEXOTransport::VEXOTransport(const Json::Value& param, std::weak_ptr<VEXOTransportStateDelegate> stateDelegate,
                             std::weak_ptr<VEXOTransportBizDelegate> bizDelegate,
                             std::weak_ptr<VEXOTransportMediaDelegate> mediaDelegate, VEXOTransportContext context)
    : mqttParam_(param),
      connectDictionary_(param.isObject() ? param : Json::Value(Json::objectValue)),
      serverId_(jsonMemberText(param, "targetClientId")),
      context_(std::move(context)),
      stateDelegate_(std::move(stateDelegate)),
      bizDelegate_(std::move(bizDelegate)),
      mediaDelegate_(std::move(mediaDelegate)) {}

VEXOTransport::~VEXOTransport() {
  // The session's callbacks hold only a weak pointer, so any that still run after this find no
  // transport and do nothing.
  if (mqSession_) {
    mqSession_->close();
  }
  nvLog(kLogVerbose, "VEXOTransport dealloc");
}

void VEXOTransport::connectWithSessionId_param(const std::string& sessionId, const Json::Value& param) {
  assert(isMainThread());
  // A non-object param keeps the parameters from create or from the last connect.
  if (param.isObject()) {
    mqttParam_ = VEXOMqttParameterModel(param);
    connectDictionary_ = param;
    // The connect record's secret part goes to monitoring, not to the broker: the broker's password stays out.
    connectDictionary_.removeMember("password");
    serverId_ = jsonMemberText(param, "targetClientId");
  }
  if (mqSession_) {
    // One session per connection: an earlier one is ended without a word.
    mqSession_->close();
    mqSession_.reset();
    // The old session's publishes will never complete, so their waiters are released now.
    publishesEnded();
  }
  MqttSessionConfig config;
  config.clientId = mqttParam_.clientId;
  // An empty username or password is left unset, so the session connects without it.
  if (!mqttParam_.username.empty()) {
    config.userName = mqttParam_.username;
  }
  if (!mqttParam_.password.empty()) {
    config.password = mqttParam_.password;
  }
  config.keepAliveSeconds = kKeepAliveSeconds;
  config.cleanSession = mqttParam_.cleanSession;
  config.caFile = context_.caFile;
  const MqttSessionFactory& factory = context_.sessionFactory ? context_.sessionFactory : MosquittoSession::factory();
  mqSession_ = factory(config);
  // A session callback that fires after the transport is gone locks nothing and does nothing.
  std::weak_ptr<VEXOTransport> weak = weak_from_this();
  mqSession_->setDelegate(MqttSessionDelegate{[weak](MqttSessionEvent event, const std::optional<MqttError>& error) {
                                                if (auto self = weak.lock()) {
                                                  self->handleSessionEvent(event, error);
                                                }
                                              },
                                              [weak](const MqttMessage& message) {
                                                if (auto self = weak.lock()) {
                                                  self->handleSessionMessage(message);
                                                }
                                              }});
  // The pending id makes finishConnect act only once per attempt; clearing connectRefusal_ makes
  // it describe this attempt alone.
  pendingConnectSessionId_ = sessionId;
  connectRefusal_.reset();
  // Port 0 or anything above 65535 is refused without contacting the broker: 70000 gives "no
  // broker port in 1 to 65535: 70000".
  Result started = mqttParam_.clientPort == 0 || mqttParam_.clientPort > kMaxPort
                       ? mqttRefusal(MqttErrorCode::kInvalidArgument,
                                     "no broker port in 1 to 65535: " + std::to_string(mqttParam_.clientPort))
                       : mqSession_->connect(mqttParam_.host, static_cast<uint16_t>(mqttParam_.clientPort),
                                             [weak](const std::optional<MqttError>& error) {
                                               if (auto self = weak.lock()) {
                                                 self->finishConnect(error);
                                               }
                                             });
  if (!started.ok()) {
    // The attempt never began, so no session event will move the state: it moves as a failed connection does.
    auto self = shared_from_this();
    // The shared pointer above keeps this alive while delegates run. finishConnect files record 11
    // with connect 1 and then disconnects, closing the session just made.
    finishConnect(MqttError{static_cast<MqttErrorCode>(started.code()), describe(started), describe(started)});
    // Set after that disconnect, so the state delegate sees state 4 with no session left.
    setState(kStateError);
  }
}

void VEXOTransport::finishConnect(const std::optional<MqttError>& error) {
  // Returns when the outcome was already taken or a disconnect cleared the pending id, so one
  // attempt files one record 11.
  if (!pendingConnectSessionId_) {
    return;
  }
  // Cleared before any record or disconnect, so a reentrant call from them finds nothing pending.
  const std::string sessionId = std::move(*pendingConnectSessionId_);
  pendingConnectSessionId_.reset();
  // recordSessionId substitutes the sign-in's session id when the given one is empty.
  auto userInfo = PLXMonitorUserInfo::buildWithSessionId(recordSessionId(sessionId));
  // Result code 0 and an empty message mean success; a failure carries the MQTT error code and its
  // localized text.
  userInfo->setResultCode(error ? static_cast<int>(error->code) : 0);
  userInfo->setResultMsg(error ? error->localizedDescription : "");
  if (auto channel = channelId()) {
    userInfo->setChannelId(*channel);
  }
  auto securityInfo = PLXMonitorSecurityInfo::buildWithTokenDict(connectDictionary_);
  if (error) {
    nvLog(kLogError, "MQTT Connect Failed : " + error->description);
    // connect 1 marks a failure and 0 a success; the failed session is then ended, and
    // disconnectWithSessionId files record 12.
    userInfo->setConnect(1);
    fileRecord(kMonitorBrokerConnect, std::move(userInfo), std::move(securityInfo));
    disconnectWithSessionId(sessionId);
  } else {
    userInfo->setConnect(0);
    fileRecord(kMonitorBrokerConnect, std::move(userInfo), std::move(securityInfo));
  }
}

void VEXOTransport::handleSessionEvent(MqttSessionEvent event, const std::optional<MqttError>& error) {
  assert(isMainThread());
  const std::optional<std::string> name = sessionEventName(event);
  // An unknown event files nothing and changes no state.
  if (!name) {
    return;
  }
  // The attempt's outcome comes with its event; taking it here keeps it when the state change below leads the
  // tool to end the session before the connect completion arrives.
  if (event == MqttSessionEvent::kConnected) {
    finishConnect(std::nullopt);
  } else if (event == MqttSessionEvent::kConnectionRefused || event == MqttSessionEvent::kConnectionError) {
    // A refusal or error that comes without an MqttError gets one with kConnectFailed and the
    // event name as both texts.
    finishConnect(error ? error : MqttError{MqttErrorCode::kConnectFailed, *name, *name});
  }
  // A session-event record carries the event's numeric value as result code and its name as
  // message and state, and has no security part.
  auto userInfo = std::make_shared<PLXMonitorUserInfo>();
  if (auto channel = channelId()) {
    userInfo->setChannelId(*channel);
  }
  userInfo->setResultCode(static_cast<int>(event));
  userInfo->setResultMsg(*name);
  userInfo->setState(*name);
  fileRecord(kMonitorBrokerSessionEvent, std::move(userInfo), nullptr);
  // Connected moves to 2 and subscribes, closed to 1, error and refused to 4; a protocol error or
  // a close by the broker is only logged and leaves the state as is.
  switch (event) {
    case MqttSessionEvent::kConnected:
      setState(kStateOpen);
      // Called after setState(2), so the delegate hears Open before Registered or Error.
      subscribe();
      return;
    case MqttSessionEvent::kConnectionClosed:
      setState(kStateClosed);
      return;
    case MqttSessionEvent::kConnectionError:
      setState(kStateError);
      return;
    case MqttSessionEvent::kConnectionRefused:
      nvLog(kLogError, *name);
      // Stored before setState, so a state delegate that reads connectRefusal() already sees the
      // reason.
      connectRefusal_ = error ? *error : MqttError{MqttErrorCode::kConnectFailed, *name, *name};
      // A refused attempt ends as a failed one does: its session is gone, and nothing else would tell the tool.
      setState(kStateError);
      return;
    case MqttSessionEvent::kProtocolError:
    case MqttSessionEvent::kConnectionClosedByBroker:
      nvLog(kLogError, *name);
      return;
  }
}

void VEXOTransport::subscribe() {
  assert(isMainThread());
  // With no session, for instance after a state delegate disconnected, there is nothing to
  // subscribe.
  if (!mqSession_) {
    return;
  }
  std::vector<MqttSubscription> subscriptions;
  // Empty topics are skipped; each subscription asks for QoS 1.
  for (const auto& [name, topic] : mqttParam_.topics) {
    if (!topic.empty()) {
      subscriptions.push_back(MqttSubscription{topic, 1});
    }
  }
  Result started =
      mqSession_->subscribe(std::move(subscriptions), [weak = weak_from_this()](const std::optional<MqttError>& error) {
        if (auto self = weak.lock()) {
          self->subscribeFinished(error);
        }
      });
  // A refusal to start goes down the same path as a failed subscription and moves the state to 4.
  if (!started.ok()) {
    subscribeFinished(MqttError{static_cast<MqttErrorCode>(started.code()), describe(started), describe(started)});
  }
}

void VEXOTransport::subscribeFinished(const std::optional<MqttError>& error) {
  if (error) {
    nvLog(kLogError, "MQTT Subscribe Failed : " + error->description);
    setState(kStateError);
  } else {
    setState(kStateRegistered);
  }
}

void VEXOTransport::setState(int64_t state) {
  assert(isMainThread());
  // A repeated state is dropped, so the delegate hears each change once. The shared pointer below
  // keeps the transport alive while the delegate runs, since the delegate may release it.
  if (state == state_) {
    return;
  }
  state_ = state;
  if (auto delegate = stateDelegate_.lock(); delegate && delegate->rtcTransport_didChangeState) {
    auto self = shared_from_this();
    delegate->rtcTransport_didChangeState(*this, state);
  }
}

std::optional<std::string> VEXOTransport::dicToJSONString(const Json::Value& dictionary) {
  // A value that is not an object gives none; compactJsonText may also give none, for a number
  // JSON cannot write.
  if (!dictionary.isObject()) {
    return std::nullopt;
  }
  // One line without indentation: receivers parse it as JSON, and nothing else is written or sent.
  return compactJsonText(dictionary);
}

void VEXOTransport::sendMessage_to(const Json::Value& message, const std::string& receiver) {
  sendMessage_to(message, receiver, dicToJSONString(message));
}

void VEXOTransport::sendMessage_to(const Json::Value& message, const std::string& receiver,
                                   std::optional<std::string> wire) {
  assert(isMainThread());
  // Answers are never stored. A request without a requestId is sent but never recorded, so any
  // answer to it is later dropped as unmatched.
  if (!isAnswer(message)) {
    // Nothing answers an acknowledgement, so only requests are kept; a resend replaces the stored copy.
    std::string requestId = jsonMemberText(message, "requestId");
    if (!requestId.empty()) {
      transactionDic_.insert(std::move(requestId));
    }
  }
  if (!wire) {
    nvLog(kLogWarn, "Dictionary2JSON Failed, error msg = not a dictionary of JSON values");
    return;
  }
  // Without a session or any topics nothing is published, and nothing is logged.
  if (!mqSession_ || mqttParam_.topics.empty()) {
    return;
  }
  const Json::Value* messageType = jsonMember(message, "messageType");
  const bool isCustom = messageType != nullptr && isCustomMessageType(*messageType);
  // Custom message types go to dataTopic and all others to conferenceTopic. A missing base leaves
  // an empty prefix: receiver "abc" with no conferenceTopic publishes on "/p2p/abc".
  const auto base = mqttParam_.topics.find(isCustom ? "dataTopic" : "conferenceTopic");
  const std::string_view baseTopic = base == mqttParam_.topics.end() ? std::string_view() : base->second;
  constexpr std::string_view kToReceiver = "/p2p/";
  std::string topic;
  // Reserved to the exact length so the three appends allocate once; base "conf/1" and receiver
  // "abc" make "conf/1/p2p/abc".
  topic.reserve(baseTopic.size() + kToReceiver.size() + receiver.size());
  topic.append(baseTopic).append(kToReceiver).append(receiver);
  publish(topic, std::move(*wire));
}

void VEXOTransport::sendMessageWithTopic_andMessageDIc(const std::string& topic, const Json::Value& dictionary) {
  assert(isMainThread());
  // The topic is not checked against the subscribed ones: any non-empty topic is published to.
  if (topic.empty() || !mqSession_) {
    return;
  }
  std::optional<std::string> text = compactJsonText(dictionary);
  // A dictionary that cannot be written is dropped without a log line.
  if (!text) {
    return;
  }
  publish(topic, std::move(*text));
}

void VEXOTransport::publish(const std::string& topic, std::string payload) {
  Result started =
      mqSession_->publish(topic, std::move(payload), [weak = weak_from_this()](const std::optional<MqttError>& error) {
        // A failure is logged even after the transport is gone; only a live transport counts the
        // completion down.
        if (error) {
          nvLog(kLogWarn, "MQTT Publish Failed : " + error->description);
        }
        if (auto self = weak.lock()) {
          self->publishCompleted();
        }
      });
  // A refused publish is never counted, so it holds back no waiter.
  if (!started.ok()) {
    nvLog(kLogWarn, "MQTT Publish Failed : " + describe(started));
    return;
  }
  ++publishesInFlight_;
}

void VEXOTransport::publishCompleted() {
  // The guard keeps the count from wrapping below zero when a completion arrives after
  // publishesEnded has reset it to 0.
  if (publishesInFlight_ > 0 && --publishesInFlight_ == 0) {
    runPublishWaiters();
  }
}

void VEXOTransport::publishesEnded() {
  // A session that has been closed completes nothing any more.
  publishesInFlight_ = 0;
  // Waiters of the ended session run now, since no completion will count down for them.
  runPublishWaiters();
}

void VEXOTransport::whenPublishesAcknowledged(Task done) {
  assert(isMainThread());
  publishWaiters_.push_back(std::move(done));
  // The waiter is queued first; with nothing in flight it is released at once, otherwise the last
  // publishCompleted or a publishesEnded releases it.
  if (publishesInFlight_ == 0) {
    runPublishWaiters();
  }
}

void VEXOTransport::runPublishWaiters() {
  // The list is swapped out before posting, so a waiter added while these run waits for the next
  // release. Each runs later as its own main-queue task, never inside this call.
  for (Task& waiter : std::exchange(publishWaiters_, {})) {
    mainQueue().async(std::move(waiter));
  }
}

void VEXOTransport::disconnectWithSessionId(const std::string& sessionId) {
  assert(isMainThread());
  // Without a session nothing is filed, not even record 12, and no upload is asked for.
  if (!mqSession_) {
    return;
  }
  // The session is moved out first, so mqSession_ is already empty while it shuts down. Clearing
  // the pending attempt makes a late connect event file no record 11.
  std::unique_ptr<MqttSession> session = std::move(mqSession_);
  pendingConnectSessionId_.reset();
  std::vector<std::string> topics;
  // The same non-empty topics that subscribe used.
  for (const auto& [name, topic] : mqttParam_.topics) {
    if (!topic.empty()) {
      topics.push_back(topic);
    }
  }
  // Best effort: a session that is not connected refuses both, and is closed all the same.
  if (!topics.empty()) {
    (void)session->unsubscribe(std::move(topics), nullptr);
  }
  (void)session->disconnect();
  session->close();
  session.reset();
  // Publishes on the closed session will never complete, so their waiters are released.
  publishesEnded();
  // Unlike record 11, record 12 carries no security part.
  auto userInfo = PLXMonitorUserInfo::buildWithSessionId(recordSessionId(sessionId));
  if (auto channel = channelId()) {
    userInfo->setChannelId(*channel);
  }
  fileRecord(kMonitorBrokerDisconnect, std::move(userInfo), nullptr);
  // Every disconnect that had a session also asks monitoring to upload its stored records now.
  if (auto monitor = serviceMonitor()) {
    monitor->uploadByManual();
  }
}

void VEXOTransport::handleSessionMessage(const MqttMessage& received) {
  assert(isMainThread());
  // Keeps the transport alive while delegates run, since a delegate may drop the last owner.
  auto self = shared_from_this();
  // The size is checked before parsing, so an oversized payload is never parsed: with the default
  // limit of 1048576 bytes, a 1048577-byte payload is dropped.
  if (received.payload.size() > context_.maxReceivedMessageBytes) {
    nvLog(kLogWarn, "Dropped a message of " + std::to_string(received.payload.size()) + " bytes, above the limit of " +
                        std::to_string(context_.maxReceivedMessageBytes) + ", topic = " + received.topic);
    return;
  }
  Json::Value message;
  const bool parsed = parseJsonObject(received.payload, message);
  // Broker notices skip the id, sender and answer checks; one that does not parse is passed on as
  // an empty object.
  if (received.topic.starts_with(kBrokerTopicPrefix)) {
    // The broker's own notices: no client can publish there, so the topic alone tells what they are.
    if (!parsed) {
      message = Json::Value(Json::objectValue);
    }
    if (auto delegate = bizDelegate_.lock(); delegate && delegate->rtcTransport_didReceiveBizMessage_withTopic) {
      delegate->rtcTransport_didReceiveBizMessage_withTopic(*this, message, received.topic);
    }
    return;
  }
  if (!parsed) {
    nvLog(kLogWarn, "Dropped a message that is not a JSON object, topic = " + received.topic + ", " +
                        std::to_string(received.payload.size()) + " bytes");
    return;
  }
  // Checked before answer matching, so an overlong requestId never reaches the lookup in
  // transactionDic_.
  if (std::optional<std::string> tooLong = overlongIdName(message)) {
    nvLog(kLogWarn, "Dropped a message whose " + *tooLong + " is longer than " + std::to_string(kMaxEnvelopeIdBytes) +
                        " bytes, topic = " + received.topic + ", " + std::to_string(received.payload.size()) +
                        " bytes");
    return;
  }
  // With requireServerSender on and no "targetClientId", every message outside the broker topics
  // is dropped, since isFromServer needs a non-empty server id.
  if (context_.requireServerSender && !isFromServer(message)) {
    nvLog(kLogWarn, "Dropped a message not sent by the server, from = " +
                        jsonMemberText(jsonObjectMember(message, "from"), "transportId") +
                        ", message = " + envelopeForLog(message));
    return;
  }
  // An answer consumes its request id, so a second answer to the same request is dropped as
  // unmatched. A message that is not an answer passes without a lookup.
  if (isAnswer(message)) {
    auto pending = transactionDic_.find(jsonMemberText(message, "requestId"));
    if (pending == transactionDic_.end()) {
      nvLog(kLogWarn, "No Request Message for this response message : " + envelopeForLog(message));
      return;
    }
    transactionDic_.erase(pending);
  }
  // Only an envelope whose own "topic" member is "vexo_media" goes to the media delegate;
  // everything else, answers included, goes to the business delegate with the broker topic.
  if (jsonMemberText(message, "topic") == "vexo_media") {
    if (auto delegate = mediaDelegate_.lock(); delegate && delegate->rtcTransport_didReceiveMediaMessage) {
      delegate->rtcTransport_didReceiveMediaMessage(*this, message);
    }
  } else if (auto delegate = bizDelegate_.lock(); delegate && delegate->rtcTransport_didReceiveBizMessage_withTopic) {
    delegate->rtcTransport_didReceiveBizMessage_withTopic(*this, message, received.topic);
  }
}

bool VEXOTransport::isFromServer(const Json::Value& message) const {
  const Json::Value* sender = jsonMember(jsonObjectMember(message, "from"), "transportId");
  // A missing or non-string transportId, or an empty server id, never counts as coming from the
  // server.
  return sender != nullptr && sender->isString() && !serverId_.empty() && sender->asString() == serverId_;
}

void VEXOTransport::detachDelegates() {
  // Only the transport's weak pointers are reset; the delegates' owners keep them.
  stateDelegate_.reset();
  bizDelegate_.reset();
  mediaDelegate_.reset();
}

void VEXOTransport::keepOnlyMediaDelegate() {
  // mediaDelegate_ stays, so handleSessionMessage still passes on "vexo_media" envelopes.
  stateDelegate_.reset();
  bizDelegate_.reset();
}

// Erasing an unknown id does nothing; an answer to a forgotten id that arrives later is dropped as
// unmatched.
void VEXOTransport::forgetRequestId(const std::string& requestId) { transactionDic_.erase(requestId); }

void VEXOTransport::forgetAllRequests() { transactionDic_.clear(); }

std::string VEXOTransport::recordSessionId(const std::string& sessionId) const {
  // A non-empty given id wins; with an empty one and no provider in the context, the record
  // carries the empty id.
  if (!sessionId.empty() || !context_.sdkUseSessionId) {
    return sessionId;
  }
  return context_.sdkUseSessionId();
}

std::optional<std::string> VEXOTransport::channelId() const {
  // None when the context gives no provider.
  return context_.channelId ? context_.channelId() : std::nullopt;
}

}  // namespace doridoraz
