#pragma once

#include <json/value.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/result.h"
#include "testing/service_emulator/service_emulator.h"

namespace doridoraz {

class MosquittoSession;
class PollLoopQueue;

// Test support for the emulator's own tests: a plain MQTT client over TLS that plays the library towards the
// emulated service. It takes a token from the emulator, logs in with the token's user name and password, subscribes
// the token's two topics and publishes envelopes
// that the test builds (requestEnvelope below writes them as the library's wire format has them). It keeps every
// envelope it receives and, unless told otherwise, acknowledges each request of the service as the library does.
// It runs on a poll-loop queue of its own. Any thread.
class EmulatorTestClient {
 public:
  // Signs in as user rtcId (or, with custom, as the custom account rtcId names).
  static Expected<std::unique_ptr<EmulatorTestClient>> connect(ServiceEmulator& emulator, const std::string& rtcId,
                                                               bool custom = false);
  ~EmulatorTestClient();
  EmulatorTestClient(const EmulatorTestClient&) = delete;
  EmulatorTestClient& operator=(const EmulatorTestClient&) = delete;

  const Json::Value& token() const { return token_; }
  // The user id the client signs in with: its own, or the one the service gave its custom account.
  const std::string& rtcId() const { return rtcId_; }
  const std::string& clientId() const { return clientId_; }

  // Whether received requests are acknowledged at once (true at the start).
  void setAutoAcknowledge(bool on);

  // A request in the library's wire format from this client: the ten keys, "from" naming this client and user,
  // "to" the service, the body with the token and the user's ids added. The request id and message id are fresh.
  Json::Value requestEnvelope(const std::string& messageType, const std::string& topic,
                              Json::Value body = Json::Value(Json::objectValue)) const;
  // The library's acknowledgement of a received request (its body: the request body's "uuid").
  Json::Value acknowledgementOf(const Json::Value& received) const;
  // An engine message wrapped as the library wraps one: type = api, topic "vexo_media", request id = "seqId", the
  // message compressed and Base64-encoded as "mediaSignal", with the channel id and the extra body members.
  Json::Value engineEnvelope(const Json::Value& engineMessage, const std::string& uuid,
                             Json::Value extraBody = Json::Value(Json::objectValue)) const;

  // Publishes an envelope on this client's topic to the service (the data topic for custom messages).
  Result publish(const Json::Value& envelope);
  // Publishes any bytes on any topic; returns once the broker has acknowledged them, so that it has passed them to
  // whoever may receive them before anything published after.
  Result publishRaw(const std::string& topic, const std::string& payload);
  // Subscribes a further topic filter; the broker delivers what its access rules let through.
  Result subscribe(const std::string& filter);

  // Received envelopes that match, in order of arrival.
  std::vector<Json::Value> received(const std::function<bool(const Json::Value&)>& matches) const;
  // The received envelopes of type (engine messages: their api) that are requests (answer false) or answers (true).
  std::vector<Json::Value> received(const std::string& messageType, bool answer = false) const;
  // Waits until count envelopes of that type and kind have arrived; false when timeout passes first.
  bool waitFor(const std::string& messageType, size_t count = 1, bool answer = false,
               Duration timeout = std::chrono::seconds(10)) const;
  // Everything received so far.
  size_t receivedCount() const;

 private:
  EmulatorTestClient() = default;
  void onMessage(const std::string& payload);

  Json::Value token_;
  std::string rtcId_;
  std::string customId_;
  std::string clientId_;
  std::string serviceClientId_;
  std::unique_ptr<PollLoopQueue> queue_;
  std::unique_ptr<MosquittoSession> session_;  // lives on queue_

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  // Guarded by mu_.
  std::vector<Json::Value> received_;
  bool autoAcknowledge_ = true;
};

// Starts an emulator whose log lines go nowhere, for tests.
Expected<std::unique_ptr<ServiceEmulator>> startQuietEmulator(ServiceEmulatorOptions options = {});

// True when a TCP connection to 127.0.0.1 at port is accepted now.
bool acceptsTcpConnections(uint16_t port);

// The engine message in an envelope's "mediaSignal", decoded with the library's own codec; null when none.
Json::Value engineMessageOf(const Json::Value& envelope);

// The library's acknowledgement of a request of the service that the client clientId of user rtcId received (its
// body: the request body's "uuid", or for a pushed custom message its sender, time and sequence).
Json::Value acknowledgementEnvelope(const Json::Value& received, const std::string& rtcId,
                                   const std::string& clientId);

// The library's form of a request from the client clientId of user rtcId, with the token's text tokenData: the ten
// keys with a fresh request and message id, "from" naming the client, "to" the service, and body with the token and
// the user's ids added.
Json::Value requestEnvelopeFrom(const std::string& clientId, const std::string& rtcId, const std::string& tokenData,
                                const std::string& messageType, const std::string& topic, Json::Value body);

}  // namespace doridoraz
