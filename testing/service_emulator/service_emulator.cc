/*
 * Runs an emulated service for tests. start brings up a TLS broker with password users and access
 * rules, a token book with its token service, an optional gateway and a media endpoint. It then
 * builds a Service on its own PollLoopQueue and waits until that Service is subscribed. The
 * Service checks each incoming client envelope against its token grant and answers each request id
 * once. It passes media requests to the EngineRelay and business requests to the ServiceDesk, and
 * runs callbacks on acknowledgements. Every public call hops onto the queue through runOnQueue and
 * blocks until done.
 */
#include "testing/service_emulator/emulator_codes.h"
#include "testing/service_emulator/service_emulator.h"

#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <utility>

#include "engine/safe_json.h"
#include "platform/clock.h"
#include "platform/hex.h"
#include "platform/mosquitto_session.h"
#include "platform/platform_log.h"
#include "platform/poll_loop_queue.h"
#include "platform/random_id.h"
#include "signaling/ServiceSettings.h"
#include "testing/local_http_server.h"
#include "testing/service_emulator/engine_signal.h"
#include "testing/service_emulator/media_endpoint.h"
#include "testing/service_emulator/service_desk.h"
#include "testing/service_emulator/token_book.h"
#include "testing/service_emulator/token_service.h"
#include "testing/tls_broker.h"

namespace doridoraz {

namespace {

using namespace std::chrono_literals;

// How long start waits for the service to connect and get its subscription confirmed.
constexpr auto kConnectDeadline = 20s;
// Pause between a lost or failed session and the next connect.
constexpr auto kReconnectDelay = 250ms;
constexpr int kKeepAliveSeconds = 30;
// Cap on remembered answers and on pending acknowledgement callbacks; past it the oldest entry is
// dropped first.
constexpr size_t kMaxRemembered = 4096;
// The largest payload that the broker passes on: the library's default limit on a received payload.
const size_t kBrokerMessageSizeLimit = ServiceSettings{}.maxReceivedMessageBytes;

// The engine message that an envelope carries; null for an envelope of another topic or with an unreadable one.
Json::Value engineOf(const Json::Value& envelope) {
  // Only an envelope on topic "vexo_media" carries an engine message, as its body's "mediaSignal"
  // text. A failed decode also gives null, which handleRequest answers with 400.
  if (jsonMemberText(envelope, "topic") != "vexo_media") {
    return Json::Value();
  }
  auto engine = decodeMediaSignal(jsonMemberText(jsonObjectMember(envelope, "body"), "mediaSignal"));
  return engine ? *engine : Json::Value();
}

}  // namespace

std::string ServiceEmulatorSettings::text() const {
  // One key=value line per setting, each ending in a newline.
  return "broker_host=" + brokerHost + "\nbroker_port=" + std::to_string(brokerPort) + "\nca_file=" + caFile +
         "\ntoken_url=" + tokenUrl + "\ngateway_url=" + gatewayUrl + "\nservice_client_id=" + serviceClientId + "\n";
}

std::string ServiceEmulatorSettings::fileText() const {
  // Gateway keys are written only when a gateway was made, since start sets gatewayUrl together
  // with the credentials.
  if (gatewayUrl.empty()) {
    return text();
  }
  return text() + "gateway_app_key=" + gateway.appKey + "\ngateway_app_secret=" + gateway.appSecret +
         "\nrecords_aes_key=" + gateway.aesKey + "\nrecords_aes_iv=" + gateway.aesIv + "\n";
}

// The service proper: its broker session, its parts and its bookkeeping. Made, used and destroyed on the emulator's
// queue.
class ServiceEmulator::Service final : public EmulatorOutbox {
 private:
  // First, as the parts below are built over them.
  ServiceEmulator& owner_;
  PollLoopQueue& queue_;
  std::unique_ptr<MediaEndpoint> media_;

 public:
  // Members are built in declaration order. media_ comes before relay, which takes *media_. The
  // reply books and users come before relay and desk, which hold them. users gets the options'
  // clock, or steady_clock when none is given.
  Service(ServiceEmulator& owner, PollLoopQueue& queue, std::unique_ptr<MediaEndpoint> media)
      : owner_(owner),
        queue_(queue),
        media_(std::move(media)),
        users(owner.options_.presenceWindow,
              owner.options_.steadyClock ? owner.options_.steadyClock
                                         : std::function<MonoTime()>([] { return std::chrono::steady_clock::now(); })),
        relay(*this, users, *media_, engineReplies),
        desk(*this, users, relay, ServiceDesk::Settings{owner.options_.partnerId}) {
    relay.setJoinSettings(owner.options_.join);
    // Starts the presence loop, which reschedules itself until the Service is destroyed.
    checkPresenceLater();
  }
  ~Service() override {
    // Set first, so that connect, scheduleReconnect and any event raised by closing the session do
    // nothing. setConnected(false) then wakes anyone waiting.
    closing_ = true;
    if (session_) {
      session_->close();
    }
    setConnected(false);
  }
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  void connect();

  void sendRequest(const EnvelopeRecipient& to, const std::string& messageType, const std::string& topic,
                   Json::Value body, OnAcknowledged onAcknowledged) override;
  Result publishRaw(const std::string& rtcId, std::string payload);
  void after(Duration delay, std::function<void()> task) override {
    // The task holds only a weak reference to alive_, which dies with the Service. A task due
    // after destruction is therefore skipped instead of touching a destroyed this.
    queue_.asyncAfter(delay, [weak = std::weak_ptr<bool>(alive_), task = std::move(task)] {
      if (weak.lock()) {
        task();
      }
    });
  }

  ScriptBook<ServiceReply> replies;
  ScriptBook<EngineReply> engineReplies;
  UserDirectory users;
  EngineRelay relay;
  ServiceDesk desk;

 private:
  struct PendingAcknowledgement {
    std::string clientId;
    OnAcknowledged onAcknowledged;
  };

  void onEvent(MqttSessionEvent event, const std::optional<MqttError>& error);
  void onMessage(const MqttMessage& message);
  // The sender's grant when the envelope really comes from the client whose topic it came on; otherwise a refusal.
  std::optional<TokenGrant> checkSender(const std::string& clientId, const ClientEnvelope& envelope,
                                        std::string& why) const;
  void handleRequest(const TokenGrant& sender, const ClientEnvelope& request, const Json::Value& engine);
  void handleAcknowledgement(const TokenGrant& sender, const ClientEnvelope& acknowledgement);
  void answer(const TokenGrant& sender, const ClientEnvelope& request, int code, Json::Value body);
  void publish(const EnvelopeRecipient& to, const Json::Value& envelope);
  void setConnected(bool connected);
  void scheduleReconnect();
  // Drops, every presence check interval, the channels' members whose clients stopped answering.
  void checkPresenceLater();

  // Held only for its lifetime, as the token that after() checks.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::unique_ptr<MosquittoSession> session_;
  bool closing_ = false;
  // Keeps at most one reconnect pending, so several end events in a row schedule only one connect.
  bool reconnectScheduled_ = false;

  // Requests of the service that wait for a client's acknowledgement, by request id, and their order.
  std::map<std::string, PendingAcknowledgement> pendingAcknowledgements_;
  std::deque<std::string> pendingOrder_;
  // Requests already handled, by client and request id, with the answer they got: a resend is answered again but
  // not handled again.
  std::map<std::string, Json::Value> handled_;
  std::deque<std::string> handledOrder_;
};

void ServiceEmulator::Service::connect() {
  // Cleared first, so a later failure can schedule the next attempt.
  reconnectScheduled_ = false;
  if (closing_) {
    return;
  }
  if (session_) {
    session_->close();
  }
  MqttSessionConfig config;
  config.clientId = owner_.settings_.serviceClientId;
  config.userName = owner_.settings_.serviceClientId;
  config.password = owner_.servicePassword_;
  config.keepAliveSeconds = kKeepAliveSeconds;
  // A clean session keeps nothing from earlier connections, so subscriptions are made again on
  // every kConnected.
  config.cleanSession = true;
  config.caFile = owner_.settings_.caFile;
  session_ = std::make_unique<MosquittoSession>(config, queue_);
  session_->setDelegate(MqttSessionDelegate{
      [this](MqttSessionEvent event, const std::optional<MqttError>& error) { onEvent(event, error); },
      [this](const MqttMessage& message) { onMessage(message); }});
  // If the connect cannot even start, a retry is scheduled; a started connect reports its outcome
  // through onEvent.
  Result started = session_->connect(owner_.settings_.brokerHost, owner_.settings_.brokerPort, {});
  if (!started.ok()) {
    owner_.log("cannot connect to the broker: " + started.message());
    scheduleReconnect();
  }
}

void ServiceEmulator::Service::onEvent(MqttSessionEvent event, const std::optional<MqttError>& error) {
  if (closing_) {
    return;
  }
  if (event == MqttSessionEvent::kConnected) {
    std::vector<MqttSubscription> subscriptions;
    // Subscribes with QoS 1 to each filter that serviceSubscriptions gives for the service client
    // id.
    for (const std::string& filter : serviceSubscriptions(owner_.settings_.serviceClientId)) {
      subscriptions.push_back(MqttSubscription{filter, 1});
    }
    // connected_ becomes true only when the broker confirms the subscription, so
    // waitUntilConnected means subscribed, not just connected. A refused subscription disconnects
    // the session instead.
    Result asked = session_->subscribe(std::move(subscriptions), [this](const std::optional<MqttError>& failed) {
      if (failed) {
        owner_.log("the broker refused the subscription: " + failed->description);
        (void)session_->disconnect();
        return;
      }
      setConnected(true);
    });
    if (!asked.ok()) {
      owner_.log("cannot subscribe: " + asked.message());
    }
    return;
  }
  if (event == MqttSessionEvent::kConnectionClosed || event == MqttSessionEvent::kConnectionError ||
      event == MqttSessionEvent::kConnectionRefused) {
    // Connection errors are logged only in verbose mode; closes and refusals are always logged.
    // Any of the three clears the flag and schedules a reconnect.
    if (owner_.options_.verbose || event != MqttSessionEvent::kConnectionError) {
      owner_.log("the broker session ended" + (error ? ": " + error->description : std::string()));
    }
    setConnected(false);
    scheduleReconnect();
  }
}

void ServiceEmulator::Service::scheduleReconnect() {
  if (closing_ || reconnectScheduled_) {
    return;
  }
  reconnectScheduled_ = true;
  // Never inside the session's own callback: the session is replaced in a task of its own.
  after(kReconnectDelay, [this] { connect(); });
}

void ServiceEmulator::Service::checkPresenceLater() {
  after(owner_.options_.presenceCheckInterval, [this] {
    // One timestamp serves both steps: the relay drops members whose clients stopped answering,
    // then the directory forgets lapsed users.
    const MonoTime now = users.now();
    relay.dropUnreachableMembers(now);
    users.forgetLapsed(now);
    checkPresenceLater();
  });
}

void ServiceEmulator::Service::setConnected(bool connected) {
  {
    // connected_ is read by waitUntilConnected on other threads, so it is written under
    // connectionMu_. Waiters are notified after the lock is released.
    std::lock_guard<std::mutex> lock(owner_.connectionMu_);
    owner_.connected_ = connected;
  }
  owner_.connectionChanged_.notify_all();
}

void ServiceEmulator::Service::onMessage(const MqttMessage& message) {
  // The client id comes from the topic the message arrived on. A topic not addressed to this
  // service, or a payload that is not a client envelope, is counted as unreadable and dropped.
  const std::optional<std::string> clientId = senderOfServiceTopic(message.topic, owner_.settings_.serviceClientId);
  std::optional<ClientEnvelope> envelope = readClientEnvelope(message.payload);
  if (!clientId || !envelope) {
    owner_.journal_.recordUnreadable();
    owner_.log("dropped an unreadable message on " + message.topic + " (" + std::to_string(message.payload.size()) +
               " bytes)");
    return;
  }
  // Only requests are decoded as engine messages; acknowledgements are not.
  const Json::Value engine = envelope->response ? Json::Value() : engineOf(envelope->whole);
  std::string why;
  std::optional<TokenGrant> sender = checkSender(*clientId, *envelope, why);
  // Every readable message is journaled before anything else happens to it, with refused ones
  // flagged.
  owner_.journal_.record(SeenMessage{SeenDirection::kReceived, *clientId, envelope->fromSessionId, message.topic,
                                     envelope->whole, engine, !sender});
  if (!sender) {
    owner_.log("refused " + envelope->messageType + " from client " + *clientId + ": " + why);
    return;
  }
  if (owner_.options_.verbose) {
    owner_.log("<- " + sender->rtcId + ": " + envelope->messageType +
               (envelope->response ? " acknowledgement" : " request"));
  }
  if (envelope->response) {
    handleAcknowledgement(*sender, *envelope);
  } else {
    handleRequest(*sender, *envelope, engine);
  }
}

std::optional<TokenGrant> ServiceEmulator::Service::checkSender(const std::string& clientId,
                                                                const ClientEnvelope& envelope,
                                                                std::string& why) const {
  // Three checks, in order. A token must have been granted for the topic's client id. The
  // envelope's transport id must be that client and its session id the granted rtcId. A request's
  // body "token" must equal the granted token data.
  std::optional<TokenGrant> grant = owner_.tokens_->grantOfClient(clientId);
  if (!grant) {
    why = "no token names this client";
    return std::nullopt;
  }
  if (envelope.fromTransportId != clientId || envelope.fromSessionId != grant->rtcId) {
    why = "its sender part names another client or user";
    return std::nullopt;
  }
  // Acknowledgements carry no token; requests carry the one issued for their client.
  if (!envelope.response && jsonMemberText(envelope.body, "token") != grant->tokenData) {
    why = "it carries a token that was not issued for this client";
    return std::nullopt;
  }
  return grant;
}

void ServiceEmulator::Service::handleRequest(const TokenGrant& sender, const ClientEnvelope& request,
                                             const Json::Value& engine) {
  // The script is looked up before the resend check, so a silent script leaves even a resend
  // unanswered and nothing is remembered for it.
  std::optional<ServiceReply> scripted = replies.take(request.messageType);
  if (scripted && scripted->silent) {
    owner_.log("left " + request.messageType + " of " + sender.rtcId + " unanswered, as scripted");
    return;
  }
  // A newline joins client id and request id, so the same request id from two clients stays
  // distinct. Requests without an id are never remembered and are handled anew each time.
  const std::string key = sender.clientId + "\n" + request.requestId;
  // A resend gets the stored code and body again without being handled a second time.
  if (auto handled = handled_.find(key); !request.requestId.empty() && handled != handled_.end()) {
    answer(sender, request, handled->second["code"].asInt(), handled->second["body"]);
    return;
  }
  // Stores the answer under key and drops the oldest once more than kMaxRemembered are kept: with
  // 4097 stored, the first is erased.
  auto remember = [&](int code, const Json::Value& body) {
    if (request.requestId.empty()) {
      return;
    }
    Json::Value entry(Json::objectValue);
    entry["code"] = code;
    entry["body"] = body;
    handled_[key] = entry;
    handledOrder_.push_back(key);
    if (handledOrder_.size() > kMaxRemembered) {
      handled_.erase(handledOrder_.front());
      handledOrder_.pop_front();
    }
  };
  // A scripted non-200 reply replaces the handling: the answer carries the script's code, cause
  // code and cause. A scripted 200 falls through to the real handling.
  if (scripted && scripted->responseCode != 200) {
    Json::Value body(Json::objectValue);
    body["causeCode"] = Json::Int64{scripted->causeCode};
    body["cause"] = scripted->cause;
    remember(scripted->responseCode, body);
    answer(sender, request, scripted->responseCode, body);
    return;
  }
  const EnvelopeRecipient from{sender.rtcId, sender.clientId};
  if (request.topic == "vexo_media") {
    // A media request whose signal did not decode gets 400 and never reaches the relay.
    if (engine.isNull()) {
      Json::Value body(Json::objectValue);
      body["causeCode"] = kBadRequest;
      body["cause"] = "the media signal is not a compressed engine message";
      remember(kBadRequest, body);
      answer(sender, request, kBadRequest, body);
      return;
    }
    // The 200 answer is published before the relay sees the message, so it goes out ahead of
    // anything the relay sends in return.
    remember(200, Json::Value(Json::objectValue));
    answer(sender, request, 200, Json::Value(Json::objectValue));
    relay.onEngineMessage(from, request, engine);
    return;
  }
  std::optional<ServiceDesk::Answer> answered = desk.onRequest(sender, request);
  // Unknown types get no answer and are not remembered, so a resend is looked at again.
  if (!answered) {
    owner_.log("left " + request.messageType + " of " + sender.rtcId + " unanswered: the service knows no such request");
  } else {
    remember(answered->code, answered->body);
    answer(sender, request, answered->code, answered->body);
  }
}

void ServiceEmulator::Service::handleAcknowledgement(const TokenGrant& sender, const ClientEnvelope& acknowledgement) {
  // An acknowledgement counts only for a pending request id, and only from the client that request
  // went to; anything else is ignored.
  auto pending = pendingAcknowledgements_.find(acknowledgement.requestId);
  if (pending == pendingAcknowledgements_.end() || pending->second.clientId != sender.clientId) {
    return;
  }
  // The callback is moved out and its entry erased before it runs. A repeated acknowledgement then
  // finds nothing, and the callback may itself send requests that add entries.
  OnAcknowledged onAcknowledged = std::move(pending->second.onAcknowledged);
  pendingAcknowledgements_.erase(pending);
  onAcknowledged(acknowledgement);
}

void ServiceEmulator::Service::answer(const TokenGrant& sender, const ClientEnvelope& request, int code,
                                      Json::Value body) {
  const EnvelopeRecipient to{sender.rtcId, sender.clientId};
  // serviceAnswer builds the answer envelope from the request, stamped with the current time in
  // milliseconds.
  publish(to, serviceAnswer(owner_.settings_.serviceClientId, to, request, code, std::move(body), SystemClock().nowMs()));
}

void ServiceEmulator::Service::sendRequest(const EnvelopeRecipient& to, const std::string& messageType,
                                           const std::string& topic, Json::Value body, OnAcknowledged onAcknowledged) {
  Json::Value envelope =
      serviceRequest(owner_.settings_.serviceClientId, to, messageType, topic, std::move(body), SystemClock().nowMs());
  if (onAcknowledged) {
    // The request id is read back from the envelope that serviceRequest built. Past kMaxRemembered
    // the oldest callback is dropped, and its acknowledgement is then ignored. Ids already
    // acknowledged stay in pendingOrder_, and erasing them again does nothing.
    const std::string requestId = jsonMemberText(envelope, "requestId");
    pendingAcknowledgements_[requestId] = PendingAcknowledgement{to.clientId, std::move(onAcknowledged)};
    pendingOrder_.push_back(requestId);
    if (pendingOrder_.size() > kMaxRemembered) {
      pendingAcknowledgements_.erase(pendingOrder_.front());
      pendingOrder_.pop_front();
    }
  }
  publish(to, envelope);
}

Result ServiceEmulator::Service::publishRaw(const std::string& rtcId, std::string payload) {
  // Sends the payload unchanged to the conference topic of the user's latest client; unlike
  // publish, it neither journals nor logs.
  std::optional<EnvelopeRecipient> client = users.clientOf(rtcId);
  if (!client) {
    return Result::failure(Result::kGeneric, "no client of " + rtcId + " has registered");
  }
  if (!session_) {
    return Result::failure(Result::kGeneric, "no broker session");
  }
  return session_->publish(conferenceTopicOf(client->clientId), std::move(payload), {});
}

void ServiceEmulator::Service::publish(const EnvelopeRecipient& to, const Json::Value& envelope) {
  const std::string messageType = jsonMemberText(envelope, "messageType");
  // The message type picks the topic: the client's data topic for types that travelsOnDataTopic
  // names, its conference topic otherwise.
  const std::string topic =
      travelsOnDataTopic(messageType) ? dataTopicOf(to.clientId) : conferenceTopicOf(to.clientId);
  Result published = session_ ? session_->publish(topic, envelopeWireText(envelope), {})
                              : Result::failure(Result::kGeneric, "no broker session");
  // A failed publish is only logged; it is neither journaled nor retried.
  if (!published.ok()) {
    owner_.log("could not send " + messageType + " to " + to.rtcId + ": " + published.message());
    return;
  }
  const Json::Value engine = jsonMemberBool(envelope, "response") ? Json::Value() : engineOf(envelope);
  if (owner_.options_.verbose) {
    owner_.log("-> " + to.rtcId + ": " + messageType + (engine.isNull() ? "" : " (engine)") +
               (jsonMemberBool(envelope, "response") ? " answer " + jsonMemberText(envelope, "responseCode") : ""));
  }
  // Sent messages are journaled only after the broker session has taken them.
  owner_.journal_.record(SeenMessage{SeenDirection::kSent, to.clientId, to.rtcId, topic, envelope, engine, false});
}

Expected<std::unique_ptr<ServiceEmulator>> ServiceEmulator::start(ServiceEmulatorOptions options) {
  std::unique_ptr<ServiceEmulator> emulator(new ServiceEmulator());
  emulator->options_ = std::move(options);
  ServiceEmulatorSettings& settings = emulator->settings_;
  // The service client id gets the first 8 characters of a new UUID, so each emulator uses its
  // own.
  settings.serviceClientId = "norvel-service-" + newUuidString().substr(0, 8);
  // 16 random bytes give a 32-character lowercase hex password; failing to get them ends start.
  auto servicePassword = randomBytes(16);
  if (!servicePassword.ok()) {
    return servicePassword.result();
  }
  emulator->servicePassword_ = hexLower(servicePassword.value());
  // As a real deployment runs it: only users with a password, each reading and writing only where the rules allow.
  TlsBrokerOptions brokerOptions;
  // The service is the only broker user at first; clients are added later through
  // tokenSettings.admitClient.
  brokerOptions.users = {{settings.serviceClientId, emulator->servicePassword_}};
  brokerOptions.accessRules = brokerAccessRules(settings.serviceClientId);
  brokerOptions.messageSizeLimit = kBrokerMessageSizeLimit;
  auto broker = TlsBroker::start(std::move(brokerOptions));
  if (!broker.ok()) {
    return broker.result();
  }
  emulator->broker_ = std::move(broker.value());
  settings.brokerHost = "127.0.0.1";
  settings.brokerPort = emulator->broker_->port();
  settings.caFile = emulator->broker_->caFile();
  TokenBookSettings tokenSettings{settings.brokerHost, settings.brokerPort, settings.serviceClientId, {}};
  ServiceEmulator* const owner = emulator.get();
  // Adds a client as a broker user under brokerMu_, the lock also taken by killBroker,
  // restartBroker and the destructor's stop.
  tokenSettings.admitClient = [owner](const std::string& userName, const std::string& password) {
    std::lock_guard<std::mutex> lock(owner->brokerMu_);
    return owner->broker_->addUser(userName, password);
  };
  emulator->tokens_ = std::make_unique<TokenBook>(std::move(tokenSettings));
  auto tokenService = startTokenService(*emulator->tokens_);
  if (!tokenService.ok()) {
    return tokenService.result();
  }
  emulator->tokenService_ = std::move(tokenService.value());
  settings.tokenUrl = emulator->tokenService_->url("/token");
  // A gateway is made only when the options supply a factory; its URL and credentials then go into
  // settings.
  if (emulator->options_.makeGateway) {
    auto gateway = emulator->options_.makeGateway();
    if (!gateway.ok()) {
      return gateway.result();
    }
    emulator->gateway_ = std::move(gateway.value());
    settings.gatewayUrl = emulator->gateway_->baseUrl();
    settings.gateway = emulator->gateway_->credentials();
  }
  auto media = MediaEndpoint::open();
  if (!media.ok()) {
    return media.result();
  }
  emulator->queue_ = std::make_unique<PollLoopQueue>("service-emulator");
  ServiceEmulator* self = emulator.get();
  // The endpoint is parked in a shared_ptr because runOnQueue takes a std::function. A
  // std::function must be copyable, so it cannot hold a lambda that captures a unique_ptr by
  // value.
  auto endpoint = std::make_shared<std::unique_ptr<MediaEndpoint>>(std::move(media.value()));
  // The Service is made and connected on the queue, where it lives and is later destroyed.
  self->runOnQueue([self, endpoint] {
    self->service_ = std::make_unique<Service>(*self, *self->queue_, std::move(*endpoint));
    self->service_->connect();
  });
  // Any early return hands the half-built emulator to its destructor, which checks queue_ and
  // broker_ before using them.
  if (!emulator->waitUntilConnected(kConnectDeadline)) {
    return Result::failure(Result::kGeneric, "the service did not get subscribed at its broker in time: " +
                                                 emulator->broker_->logText());
  }
  return emulator;
}

ServiceEmulator::~ServiceEmulator() {
  if (queue_) {
    // The Service is destroyed on its queue before the queue stops, so its broker session is
    // closed before the broker itself is stopped.
    runOnQueue([this] { service_.reset(); });
    queue_->stop();
  }
  tokenService_.reset();
  gateway_.reset();
  if (broker_) {
    std::lock_guard<std::mutex> lock(brokerMu_);
    (void)broker_->stop();
  }
}

void ServiceEmulator::runOnQueue(const std::function<void()>& task) {
  // On the queue itself the task runs at once; posting it and then waiting would block forever.
  if (queue_->isCurrent()) {
    task();
    return;
  }
  std::promise<void> done;
  // Otherwise the caller blocks until the queue has run the task, which is why the task and the
  // callers' lambdas may capture locals by reference.
  queue_->async([&] {
    task();
    done.set_value();
  });
  done.get_future().wait();
}

void ServiceEmulator::log(const std::string& line) const {
  // Lines go to the options' log function when one is given, else to the platform log with a
  // prefix.
  if (options_.log) {
    options_.log(line);
  } else {
    platformLog("service emulator: %s", line.c_str());
  }
}

// A token for an rtcId with no custom id; issueTokenForCustomId below does the reverse.
Expected<Json::Value> ServiceEmulator::issueToken(const std::string& rtcId) { return tokens_->issue(rtcId, ""); }

Expected<Json::Value> ServiceEmulator::issueTokenForCustomId(const std::string& customId) {
  return tokens_->issue("", customId);
}

void ServiceEmulator::scriptReply(const std::string& messageType, ServiceReply reply, int times) {
  runOnQueue([&] { service_->replies.set(messageType, reply, times); });
}

void ServiceEmulator::scriptEngineReply(const std::string& api, EngineReply reply, int times) {
  runOnQueue([&] { service_->engineReplies.set(api, reply, times); });
}

void ServiceEmulator::holdUntilHeard(const std::string& api, int times) {
  runOnQueue([&] { service_->relay.holdUntilHeard(api, times); });
}

void ServiceEmulator::withholdReceipts(int times) {
  runOnQueue([&] { service_->desk.withholdReceipts(times); });
}

void ServiceEmulator::clearScripts() {
  // Resets every script: both reply books, the relay's holds, and withheld receipts back to 0.
  runOnQueue([&] {
    service_->replies.clearAll();
    service_->engineReplies.clearAll();
    service_->relay.clearHolds();
    service_->desk.withholdReceipts(0);
  });
}

void ServiceEmulator::setJoinSettings(JoinSettings settings) {
  runOnQueue([&] { service_->relay.setJoinSettings(std::move(settings)); });
}

void ServiceEmulator::setPhoneGateway(PhoneGatewayScript script) {
  runOnQueue([&] { service_->relay.setPhoneScript(script); });
}

Result ServiceEmulator::callFromPhone(const std::string& rtcId, const std::string& phoneNumber,
                                      const std::string& showNumber) {
  Result called;
  runOnQueue([&] { called = service_->relay.callFromPhone(rtcId, phoneNumber, showNumber); });
  return called;
}

Result ServiceEmulator::sendQuit(const std::string& rtcId) {
  Result sent;
  runOnQueue([&] { sent = service_->desk.sendQuit(rtcId); });
  return sent;
}

Result ServiceEmulator::sendRaw(const std::string& rtcId, std::string payload) {
  Result sent;
  runOnQueue([&] { sent = service_->publishRaw(rtcId, std::move(payload)); });
  return sent;
}

Result ServiceEmulator::sendRing(const std::string& rtcId) {
  Result sent;
  runOnQueue([&] { sent = service_->desk.sendRing(rtcId); });
  return sent;
}

Result ServiceEmulator::sendDisconnect(const std::string& rtcId, int64_t causeCode, const std::string& cause) {
  Result sent;
  runOnQueue([&] { sent = service_->desk.sendDisconnect(rtcId, causeCode, cause); });
  return sent;
}

Result ServiceEmulator::sendDtmf(const std::string& rtcId, const std::string& digits) {
  Result sent;
  runOnQueue([&] { sent = service_->desk.sendDtmf(rtcId, digits); });
  return sent;
}

Result ServiceEmulator::requestLogUpload(const std::string& rtcId, const std::string& day) {
  Result sent;
  runOnQueue([&] { sent = service_->desk.requestLogUpload(rtcId, day); });
  return sent;
}

void ServiceEmulator::killBroker() {
  std::lock_guard<std::mutex> lock(brokerMu_);
  // Runs under brokerMu_, which admitClient also takes.
  broker_->kill();
}

Result ServiceEmulator::restartBroker() {
  std::lock_guard<std::mutex> lock(brokerMu_);
  return broker_->restart();
}

bool ServiceEmulator::waitUntilConnected(Duration timeout) const {
  std::unique_lock<std::mutex> lock(connectionMu_);
  // The predicate makes an already-true flag return at once and sends spurious wakeups back to
  // waiting. False means the timeout passed while disconnected.
  return connectionChanged_.wait_for(lock, timeout, [&] { return connected_; });
}

bool ServiceEmulator::isOnline(const std::string& rtcId) {
  bool online = false;
  // Queries run on the queue and copy their result out to the caller.
  runOnQueue([&] { online = service_->users.isOnline(rtcId, service_->users.now()); });
  return online;
}

std::vector<std::string> ServiceEmulator::channelMembers(const std::string& channelId) {
  std::vector<std::string> members;
  runOnQueue([&] { members = service_->relay.membersOf(channelId); });
  return members;
}

size_t ServiceEmulator::channelCount() {
  size_t count = 0;
  runOnQueue([&] { count = service_->relay.channelCount(); });
  return count;
}

std::optional<std::string> ServiceEmulator::roomChannel(const std::string& roomId) {
  std::optional<std::string> channel;
  runOnQueue([&] { channel = service_->relay.roomChannel(roomId); });
  return channel;
}

std::optional<RoomLayout> ServiceEmulator::roomLayout(const std::string& roomId) {
  std::optional<RoomLayout> layout;
  runOnQueue([&] { layout = service_->relay.roomLayout(roomId); });
  return layout;
}

}  // namespace doridoraz
