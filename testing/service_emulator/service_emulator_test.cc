/*
 * Tests the in-process ServiceEmulator through EmulatorTestClient connections: answers and
 * envelope addressing, scripted replies with their counts, custom message relay with receipts,
 * refusal of forged senders and unreadable payloads, the service's own commanded messages,
 * repeated sign-in, broker logins and payload limit, and broker restart and teardown. SetUp gives
 * each test a fresh emulator. Many checks use sendAndSettle: the answer to a marker request sent
 * after the request on the same connection is taken as proof that the service has handled the
 * request, so the absence of an answer can be asserted without sleeping.
 */
#include "testing/service_emulator/service_emulator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "engine/safe_json.h"
#include "testing/service_emulator/emulator_test_client.h"
#include "testing/service_emulator/token_book.h"
#include "testing/tls_broker.h"

namespace doridoraz {
namespace {

using namespace std::chrono_literals;

class ServiceEmulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An assertion failure here stops the test before its body runs; emulator_ then stays null.
    auto started = startQuietEmulator();
    ASSERT_TRUE(started.ok()) << started.result().message();
    emulator_ = std::move(started.value());
  }

  // Connects a client as the user; nullptr on failure, with the failure already recorded, so each
  // caller asserts non-null before use.
  std::unique_ptr<EmulatorTestClient> client(const std::string& rtcId, bool custom = false) {
    auto connected = EmulatorTestClient::connect(*emulator_, rtcId, custom);
    EXPECT_TRUE(connected.ok()) << connected.result().message();
    return connected.ok() ? std::move(connected.value()) : nullptr;
  }

  // Registers the client and waits for the answer.
  void registerClient(EmulatorTestClient& client) {
    // Counting the answers already received lets a client register again and wait for one more
    // answer rather than finding the first.
    const size_t before = client.received("cs_register", true).size();
    ASSERT_TRUE(client.publish(client.requestEnvelope("cs_register", "vexo_biz", registerBody())).ok());
    ASSERT_TRUE(client.waitFor("cs_register", before + 1, true));
  }

  static Json::Value customMessage(const std::string& target, const std::string& content, int64_t sequence) {
    Json::Value body(Json::objectValue);
    body["targetRtcId"] = target;
    body["content"] = content;
    // Json::Int64 keeps a sequence such as 1700000000000000001 exact; it is above 2^53, so a
    // double could not hold it.
    body["sequence"] = Json::Int64{sequence};
    return body;
  }

  static Json::Value registerBody() {
    Json::Value body(Json::objectValue);
    body["ip"] = "192.0.2.10";
    body["sdk_version"] = "1.8.0";
    body["device_brand"] = "Apple";
    body["device_model"] = "iPhone";
    body["os_version"] = "iOS 17.0";
    return body;
  }

  // Sends a request and waits until the service has handled it: its answer, or the answer to a marker request sent
  // after it on the same connection (for requests that get none).
  void sendAndSettle(EmulatorTestClient& client, const Json::Value& request) {
    ASSERT_TRUE(client.publish(request).ok());
    // cs_upload_log_result serves as the marker request; its answer arrives after the request's
    // own, if any.
    const size_t before = client.received("cs_upload_log_result", true).size();
    ASSERT_TRUE(client.publish(client.requestEnvelope("cs_upload_log_result", "biz")).ok());
    ASSERT_TRUE(client.waitFor("cs_upload_log_result", before + 1, true));
  }

  std::unique_ptr<ServiceEmulator> emulator_;
};

std::string text(const Json::Value& value, const char* key) { return jsonMemberText(value, key); }


TEST_F(ServiceEmulatorTest, AnswersEachRequestAsTheProviderDoesAndLeavesUnknownOnesUnanswered) {
  auto alice = client("alice");
  ASSERT_NE(nullptr, alice);
  EXPECT_FALSE(emulator_->isOnline("alice"));
  const Json::Value request = alice->requestEnvelope("cs_register", "vexo_biz", registerBody());
  ASSERT_TRUE(alice->publish(request).ok());
  ASSERT_TRUE(alice->waitFor("cs_register", 1, true));
  const Json::Value answer = alice->received("cs_register", true).front();
  EXPECT_EQ(200, answer["responseCode"].asInt());
  EXPECT_EQ(request["requestId"], answer["requestId"]);
  EXPECT_EQ("vexo_biz", text(answer, "topic"));
  // The answer echoes the request id but carries a message id of its own.
  EXPECT_NE(request["messageId"], answer["messageId"]);
  EXPECT_EQ(emulator_->settings().serviceClientId, text(answer["from"], "transportId"));
  // from names the service (its broker client id and "norvelbiz"), to names the user and its
  // client.
  EXPECT_EQ("norvelbiz", text(answer["from"], "sessionId"));
  EXPECT_EQ("alice", text(answer["to"], "sessionId"));
  EXPECT_EQ(alice->clientId(), text(answer["to"], "transportId"));
  EXPECT_TRUE(emulator_->isOnline("alice"));

  ASSERT_TRUE(alice->publish(alice->requestEnvelope("cs_get_zelk_sts", "biz")).ok());
  ASSERT_TRUE(alice->waitFor("cs_get_zelk_sts", 1, true));
  const Json::Value zelk = alice->received("cs_get_zelk_sts", true).front();
  EXPECT_EQ(200, zelk["responseCode"].asInt());
  // 10001 is the partnerId default in ServiceEmulatorOptions.
  EXPECT_EQ(10001, zelk["body"]["partnerId"].asInt64());

  sendAndSettle(*alice, alice->requestEnvelope("cs_made_up", "biz"));
  // An unknown message type gets no answer, but the journal still records it as received.
  EXPECT_TRUE(alice->received("cs_made_up", true).empty());
  SeenFilter unknown;
  unknown.direction = SeenDirection::kReceived;
  unknown.messageType = "cs_made_up";
  EXPECT_EQ(1u, emulator_->journal().count(unknown));
}

TEST_F(ServiceEmulatorTest, ScriptedRepliesHoldForTheirCountAndAResendIsAnsweredButNotHandledTwice) {
  auto alice = client("alice");
  ASSERT_NE(nullptr, alice);

  // The first copy is lost; the resend (same request id and message id) is taken as new.
  emulator_->scriptReply("cs_register", ServiceReply::none(), 1);
  const Json::Value request = alice->requestEnvelope("cs_register", "vexo_biz", registerBody());
  sendAndSettle(*alice, request);
  EXPECT_TRUE(alice->received("cs_register", true).empty());
  EXPECT_FALSE(emulator_->isOnline("alice"));
  ASSERT_TRUE(alice->publish(request).ok());
  ASSERT_TRUE(alice->waitFor("cs_register", 1, true));
  EXPECT_EQ(200, alice->received("cs_register", true).front()["responseCode"].asInt());

  // With no count the failing script holds until clearScripts, so the answers run 200 (the resend
  // above), 500, 500, 200.
  emulator_->scriptReply("cs_register", ServiceReply::failing(500));
  registerClient(*alice);
  registerClient(*alice);
  emulator_->clearScripts();
  registerClient(*alice);
  std::vector<int> codes;
  for (const Json::Value& answer : alice->received("cs_register", true)) {
    codes.push_back(answer["responseCode"].asInt());
  }
  EXPECT_EQ((std::vector<int>{200, 500, 500, 200}), codes);

  // A custom message sent twice with one request id reaches its target once and is answered twice.
  auto bob = client("bob");
  ASSERT_NE(nullptr, bob);
  registerClient(*bob);
  const Json::Value message =
      alice->requestEnvelope("cs_custom_message_send", "biz", customMessage("bob", "hello", 17000000000000001));
  ASSERT_TRUE(alice->publish(message).ok());
  // The same envelope twice: one request id, two answers, but a single push to bob.
  ASSERT_TRUE(alice->publish(message).ok());
  ASSERT_TRUE(alice->waitFor("cs_custom_message_send", 2, true));
  ASSERT_TRUE(alice->waitFor("cs_custom_message_receipt"));
  sendAndSettle(*alice, alice->requestEnvelope("cs_get_zelk_sts", "biz"));
  EXPECT_EQ(1u, bob->received("cs_custom_message_push").size());
}

TEST_F(ServiceEmulatorTest, RelaysACustomMessageAndSendsTheReceiptAfterTheAnswer) {
  auto alice = client("alice");
  auto bob = client("bob");
  ASSERT_NE(nullptr, alice);
  ASSERT_NE(nullptr, bob);
  registerClient(*alice);
  registerClient(*bob);

  // Non-ASCII content and a given timestamp must reach bob unchanged.
  Json::Value body = customMessage("bob", "你好，bob", 1700000000000000001);
  body["timestamp"] = Json::Int64{1700000000000};
  ASSERT_TRUE(alice->publish(alice->requestEnvelope("cs_custom_message_send", "biz", body)).ok());
  ASSERT_TRUE(bob->waitFor("cs_custom_message_push"));
  const Json::Value push = bob->received("cs_custom_message_push").front();
  EXPECT_EQ("biz", text(push, "topic"));
  EXPECT_EQ("alice", text(push["body"], "sourceRtcId"));
  EXPECT_EQ("你好，bob", text(push["body"], "content"));
  EXPECT_EQ(1700000000000000001, push["body"]["sequence"].asInt64());
  EXPECT_EQ(1700000000000, push["body"]["timestamp"].asInt64());

  ASSERT_TRUE(alice->waitFor("cs_custom_message_receipt"));
  // Every envelope alice received, in order of arrival: the receipt must come after the answer to
  // the send.
  const std::vector<Json::Value> all = alice->received([](const Json::Value&) { return true; });
  std::vector<std::string> order;
  for (const Json::Value& envelope : all) {
    order.push_back(text(envelope, "messageType") + (envelope["response"].asBool() ? " answer" : ""));
  }
  EXPECT_EQ((std::vector<std::string>{"cs_register answer", "cs_custom_message_send answer",
                                      "cs_custom_message_receipt"}),
            order);
  const Json::Value receipt = alice->received("cs_custom_message_receipt").front();
  EXPECT_EQ(1700000000000000001, receipt["body"]["sequence"].asInt64());
  EXPECT_EQ("bob", text(receipt["body"], "sourceRtcId"));

  // Custom messages travel on the data topics, both ways.
  SeenFilter sent;
  sent.direction = SeenDirection::kSent;
  sent.messageType = "cs_custom_message_push";
  ASSERT_EQ(1u, emulator_->journal().count(sent));
  // The push went out on bob's data topic, not on his conference topic.
  EXPECT_EQ(dataTopicOf(bob->clientId()), emulator_->journal().messages(sent).front().brokerTopic);
}

TEST_F(ServiceEmulatorTest, WithheldReceiptsOfflineTargetsAndEmptyContent) {
  auto alice = client("alice");
  auto bob = client("bob");
  ASSERT_NE(nullptr, alice);
  ASSERT_NE(nullptr, bob);
  registerClient(*alice);
  registerClient(*bob);
  auto send = [&](const std::string& target, const std::string& content, int64_t sequence) {
    const Json::Value body = customMessage(target, content, sequence);
    const size_t before = alice->received("cs_custom_message_send", true).size();
    EXPECT_TRUE(alice->publish(alice->requestEnvelope("cs_custom_message_send", "biz", body)).ok());
    EXPECT_TRUE(alice->waitFor("cs_custom_message_send", before + 1, true));
    return alice->received("cs_custom_message_send", true).back();
  };

  // Only the first message's receipt is withheld, so the one receipt alice gets carries sequence
  // 2.
  emulator_->withholdReceipts(1);
  EXPECT_EQ(200, send("bob", "one", 1)["responseCode"].asInt());
  EXPECT_EQ(200, send("bob", "two", 2)["responseCode"].asInt());
  ASSERT_TRUE(bob->waitFor("cs_custom_message_push", 2));
  ASSERT_TRUE(alice->waitFor("cs_custom_message_receipt"));
  sendAndSettle(*alice, alice->requestEnvelope("cs_get_zelk_sts", "biz"));
  const std::vector<Json::Value> receipts = alice->received("cs_custom_message_receipt");
  ASSERT_EQ(1u, receipts.size());
  EXPECT_EQ(2, receipts.front()["body"]["sequence"].asInt64());

  // A target that never signed in, and a message without content.
  const Json::Value offline = send("carol", "three", 3);
  // carol never registered: the answer is 404, with causeCode 404 and a non-empty cause in the
  // body.
  EXPECT_EQ(404, offline["responseCode"].asInt());
  EXPECT_EQ(404, offline["body"]["causeCode"].asInt());
  EXPECT_FALSE(text(offline["body"], "cause").empty());
  // Empty content is refused with 400 and is not pushed: bob still has only the two earlier
  // pushes.
  EXPECT_EQ(400, send("bob", "", 4)["responseCode"].asInt());
  EXPECT_EQ(2u, bob->received("cs_custom_message_push").size());

  // A push that its target does not acknowledge gets no receipt either.
  bob->setAutoAcknowledge(false);
  send("bob", "five", 5);
  ASSERT_TRUE(bob->waitFor("cs_custom_message_push", 3));
  sendAndSettle(*alice, alice->requestEnvelope("cs_get_zelk_sts", "biz"));
  EXPECT_EQ(1u, alice->received("cs_custom_message_receipt").size());
}

TEST_F(ServiceEmulatorTest, RefusesWhatDoesNotComeFromTheClientItNamesAndSurvivesGarbage) {
  auto alice = client("alice");
  auto bob = client("bob");
  ASSERT_NE(nullptr, alice);
  ASSERT_NE(nullptr, bob);

  // Three forgeries of alice's registration: bob's token, bob's user name in from, and bob's
  // client id in from.
  Json::Value foreignToken = alice->requestEnvelope("cs_register", "vexo_biz", registerBody());
  foreignToken["body"]["token"] = text(bob->token(), "tokenData");
  Json::Value otherUser = alice->requestEnvelope("cs_register", "vexo_biz", registerBody());
  otherUser["from"]["sessionId"] = "bob";
  Json::Value otherClient = alice->requestEnvelope("cs_register", "vexo_biz", registerBody());
  otherClient["from"]["transportId"] = bob->clientId();
  for (const Json::Value& refused : {foreignToken, otherUser, otherClient}) {
    sendAndSettle(*alice, refused);
  }
  const std::string serviceTopic = "/p2p/" + emulator_->settings().serviceClientId;
  // A publish to the conference topic of a client that does not exist; the count of unreadable
  // payloads below still expects only the five garbage ones.
  ASSERT_TRUE(alice->publishRaw("doridoraz/dz-nobody-1/conf" + serviceTopic, "{}").ok());
  for (const std::string& garbage : {std::string("not json"), std::string("[1,2]"), std::string(""),
                                     std::string("{\"messageType\":"), std::string(1 << 16, '{')}) {
    ASSERT_TRUE(alice->publishRaw(text(alice->token(), "conferenceTopic") + serviceTopic, garbage).ok());
  }
  sendAndSettle(*alice, alice->requestEnvelope("cs_made_up", "biz"));

  EXPECT_TRUE(alice->received("cs_register", true).empty());
  EXPECT_FALSE(emulator_->isOnline("alice"));
  EXPECT_FALSE(emulator_->isOnline("bob"));
  SeenFilter refused;
  refused.direction = SeenDirection::kReceived;
  refused.includeRefused = true;
  refused.messageType = "cs_register";
  // The three forged registrations show up only when refused messages are included, and none of
  // them put anyone online.
  EXPECT_EQ(3u, emulator_->journal().count(refused));
  EXPECT_EQ(5u, emulator_->journal().unreadableCount());
  // After the refusals and the garbage, a genuine registration still works.
  registerClient(*alice);
  EXPECT_TRUE(emulator_->isOnline("alice"));
}

TEST_F(ServiceEmulatorTest, SendsItsOwnMessagesOnCommandAndRecordsTheAcknowledgements) {
  auto alice = client("alice");
  ASSERT_NE(nullptr, alice);
  // sendQuit fails while alice has not registered.
  EXPECT_FALSE(emulator_->sendQuit("alice").ok());
  registerClient(*alice);

  ASSERT_TRUE(emulator_->sendRing("alice").ok());
  ASSERT_TRUE(emulator_->sendDisconnect("alice", 7, "挂断").ok());
  ASSERT_TRUE(emulator_->sendDtmf("alice", "12#").ok());
  ASSERT_TRUE(emulator_->requestLogUpload("alice", "20240102").ok());
  ASSERT_TRUE(emulator_->sendQuit("alice").ok());
  // cs_quit goes out last; once it has arrived, the loop below expects all five messages.
  ASSERT_TRUE(alice->waitFor("cs_quit"));

  struct Case {
    const char* type;
    const char* topic;
  };
  for (const Case& c : {Case{"cs_ring", "vexo_biz"}, Case{"cs_disconnect", "vexo_biz"}, Case{"cs_dtmf", "biz"},
                        Case{"cs_upload_log", "biz"}, Case{"cs_quit", "vexo_biz"}}) {
    SCOPED_TRACE(c.type);
    const std::vector<Json::Value> got = alice->received(c.type);
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(c.topic, text(got.front(), "topic"));
    EXPECT_FALSE(got.front()["response"].asBool());
    EXPECT_FALSE(text(got.front(), "requestId").empty());
    EXPECT_EQ("alice", text(got.front()["to"], "sessionId"));
  }
  EXPECT_EQ(7, alice->received("cs_disconnect").front()["body"]["causeCode"].asInt());
  EXPECT_EQ("挂断", text(alice->received("cs_disconnect").front()["body"], "cause"));
  EXPECT_EQ("12#", text(alice->received("cs_dtmf").front()["body"], "dtmf"));
  EXPECT_EQ("20240102", text(alice->received("cs_upload_log").front()["body"], "time"));

  SeenFilter acknowledgements;
  acknowledgements.direction = SeenDirection::kReceived;
  acknowledgements.response = true;
  acknowledgements.rtcId = "alice";
  // alice's client answers each of the five messages; the journal sees five responses from her
  // within 10 s.
  EXPECT_TRUE(emulator_->journal().waitFor(acknowledgements, 5, 10s));
}

TEST_F(ServiceEmulatorTest, ASecondSignInOfAUserEndsTheFirstAndACustomAccountSignsInWithItsServiceId) {
  auto first = client("alice");
  auto second = client("alice");
  ASSERT_NE(nullptr, first);
  ASSERT_NE(nullptr, second);
  registerClient(*first);
  registerClient(*second);
  // The second registration of alice sends cs_quit to the first client; the third registration,
  // from the same second client, does not end that client.
  ASSERT_TRUE(first->waitFor("cs_quit"));
  registerClient(*second);
  EXPECT_TRUE(second->received("cs_quit").empty());
  EXPECT_EQ(1u, first->received("cs_quit").size());

  auto custom = client("acme-7", true);
  ASSERT_NE(nullptr, custom);
  EXPECT_FALSE(custom->rtcId().empty());
  // A client signing in with a custom id gets an rtcId other than that id, and registers and goes
  // online under it.
  EXPECT_NE("acme-7", custom->rtcId());
  registerClient(*custom);
  EXPECT_EQ(200, custom->received("cs_register", true).front()["responseCode"].asInt());
  EXPECT_TRUE(emulator_->isOnline(custom->rtcId()));
}

TEST_F(ServiceEmulatorTest, ItsBrokerAdmitsTheClientOfATokenWithItsPasswordAndNoOneElse) {
  const ServiceEmulatorSettings settings = emulator_->settings();
  auto token = emulator_->issueToken("alice");
  ASSERT_TRUE(token.ok()) << token.result().message();
  const std::string user = text(*token, "username");
  const std::string password = text(*token, "password");
  EXPECT_TRUE(brokerAcceptsLogin(settings.brokerPort, settings.caFile, user, password));
  // Logins without credentials, with a wrong password, or with an unknown user name and a valid
  // password are all refused.
  EXPECT_FALSE(brokerAcceptsLogin(settings.brokerPort, settings.caFile, std::nullopt, std::nullopt));
  EXPECT_FALSE(brokerAcceptsLogin(settings.brokerPort, settings.caFile, user, "not-" + password));
  EXPECT_FALSE(brokerAcceptsLogin(settings.brokerPort, settings.caFile, "dz-made-up-1", password));
  // A broker that comes back still knows the clients of the tokens handed out.
  emulator_->killBroker();
  // The broker comes back on the same port and still admits the client of the token issued before
  // it went down.
  ASSERT_TRUE(emulator_->restartBroker().ok());
  EXPECT_TRUE(brokerAcceptsLogin(settings.brokerPort, settings.caFile, user, password));
}

TEST_F(ServiceEmulatorTest, ItsBrokerPassesNoPayloadAboveOneMebibyte) {
  auto alice = client("alice");
  ASSERT_NE(nullptr, alice);
  // The service listens on the client's conference topic followed by "/p2p/" and the service's id.
  const std::string serviceTopic = text(alice->token(), "conferenceTopic") + "/p2p/" + text(alice->token(), "serverId");
  // 1 << 20 is 1048576: one byte more is dropped by the broker, exactly 1048576 passes and, being
  // only braces, is counted as the one unreadable payload.
  ASSERT_TRUE(alice->publishRaw(serviceTopic, std::string((1 << 20) + 1, '{')).ok());
  ASSERT_TRUE(alice->publishRaw(serviceTopic, std::string(1 << 20, '{')).ok());
  sendAndSettle(*alice, alice->requestEnvelope("cs_made_up", "biz"));
  EXPECT_EQ(1u, emulator_->journal().unreadableCount());
}

TEST_F(ServiceEmulatorTest, ComesBackWithTheBrokerAndStopsItsBrokerWhenItGoes) {
  auto alice = client("alice");
  ASSERT_NE(nullptr, alice);
  // alice is dropped while the broker is down; the service must reconnect by itself within 20 s
  // before a new client can register.
  emulator_->killBroker();
  alice.reset();
  ASSERT_TRUE(emulator_->restartBroker().ok());
  ASSERT_TRUE(emulator_->waitUntilConnected(20s));
  auto again = client("alice");
  ASSERT_NE(nullptr, again);
  registerClient(*again);

  const ServiceEmulatorSettings settings = emulator_->settings();
  // The folder that holds the CA file must vanish once the emulator is destroyed.
  const std::string folder = std::filesystem::path(settings.caFile).parent_path().string();
  ASSERT_TRUE(acceptsTcpConnections(settings.brokerPort));
  emulator_.reset();
  EXPECT_FALSE(acceptsTcpConnections(settings.brokerPort));
  EXPECT_FALSE(std::filesystem::exists(folder));
  // stoi stops at the first non-digit, so ":40123/token" gives the token port 40123.
  const uint16_t tokenPort = static_cast<uint16_t>(std::stoi(settings.tokenUrl.substr(settings.tokenUrl.rfind(':') + 1)));
  EXPECT_FALSE(acceptsTcpConnections(tokenPort));
}

}  // namespace
}  // namespace doridoraz
