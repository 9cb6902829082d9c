/*
 * Drives an MQTT test client against the emulator the way a real client would. connect gets a
 * token from the emulator, opens a MosquittoSession on the client's own PollLoopQueue, and returns
 * only once both token topics are subscribed. Incoming envelopes are stored under mu_ and
 * announced on changed_ for received and waitFor; with auto-acknowledge on, each incoming request
 * is answered right away. Publishing goes through startAndAwait, which runs the session call on
 * the queue and blocks until the broker answers. Free helpers build request and acknowledgement
 * envelopes in the same shape.
 */
#include "testing/service_emulator/emulator_test_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <utility>

#include "engine/safe_json.h"
#include "platform/clock.h"
#include "platform/json_text.h"
#include "platform/mosquitto_session.h"
#include "platform/poll_loop_queue.h"
#include "platform/random_id.h"
#include "testing/service_emulator/engine_request_data.h"
#include "testing/service_emulator/service_emulator.h"

namespace doridoraz {

namespace {

using namespace std::chrono_literals;


// Posts task to queue and blocks until it has run, returning its value. Capturing done by
// reference holds because the caller waits for the result.
template <typename T>
T runOn(PollLoopQueue& queue, const std::function<T()>& task) {
  std::promise<T> done;
  queue.async([&] { done.set_value(task()); });
  return done.get_future().get();
}

// Starts an operation of the session on queue and waits for the broker's answer to it: the operation's refusal,
// the answer's outcome, or a failure when no answer comes in time.
Result startAndAwait(PollLoopQueue& queue, const std::function<Result(MqttCompletion)>& operation) {
  // The promise is shared with the completion, so it stays alive if the broker answers after the
  // 10 s wait below has given up.
  auto answer = std::make_shared<std::promise<Result>>();
  std::future<Result> answered = answer->get_future();
  const Result started = runOn<Result>(queue, [&] {
    return operation([answer](const std::optional<MqttError>& failed) {
      answer->set_value(failed ? Result::failure(Result::kGeneric, failed->description) : Result::success());
    });
  });
  // A refused operation is returned at once, with no wait for an answer that will not come.
  if (!started.ok()) {
    return started;
  }
  // Example: when no completion arrives within 10 s, the caller gets a failure, while the
  // completion may still fire later into the shared promise.
  if (answered.wait_for(10s) != std::future_status::ready) {
    return Result::failure(Result::kGeneric, "the broker did not answer in time");
  }
  return answered.get();
}

// Custom messages use the token's dataTopic; every other type uses the conferenceTopic.
bool isCustomMessageType(const std::string& type) {
  return type == "cs_custom_message_send" || type == "cs_custom_message_push" || type == "cs_custom_message_receipt";
}

}  // namespace

// Replaces the log with one that drops every line, to keep test output quiet.
Expected<std::unique_ptr<ServiceEmulator>> startQuietEmulator(ServiceEmulatorOptions options) {
  options.log = [](const std::string&) {};
  return ServiceEmulator::start(std::move(options));
}

// Tries a TCP connect to the port on the loopback address; true only when it succeeds. The socket
// is closed either way.
bool acceptsTcpConnections(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return false;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool accepted = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return accepted;
}

// Decodes the mediaSignal text of the envelope's body; a null Json value when decoding gives
// nothing.
Json::Value engineMessageOf(const Json::Value& envelope) {
  return decodeMediaSignal(jsonMemberText(jsonObjectMember(envelope, "body"), "mediaSignal")).value_or(Json::Value());
}

Expected<std::unique_ptr<EmulatorTestClient>> EmulatorTestClient::connect(ServiceEmulator& emulator,
                                                                          const std::string& rtcId, bool custom) {
  // A custom client registers under a custom id, and its user id is then read from the token's
  // vRtcId.
  auto token = custom ? emulator.issueTokenForCustomId(rtcId) : emulator.issueToken(rtcId);
  if (!token.ok()) {
    return token.result();
  }
  std::unique_ptr<EmulatorTestClient> client(new EmulatorTestClient());
  client->token_ = token.value();
  client->customId_ = custom ? rtcId : std::string();
  client->rtcId_ = custom ? jsonMemberText(client->token_, "vRtcId") : rtcId;
  client->clientId_ = jsonMemberText(client->token_, "clientId");
  client->serviceClientId_ = jsonMemberText(client->token_, "serverId");
  client->queue_ = std::make_unique<PollLoopQueue>("test-client");

  // The promise is shared with the queue task. The answered flag makes finish set it once, because
  // the delegate may report further events (such as a later disconnect) after the outcome is
  // known.
  auto subscribed = std::make_shared<std::promise<Result>>();
  auto outcome = subscribed->get_future();
  EmulatorTestClient* self = client.get();
  const ServiceEmulatorSettings settings = emulator.settings();
  // The session is created and used on the client's queue; connect itself only waits on the
  // promise.
  self->queue_->async([self, settings, subscribed] {
    MqttSessionConfig config;
    config.clientId = self->clientId_;
    config.userName = jsonMemberText(self->token_, "username");
    config.password = jsonMemberText(self->token_, "password");
    config.caFile = settings.caFile;
    self->session_ = std::make_unique<MosquittoSession>(config, *self->queue_);
    auto answered = std::make_shared<bool>(false);
    auto finish = [subscribed, answered](Result result) {
      if (!*answered) {
        *answered = true;
        subscribed->set_value(std::move(result));
      }
    };
    self->session_->setDelegate(MqttSessionDelegate{
        [self, finish](MqttSessionEvent event, const std::optional<MqttError>& error) {
          // An event other than kConnected before the outcome is known fails connect; once it is
          // known, finish ignores it.
          if (event != MqttSessionEvent::kConnected) {
            finish(Result::failure(Result::kGeneric, error ? error->description : "the connection ended"));
            return;
          }
          // Both token topics are subscribed at QoS 1, and connect succeeds only when the broker
          // confirms the subscription.
          Result asked = self->session_->subscribe(
              {MqttSubscription{jsonMemberText(self->token_, "conferenceTopic"), 1},
               MqttSubscription{jsonMemberText(self->token_, "dataTopic"), 1}},
              [finish](const std::optional<MqttError>& failed) {
                finish(failed ? Result::failure(Result::kGeneric, failed->description) : Result::success());
              });
          if (!asked.ok()) {
            finish(asked);
          }
        },
        [self](const MqttMessage& message) { self->onMessage(message.payload); }});
    // Connects to the host and sdkClientPort named in the token.
    Result started = self->session_->connect(jsonMemberText(self->token_, "host"),
                                             static_cast<uint16_t>(self->token_["sdkClientPort"].asUInt()), {});
    if (!started.ok()) {
      finish(started);
    }
  });
  // Gives connecting and subscribing 20 s together.
  if (outcome.wait_for(20s) != std::future_status::ready) {
    return Result::failure(Result::kGeneric, "the test client did not get subscribed in time");
  }
  if (Result result = outcome.get(); !result.ok()) {
    return result;
  }
  return client;
}

EmulatorTestClient::~EmulatorTestClient() {
  if (queue_) {
    // The session is destroyed on its own queue before the queue stops, so no session callback
    // runs after that.
    runOn<bool>(*queue_, [this] {
      session_.reset();
      return true;
    });
    queue_->stop();
  }
}

void EmulatorTestClient::setAutoAcknowledge(bool on) {
  // Guarded because onMessage reads the flag on the session's thread.
  std::lock_guard<std::mutex> lock(mu_);
  autoAcknowledge_ = on;
}

Json::Value EmulatorTestClient::requestEnvelope(const std::string& messageType, const std::string& topic,
                                                Json::Value body) const {
  Json::Value envelope =
      requestEnvelopeFrom(clientId_, rtcId_, jsonMemberText(token_, "tokenData"), messageType, topic, std::move(body));
  // A custom client adds its custom id to the body of every request it builds.
  if (!customId_.empty()) {
    envelope["body"]["customId"] = customId_;
  }
  return envelope;
}

Json::Value EmulatorTestClient::acknowledgementOf(const Json::Value& received) const {
  return acknowledgementEnvelope(received, rtcId_, clientId_);
}

// Engine messages travel on "vexo_media" under their api as message type; the request id is
// replaced with the message's seqId.
Json::Value EmulatorTestClient::engineEnvelope(const Json::Value& engineMessage, const std::string& uuid,
                                               Json::Value extraBody) const {
  Json::Value envelope = requestEnvelope(jsonMemberText(engineMessage, "api"), "vexo_media",
                                         engineRequestBody(engineMessage, uuid, std::move(extraBody)));
  envelope["requestId"] = jsonMemberText(engineMessage, "seqId");
  return envelope;
}

Result EmulatorTestClient::publish(const Json::Value& envelope) {
  const std::string type = jsonMemberText(envelope, "messageType");
  // The service's inbox is the chosen base topic plus "/p2p/" and the service's client id, as its
  // token gives them.
  const std::string base = jsonMemberText(token_, isCustomMessageType(type) ? "dataTopic" : "conferenceTopic");
  return publishRaw(base + "/p2p/" + serviceClientId_, compactJsonText(envelope).value_or("{}"));
}

Result EmulatorTestClient::publishRaw(const std::string& topic, const std::string& payload) {
  return startAndAwait(*queue_,
                       [&](MqttCompletion done) { return session_->publish(topic, payload, std::move(done)); });
}

Result EmulatorTestClient::subscribe(const std::string& filter) {
  return startAndAwait(*queue_, [&](MqttCompletion done) {
    return session_->subscribe({MqttSubscription{filter, 1}}, std::move(done));
  });
}

void EmulatorTestClient::onMessage(const std::string& payload) {
  Json::Value envelope;
  // Payloads that are not JSON objects are dropped without being recorded.
  if (!parseJsonObject(payload, envelope)) {
    return;
  }
  bool acknowledge = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    received_.push_back(envelope);
    // Only envelopes that are not answers are acknowledged, so acknowledgements never bounce back
    // and forth.
    acknowledge = autoAcknowledge_ && !jsonMemberBool(envelope, "response");
  }
  // Waiters are woken before the acknowledgement goes out, and after the lock is released.
  changed_.notify_all();
  if (acknowledge) {
    const Json::Value ack = acknowledgementOf(envelope);
    const std::string type = jsonMemberText(ack, "messageType");
    const std::string base = jsonMemberText(token_, isCustomMessageType(type) ? "dataTopic" : "conferenceTopic");
    (void)session_->publish(base + "/p2p/" + serviceClientId_, compactJsonText(ack).value_or("{}"), {});
  }
}

std::vector<Json::Value> EmulatorTestClient::received(const std::function<bool(const Json::Value&)>& matches) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<Json::Value> matching;
  // Matches are copied under the lock, so callers get a snapshot.
  std::copy_if(received_.begin(), received_.end(), std::back_inserter(matching), matches);
  return matching;
}

std::vector<Json::Value> EmulatorTestClient::received(const std::string& messageType, bool answer) const {
  return received([&](const Json::Value& envelope) {
    return jsonMemberText(envelope, "messageType") == messageType && jsonMemberBool(envelope, "response") == answer;
  });
}

bool EmulatorTestClient::waitFor(const std::string& messageType, size_t count, bool answer, Duration timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  return changed_.wait_for(lock, timeout, [&] {
    // Counts all stored envelopes on every wake, so ones that arrived before the call count too.
    return static_cast<size_t>(std::count_if(received_.begin(), received_.end(), [&](const Json::Value& envelope) {
             return jsonMemberText(envelope, "messageType") == messageType &&
                    jsonMemberBool(envelope, "response") == answer;
           })) >= count;
  });
}

size_t EmulatorTestClient::receivedCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return received_.size();
}

// Builds a request as a client would send it: fresh request and message ids, addressed to the
// service's session, with the token text and rtcId (as both deviceId and userId) added to body.
Json::Value requestEnvelopeFrom(const std::string& clientId, const std::string& rtcId, const std::string& tokenData,
                                const std::string& messageType, const std::string& topic, Json::Value body) {
  Json::Value envelope(Json::objectValue);
  envelope["bornTime"] = Json::Int64{SystemClock().nowMs()};
  envelope["messageType"] = messageType;
  envelope["requestId"] = newUuidString();
  envelope["response"] = false;
  envelope["topic"] = topic;
  envelope["messageId"] = newUuidString();
  envelope["encryptedBody"] = false;
  envelope["from"]["transportId"] = clientId;
  envelope["from"]["transportType"] = "mqtt";
  envelope["from"]["sessionId"] = rtcId;
  envelope["from"]["clientType"] = "iOS_vexo";
  envelope["to"]["sessionId"] = "norvelbiz";
  envelope["to"]["transportType"] = "mqtt";
  body["token"] = tokenData;
  body["deviceId"] = rtcId;
  body["userId"] = rtcId;
  envelope["body"] = std::move(body);
  return envelope;
}

// Answers received as a client: its type, request id and topic are copied back with response true
// and code 200. A push acknowledgement carries sourceRtcId, the current time and the push's
// sequence (0 when absent); any other type carries uuid, the caller's uuid as relativeUuid, and
// doridoRazType.
Json::Value acknowledgementEnvelope(const Json::Value& received, const std::string& rtcId,
                                   const std::string& clientId) {
  Json::Value ack(Json::objectValue);
  ack["bornTime"] = Json::Int64{SystemClock().nowMs()};
  ack["messageType"] = jsonMemberText(received, "messageType");
  ack["requestId"] = jsonMemberText(received, "requestId");
  ack["response"] = true;
  ack["topic"] = jsonMemberText(received, "topic");
  ack["messageId"] = newUuidString();
  ack["from"]["sessionId"] = rtcId;
  ack["from"]["transportId"] = clientId;
  ack["from"]["transportType"] = "mqtt";
  ack["to"]["sessionId"] = "norvelbiz";
  const Json::Value& body = jsonObjectMember(received, "body");
  if (ack["messageType"].asString() == "cs_custom_message_push") {
    ack["body"]["sourceRtcId"] = jsonMemberText(body, "sourceRtcId");
    ack["body"]["timestamp"] = Json::Int64{SystemClock().nowMs()};
    ack["body"]["sequence"] = body.isMember("sequence") ? body["sequence"] : Json::Value(0);
  } else {
    ack["body"]["uuid"] = jsonMemberText(body, "uuid");
    ack["body"]["relativeUuid"] = jsonMemberText(jsonObjectMember(body, "callerInfo"), "uuid");
    ack["body"]["doridoRazType"] = jsonMemberText(body, "doridoRazType");
  }
  ack["responseCode"] = 200;
  return ack;
}

}  // namespace doridoraz
