/*
 * Drives two bare MQTT clients, a caller and a callee, through sign-in and then one call's service
 * exchanges, all from a single thread. The constructor fetches both tokens, then signs in the
 * caller and after it the callee: connect, subscribe to two topics, register, and wait for the
 * matching response. Each Party's callbacks receive a pointer to that Party, so its flags and
 * request counts change only inside serveUntil, which polls both sockets and is the only place the
 * clients read and write. setUp sends one request at a time through exchange, and the caller's
 * "called" fills the callee's lastCalled, which the answer needs.
 */
#include "bench/bare_call_exchanges.h"

#include <json/value.h>
#include <mosquitto.h>
#include <openssl/ssl.h>
#include <poll.h>

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <string>

#include "bench/bare_envelope.h"
#include "engine/safe_json.h"
#include "platform/json_text.h"
#include "platform/random_id.h"
#include "signaling/RTCTool.h"
#include "testing/service_emulator/emulator_test_client.h"
#include "testing/service_emulator/engine_request_data.h"

namespace doridoraz {

namespace {

using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Passed to answerData as the answer's result code.
constexpr int kAccepted = 1;

// One signed-in bare client.
struct Party {
  std::string user;
  Json::Value token;
  mosquitto* client = nullptr;
  std::string serviceTopic;
  // A fresh id for each party, made once when State is built, so it stays the same across every
  // setUp of this object.
  std::string engineUserId = newUuidString();
  // 0 until the connect callback runs, then 1 on success and -1 on a refusal; signIn waits for any
  // nonzero value.
  int connected = 0;
  bool subscribed = false;
  // Request id of the registration whose response onMessage waits for; every other response is
  // ignored.
  std::string awaitedResponse;
  bool responded = false;
  // Requests of the service received so far, by message type.
  std::map<std::string, int> requests;
  // The engine message of the latest "called" request, which setUp reads to build the callee's
  // answer.
  Json::Value lastCalled;

  EngineUser engineUser() const { return {user, engineUserId}; }

  // An engine request as the library wraps one, with the engine's sequence id as its request id.
  std::string engineRequest(const std::string& api, Json::Value data) const {
    // As a static local, the counter is shared by both parties; appended to the millisecond time
    // stamp, it keeps ids made in the same millisecond apart, e.g. stamp 123 with counters 4 and 5
    // gives "1234" and "1235".
    static int counter = 0;
    const Json::Value message = engineMessage(
        api, std::move(data), std::to_string(RTCTool::getMillisecondTimeStamp()) + std::to_string(++counter));
    Json::Value extra(Json::objectValue);
    extra["doridoRazType"] = "voip2voip";
    Json::Value wrapped =
        bareRequestEnvelope(token, user, api, "vexo_media", engineRequestBody(message, engineUserId, std::move(extra)));
    wrapped["requestId"] = message["seqId"];
    return compactJsonText(wrapped).value_or("");
  }

  // QoS 1, not retained, on the service topic signIn built from the token; true only when the
  // library accepted the message.
  bool publish(const std::string& text) const {
    return mosquitto_publish(client, nullptr, serviceTopic.c_str(), static_cast<int>(text.size()), text.data(), 1,
                             false) == MOSQ_ERR_SUCCESS;
  }

  // A failed publish of the acknowledgement is ignored; it goes to the same service topic as the
  // requests.
  void acknowledge(const Json::Value& received) const {
    (void)publish(compactJsonText(acknowledgementEnvelope(received, user, jsonMemberText(token, "clientId")))
                      .value_or(""));
  }

  void onMessage(const mosquitto_message& message) {
    Json::Value envelope;
    // A payload that does not parse as a JSON object is dropped without an acknowledgement.
    if (!parseJsonObject(std::string(static_cast<const char*>(message.payload), message.payloadlen), envelope)) {
      return;
    }
    // Responses are neither acknowledged nor counted; only the one matching awaitedResponse sets
    // responded.
    if (jsonMemberBool(envelope, "response")) {
      if (jsonMemberText(envelope, "requestId") == awaitedResponse) {
        responded = true;
      }
      return;
    }
    // The acknowledgement is queued before the count rises, so it is already on its way by the
    // time exchange can see the new count.
    acknowledge(envelope);
    const std::string type = jsonMemberText(envelope, "messageType");
    if (type == "called") {
      lastCalled = engineMessageOf(envelope);
    }
    // Counts only grow; exchange compares them against the count taken before its own publish.
    ++requests[type];
  }
};

}  // namespace

// Held through a unique_ptr, so each Party keeps one address for as long as its client's callbacks
// use it.
struct BareCallExchanges::State {
  std::array<Party, 2> parties;
  bool ok = false;

  Party& caller() { return parties[0]; }
  Party& callee() { return parties[1]; }

  // Serves both clients until done() holds: reads, acknowledges, writes; false on a failure or after 20 s.
  bool serveUntil(const std::function<bool()>& done) {
    // The 20 s budget applies to each call of serveUntil, so one sign-in can spend up to three
    // such waits.
    const auto deadline = SteadyClock::now() + 20s;
    while (!done()) {
      std::array<pollfd, 2> fds{};
      for (size_t i = 0; i < parties.size(); ++i) {
        // A client not yet made (while the first signs in) is left out: poll skips a negative descriptor.
        fds[i].fd = parties[i].client != nullptr ? mosquitto_socket(parties[i].client) : -1;
        fds[i].events =
            static_cast<short>(POLLIN | (fds[i].fd >= 0 && mosquitto_want_write(parties[i].client) ? POLLOUT : 0));
      }
      // poll waits at most 100 ms, so done() and the deadline are checked at least that often even
      // when nothing arrives.
      if (::poll(fds.data(), fds.size(), 100) < 0 || SteadyClock::now() > deadline) {
        return false;
      }
      for (size_t i = 0; i < parties.size(); ++i) {
        mosquitto* client = parties[i].client;
        if (fds[i].fd < 0) {
          continue;
        }
        if ((fds[i].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
          // OpenSSL can hold decrypted bytes that poll does not see on the socket, so reading
          // repeats while SSL_pending reports any; each read handles at most one packet.
          do {
            if (mosquitto_loop_read(client, 1) != MOSQ_ERR_SUCCESS) {
              return false;
            }
            auto* tls = static_cast<SSL*>(mosquitto_ssl_get(client));
            if (tls == nullptr || SSL_pending(tls) <= 0) {
              break;
            }
          } while (true);
        }
        // Pending writes are flushed on every pass, whether or not POLLOUT was reported.
        if (mosquitto_want_write(client) && mosquitto_loop_write(client, 1) != MOSQ_ERR_SUCCESS) {
          return false;
        }
        (void)mosquitto_loop_misc(client);
      }
    }
    return true;
  }

  bool signIn(Party& party, const std::string& caFile) {
    // The Party's address is the user data for all three callbacks below, so the Party must stay
    // in place while the client exists.
    party.client = mosquitto_new(jsonMemberText(party.token, "clientId").c_str(), true, &party);
    mosquitto_int_option(party.client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_int_option(party.client, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_username_pw_set(party.client, jsonMemberText(party.token, "username").c_str(),
                              jsonMemberText(party.token, "password").c_str());
    mosquitto_tls_set(party.client, caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
    mosquitto_tls_opts_set(party.client, SSL_VERIFY_PEER, nullptr, nullptr);
    mosquitto_connect_callback_set(party.client, [](mosquitto*, void* self, int rc) {
      static_cast<Party*>(self)->connected = rc == 0 ? 1 : -1;
    });
    mosquitto_subscribe_callback_set(party.client, [](mosquitto*, void* self, int, int, const int*) {
      static_cast<Party*>(self)->subscribed = true;
    });
    mosquitto_message_callback_set(party.client, [](mosquitto*, void* self, const mosquitto_message* message) {
      static_cast<Party*>(self)->onMessage(*message);
    });
    party.serviceTopic = jsonMemberText(party.token, "conferenceTopic") + "/p2p/" +
                         jsonMemberText(party.token, "serverId");
    // Fails when the connect cannot start, when no connect callback arrives within serveUntil's
    // time, or when the callback reports a refusal.
    if (mosquitto_connect(party.client, jsonMemberText(party.token, "host").c_str(),
                          party.token["sdkClientPort"].asInt(), 60) != MOSQ_ERR_SUCCESS ||
        !serveUntil([&] { return party.connected != 0; }) || party.connected != 1) {
      return false;
    }
    // The token's two topics, subscribed at QoS 1; the char pointers borrow the token's own
    // strings.
    char* topics[] = {const_cast<char*>(party.token["conferenceTopic"].asCString()),
                      const_cast<char*>(party.token["dataTopic"].asCString())};
    if (mosquitto_subscribe_multiple(party.client, nullptr, 2, topics, 1, 0, nullptr) != MOSQ_ERR_SUCCESS ||
        !serveUntil([&] { return party.subscribed; })) {
      return false;
    }
    // Registers under a fresh request id; sign-in ends only when the service's response carrying
    // that id arrives.
    party.awaitedResponse = RTCTool::createUUID();
    party.responded = false;
    return party.publish(bareRegistrationText(party.token, party.user, party.awaitedResponse)) &&
           serveUntil([&] { return party.responded; });
  }

  // Publishes text from party and serves until party has received count requests of type.
  bool exchange(Party& from, const std::string& text, Party& to, const std::string& type) {
    // The target is taken before publishing, so requests of this type left from earlier setUp
    // calls do not count: with 3 joinChannel already seen, it waits for 4.
    const int count = to.requests[type] + 1;
    return from.publish(text) && serveUntil([&] { return to.requests[type] >= count; });
  }
};

BareCallExchanges::BareCallExchanges(const TokenFetch& fetchToken, const std::string& caFile)
    : state_(std::make_unique<State>()) {
  // Must run before mosquitto_new in signIn.
  mosquitto_lib_init();
  state_->caller().user = "bare-caller";
  state_->callee().user = "bare-callee";
  for (Party& party : state_->parties) {
    // Both tokens are fetched before either client signs in.
    party.token = fetchToken(party.user);
  }
  // The callee signs in only after the caller has succeeded; while the caller signs in, the callee
  // has no client yet.
  state_->ok = state_->signIn(state_->caller(), caFile) && state_->signIn(state_->callee(), caFile);
}

BareCallExchanges::~BareCallExchanges() {
  for (Party& party : state_->parties) {
    // A party whose sign-in never began has no client to disconnect.
    if (party.client != nullptr) {
      mosquitto_disconnect(party.client);
      mosquitto_destroy(party.client);
    }
  }
}

bool BareCallExchanges::ok() const { return state_->ok; }

double BareCallExchanges::setUp() {
  State& s = *state_;
  Party& caller = s.caller();
  Party& callee = s.callee();
  const std::string channelId = newUuidString();
  const std::string callerJoin = caller.engineRequest("joinChannel", joinChannelData(caller.engineUser(), channelId));
  const std::string callerOffer =
      caller.engineRequest("sdpCandidate", offerData(caller.engineUser(), channelId, /*video=*/false));
  const std::string call = caller.engineRequest("call", callData(caller.engineUser(), channelId, {callee.user}));
  const std::string calleeJoin = callee.engineRequest("joinChannel", joinChannelData(callee.engineUser(), channelId));
  const std::string calleeOffer =
      callee.engineRequest("sdpCandidate", offerData(callee.engineUser(), channelId, /*video=*/false));

  const auto begin = SteadyClock::now();
  // When sign-in failed, s.ok is false and every exchange is skipped, so the result is -1.
  bool ok = s.ok && s.exchange(caller, callerJoin, caller, "joinChannel") &&
            s.exchange(caller, callerOffer, caller, "sdpCandidate") && s.exchange(caller, call, callee, "called");
  // The answer is built here, inside the timed span, because it needs lastCalled, which is set
  // only once the callee's "called" has arrived in the exchange above.
  ok = ok &&
       s.exchange(callee,
                  callee.engineRequest("answer", answerData(callee.engineUser(), callee.lastCalled, kAccepted, "")),
                  callee, "answer") &&
       s.exchange(callee, calleeJoin, callee, "joinChannel") && s.exchange(callee, calleeOffer, callee, "sdpCandidate");
  const double seconds = std::chrono::duration<double>(SteadyClock::now() - begin).count();

  Json::Value leave(Json::objectValue);
  leave["channelId"] = channelId;
  // Leaving must still succeed for the timed seconds to be returned.
  ok = ok && s.exchange(caller, caller.engineRequest("leaveChannel", leave), caller, "leaveChannel") &&
       s.exchange(callee, callee.engineRequest("leaveChannel", leave), callee, "leaveChannel");
  return ok ? seconds : -1.0;
}

}  // namespace doridoraz
