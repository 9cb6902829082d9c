/*
 * Plays pretend engines against the emulator. EngineRelayTest starts an emulator with one relay
 * server and a maxBitrate, signs parties in on their own clients, and builds the engine data they
 * send. Each Party wraps its engine messages in envelopes that carry its uuid, and reads the
 * service's engine messages back, decoded, by api and 1-based count. A Party whose connection
 * failed has no client, so tests check it before any send.
 */
#pragma once

#include <gtest/gtest.h>
#include <json/value.h>

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "engine/safe_json.h"
#include "platform/random_id.h"
#include "testing/service_emulator/emulator_test_client.h"
#include "testing/service_emulator/engine_request_data.h"
#include "testing/service_emulator/service_emulator.h"

namespace doridoraz {

// Test support for the engine relay's tests: pretend engines behind plain clients, and the engine messages they send.
inline std::string text(const Json::Value& value, const char* key) { return jsonMemberText(value, key); }

// A pretend engine behind a plain client: it sends engine messages as the library wraps them and reads the
// service's engine messages back.
struct Party {
  // Null when the connect in signIn failed.
  std::unique_ptr<EmulatorTestClient> client;
  std::string rtcId;
  std::string engineUserId = newUuidString();  // the engine knows itself by its conversation's session id
  // Declared after engineUserId, so it is initialized from it: a party's uuid starts equal to its
  // engine user id.
  std::string uuid = engineUserId;

  EngineUser user() const { return {rtcId, engineUserId}; }
  Json::Value identity(bool withRole = false) const { return engineIdentity(user(), withRole); }

  void send(const std::string& api, Json::Value data, Json::Value extraBody = Json::Value(Json::objectValue)) {
    static std::atomic<int> counter{0};
    const Json::Value message =
        engineMessage(api, std::move(data), "1700000000000" + std::to_string(++counter) + rtcId);
    // A doridoRazType supplied by the caller is kept; otherwise the message goes out as voip2voip.
    if (!extraBody.isMember("doridoRazType")) {
      extraBody["doridoRazType"] = "voip2voip";
    }
    // A fatal assertion here returns only from send, so the test goes on and fails later on
    // whatever it waits for.
    ASSERT_TRUE(client->publish(client->engineEnvelope(message, uuid, std::move(extraBody))).ok());
  }

  // The service's engine messages of api (requests of the service, not answers to envelopes), decoded.
  std::vector<Json::Value> engine(const std::string& api) const {
    std::vector<Json::Value> messages;
    // Without the response flag, received returns the service's own requests of that api, not its
    // answers to this party's envelopes.
    for (const Json::Value& envelope : client->received(api)) {
      messages.push_back(engineMessageOf(envelope));
    }
    return messages;
  }
  Json::Value waitEngine(const std::string& api, size_t count = 1) const {
    // count is 1-based over every such message so far. A timeout is recorded as a failure, but the
    // method still returns.
    EXPECT_TRUE(client->waitFor(api, count)) << rtcId << " waits for " << api;
    const std::vector<Json::Value> messages = engine(api);
    // Returns a null Value when fewer than count messages arrived.
    return messages.size() >= count ? messages[count - 1] : Json::Value();
  }
  Json::Value envelopeOf(const std::string& api, size_t index = 0) const {
    const std::vector<Json::Value> envelopes = client->received(api);
    // Returns the raw, undecoded envelope, or a null Value when there are fewer than index + 1.
    return index < envelopes.size() ? envelopes[index] : Json::Value();
  }
};

class EngineRelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServiceEmulatorOptions options;
    // These are the TURN server and maxBitrate that the join replies are asserted to carry.
    options.join.relayServers = {{"turn:127.0.0.1:3478", "relay-user", "relay-secret"}};
    options.join.dynamicConfig["maxBitrate"] = "800";
    auto started = startQuietEmulator(options);
    // When the emulator fails to start, SetUp stops here and emulator_ stays null.
    ASSERT_TRUE(started.ok()) << started.result().message();
    emulator_ = std::move(started.value());
  }

  Party signIn(const std::string& rtcId, bool registered = true) {
    Party party;
    party.rtcId = rtcId;
    auto connected = EmulatorTestClient::connect(*emulator_, rtcId);
    EXPECT_TRUE(connected.ok()) << connected.result().message();
    // A failed connect returns a party without a client rather than aborting, which is why tests
    // assert client first.
    if (!connected.ok()) {
      return party;
    }
    party.client = std::move(connected.value());
    if (registered) {
      // Registering uses up the first cs_register response, so a later cs_register in a test gets
      // the second one.
      EXPECT_TRUE(party.client->publish(party.client->requestEnvelope("cs_register", "vexo_biz")).ok());
      EXPECT_TRUE(party.client->waitFor("cs_register", 1, true));
    }
    return party;
  }

  static Json::Value joinData(const Party& party, const std::string& channelId) {
    return joinChannelData(party.user(), channelId);
  }

  static Json::Value offerData(const Party& party, const std::string& channelId, bool video) {
    // Qualified so that the namespace-level builder is called, not this static member of the same
    // name.
    return doridoraz::offerData(party.user(), channelId, video);
  }

  static Json::Value devices(std::initializer_list<std::string> rtcIds) { return calleeDevices(rtcIds); }

  static Json::Value callData(const Party& caller, const std::string& channelId,
                              std::initializer_list<std::string> callees, const std::string& ext = "") {
    return doridoraz::callData(caller.user(), channelId, callees, ext);
  }

  static Json::Value answerData(const Party& callee, const Json::Value& called, int callResult,
                                const std::string& ext) {
    return doridoraz::answerData(callee.user(), called, callResult, ext);
  }

  static Json::Value cancelData(const Party& caller, const std::string& channelId,
                                std::initializer_list<std::string> callees, const std::string& ext) {
    // Built here, unlike the other data: the caller's identity goes without a role, the named
    // callees become devices, and ext passes as given.
    Json::Value data(Json::objectValue);
    data["channelId"] = channelId;
    data["callerUserInfo"] = caller.identity();
    data["calleeDeviceInfo"] = devices(callees);
    data["ext"] = ext;
    return data;
  }

  static Json::Value leaveData(const Party& party, const std::string& channelId) {
    Json::Value data(Json::objectValue);
    data["userInfo"] = party.identity();
    data["channelId"] = channelId;
    data["ext"] = "";
    return data;
  }

  // Joins, offers and waits for both answers.
  void joinAndConnect(Party& party, const std::string& channelId, size_t joins = 1,
                      Json::Value joinBody = Json::Value(Json::objectValue)) {
    // joins is the number of this party's join replies to wait for, so a party joining a second
    // time passes 2. The offer is audio-only.
    party.send("joinChannel", joinData(party, channelId), std::move(joinBody));
    party.waitEngine("joinChannel", joins);
    party.send("sdpCandidate", offerData(party, channelId, false));
    party.waitEngine("sdpCandidate", joins);
  }

  std::unique_ptr<ServiceEmulator> emulator_;
};

}  // namespace doridoraz
