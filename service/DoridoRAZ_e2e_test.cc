// The façade against the local service emulator: the real broker over TLS, the token service and the emulated
// service. The façade runs on mock time, so that heartbeats, resends and the reconnection move when the test says;
// sockets and the emulator move in real time, and the test waits for their outcome. A second user, where one is
// needed, is the example host in a process of its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "engine/safe_json.h"
#include "platform/app_lifecycle.h"
#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/data_root.h"
#include "service/DoridoRAZ.h"
#include "signaling/NVToken.h"
#include "signaling/VEXOTransport.h"
#include "testing/child_program.h"
#include "testing/mock_time.h"
#include "testing/mock_time_pump.h"
#include "testing/recording_log_store.h"
#include "testing/recording_service_delegate.h"
#include "testing/recording_service_monitor.h"
#include "testing/scoped_temp_dir.h"
#include "testing/service/DoridoRAZ_e2e_test_fixture.h"
#include "testing/service_emulator/emulator_envelope.h"
#include "testing/service_emulator/emulator_test_client.h"
#include "testing/service_emulator/token_book.h"

namespace doridoraz {
namespace {

using namespace std::chrono_literals;

TEST_F(DoridoRAZEndToEndTest, SignInRegistersWithTheDeviceFactsAndIsAvailableOnce) {
  ASSERT_TRUE(emulator_);
  signIn("alice");
  ASSERT_TRUE(waitForLine("available"));
  EXPECT_EQ(1, tokenRequests_);
  // Both registrations of the session describe the device; both are answered, and the host hears it once.
  ASSERT_TRUE(runUntil(env_, [&] { return received("cs_register").size() == 2; }));
  for (const SeenMessage& registration : received("cs_register")) {
    const Json::Value& body = registration.body();
    EXPECT_FALSE(body["ip"].asString().empty());
    EXPECT_EQ("1.8.0", body["sdk_version"].asString());
    EXPECT_EQ("Apple", body["device_brand"].asString());
    EXPECT_TRUE(body.isMember("device_model"));
    EXPECT_EQ(0u, body["os_version"].asString().rfind("iOS ", 0));
  }
  ASSERT_TRUE(runUntil(env_, [&] { return received("cs_get_zelk_sts").size() == 1; }));
  runFor(env_, 200ms);
  EXPECT_EQ(Lines{"available"}, host_.lines());
  EXPECT_EQ(2, facade_->rtcState());

  // The next beat names the address only.
  env_.fastForwardBy(30s);
  ASSERT_TRUE(runUntil(env_, [&] { return received("cs_register").size() == 3; }));
  const Json::Value beat = received("cs_register")[2].body();
  EXPECT_FALSE(beat["ip"].asString().empty());
  for (const char* key : {"sdk_version", "device_brand", "device_model", "os_version"}) {
    EXPECT_FALSE(beat.isMember(key)) << key;
  }
  runFor(env_, 200ms);
  EXPECT_EQ(Lines{"available"}, host_.lines());
}

struct EndCase {
  const char* name;
  int64_t code;
  const char* message;
};
void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

class DoridoRAZEndToEndEndTest : public DoridoRAZEndToEndTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(DoridoRAZEndToEndEndTest, TheHostHearsTheEndAfterTheShutDown) {
  ASSERT_TRUE(emulator_);
  const std::string name = GetParam().name;
  if (name == "registration refused") {
    emulator_->scriptReply("cs_register", ServiceReply::failing(500));
    signIn("alice");
  } else if (name == "registration unanswered") {
    emulator_->scriptReply("cs_register", ServiceReply::none());
    signIn("alice");
    ASSERT_TRUE(runUntil(env_, [&] { return !received("cs_register").empty(); }));
    advance(75s);
  } else if (name == "signed in elsewhere") {
    becomeAvailable();
    ASSERT_TRUE(emulator_->sendQuit("alice").ok());
  }
  const std::string expected = "unavailable " + std::to_string(GetParam().code) + " " + GetParam().message;
  ASSERT_TRUE(waitForLine("unavailable")) << ::testing::PrintToString(host_.lines());
  EXPECT_EQ(Lines{expected}, host_.linesStartingWith("unavailable"));
  EXPECT_TRUE(host_.linesStartingWith("NOT ON MAIN").empty());
  EXPECT_EQ(1, facade_->rtcState());
  // Nothing is left running: no registration goes out any more. Those sent before the end may still be on their way
  // to the service (a refusal can come back before the registration sent after the refused one has arrived).
  const size_t registrations = sentByTheFacade("cs_register");
  EXPECT_TRUE(runUntil(env_, [&] { return received("cs_register").size() >= registrations; }))
      << received("cs_register").size() << " of " << registrations << " registrations arrived";
  advance(35s);
  EXPECT_EQ(registrations, sentByTheFacade("cs_register"));
  EXPECT_EQ(registrations, received("cs_register").size());
}

INSTANTIATE_TEST_SUITE_P(Ends, DoridoRAZEndToEndEndTest,
                         ::testing::Values(EndCase{"registration refused", 3110001, "位置上传失败，服务不可用！"},
                                           EndCase{"registration unanswered", 3110001, "心跳响应失败，服务不可用！"},
                                           EndCase{"signed in elsewhere", 3110000, "账号被登录，服务不可用！"}),
                         [](const ::testing::TestParamInfo<EndCase>& row) {
                           std::string name = row.param.name;
                           std::replace(name.begin(), name.end(), ' ', '_');
                           return name;
                         });

TEST_F(DoridoRAZEndToEndTest, ABrokerBackWithinTheWindowIsRegisteredAgainAndTheCountStartsOver) {
  ASSERT_TRUE(emulator_);
  becomeAvailable();
  emulator_->killBroker();
  ASSERT_TRUE(runUntil(env_, [&] { return facade_->mqttState() != VEXOTransport::kStateRegistered; }));
  advance(6s);  // attempts at 0, 3 and 6 s find no broker
  // The next attempt gets through.
  ASSERT_NO_FATAL_FAILURE(restartBrokerAndReconnect());
  // The service may still be on its own way back to the broker: what it missed is resent, 8 s apart.
  const size_t registered = received("cs_register").size();
  for (int resend = 0; resend < 4 && received("cs_register").size() <= registered; ++resend) {
    (void)runUntil(env_, [&] { return received("cs_register").size() > registered; }, 3s);
    if (received("cs_register").size() <= registered) {
      env_.fastForwardBy(8s);
    }
  }
  ASSERT_GT(received("cs_register").size(), registered);
  runFor(env_, 200ms);
  EXPECT_TRUE(host_.linesStartingWith("unavailable").empty());
  EXPECT_EQ(2, facade_->rtcState());

  // Lost again, for good: six attempts from this loss, then the service ends at 18 s.
  emulator_->killBroker();
  ASSERT_TRUE(runUntil(env_, [&] { return facade_->mqttState() != VEXOTransport::kStateRegistered; }));
  advance(17s);
  EXPECT_TRUE(host_.linesStartingWith("unavailable").empty());
  advance(1s);
  EXPECT_EQ(Lines{"unavailable 1000100 MQTT重连失败，服务不可用！"}, host_.linesStartingWith("unavailable"));
}

// The broker refuses a login with a password it did not hand out ("not authorised"): the host hears it at once and
// once, nothing is tried again, and a sign-in with a token the broker accepts then works.
TEST_F(DoridoRAZEndToEndTest, ALoginTheBrokerRefusesEndsTheServiceOnceAndIsNotTriedAgain) {
  ASSERT_TRUE(emulator_);
  auto wrongPassword = std::make_shared<bool>(true);
  tokens_->updateToken = [this, wrongPassword](NVTokenDelegate::Completion done) {
    ++tokenRequests_;
    auto token = emulator_->issueToken(user_);
    if (!token.ok()) {
      done(nullptr);
      return;
    }
    Json::Value issued = std::move(token).value();
    if (*wrongPassword) {
      issued["password"] = "not-" + issued["password"].asString();
    }
    done(std::make_shared<NVToken>(issued));
  };
  signIn("alice");
  ASSERT_TRUE(waitForLine("unavailable"));
  EXPECT_EQ(Lines{"unavailable 1000102 Token非法，服务不可用！"}, host_.lines());
  EXPECT_EQ(1, facade_->rtcState());
  const auto connects = monitor_->recordsOfType(11);
  ASSERT_EQ(1u, connects.size());
  EXPECT_EQ(Json::Value(1), connects[0].userInfo["connect"]);
  EXPECT_EQ(Json::Value(static_cast<int>(MqttErrorCode::kRefusedNotAuthorized)), connects[0].userInfo["resultCode"]);
  advance(30s);
  EXPECT_EQ(1u, monitor_->recordsOfType(11).size());
  EXPECT_EQ(1, tokenRequests_);
  EXPECT_EQ(Lines{"unavailable 1000102 Token非法，服务不可用！"}, host_.lines());
  EXPECT_FALSE(emulator_->isOnline("alice"));

  *wrongPassword = false;
  becomeAvailable("alice");
  EXPECT_EQ(2, facade_->rtcState());
}

TEST_F(DoridoRAZEndToEndTest, ASignInRightAfterDestroyRegistersTheNewUser) {
  ASSERT_TRUE(emulator_);
  becomeAvailable("alice");
  facade_->destroy();
  signIn("bob");
  ASSERT_TRUE(waitForLine("available", 2));
  ASSERT_FALSE(received("cs_register", "bob").empty());
  for (const SeenMessage& registration : received("cs_register", "bob")) {
    EXPECT_EQ("bob", registration.body()["userId"].asString());
  }
  EXPECT_TRUE(emulator_->isOnline("bob"));
}

TEST_F(DoridoRAZEndToEndTest, BackFromTheBackgroundTheUserIsSignedInAgain) {
  ASSERT_TRUE(emulator_);
  becomeAvailable();
  Application::shared().enterBackground();
  Application::shared().enterForeground();
  ASSERT_TRUE(waitForLine("available", 2));
  EXPECT_EQ(2, tokenRequests_);
  EXPECT_TRUE(host_.linesStartingWith("unavailable").empty());
  EXPECT_EQ(2, facade_->rtcState());
}

TEST_F(DoridoRAZEndToEndTest, AnotherUserOfTheBrokerNeitherReadsAlicesTopicsNorSpeaksToHerForTheService) {
  ASSERT_TRUE(emulator_);
  becomeAvailable("alice");
  ASSERT_FALSE(received("cs_register").empty());
  const std::string aliceClient = received("cs_register")[0].clientId;
  // Mallory holds a token of her own: she is a user of the broker like alice.
  auto mallory = EmulatorTestClient::connect(*emulator_, "mallory");
  ASSERT_TRUE(mallory.ok()) << mallory.result().message();
  Json::Value registration(Json::objectValue);
  registration["ip"] = "192.0.2.66";
  ASSERT_TRUE((*mallory)->publish((*mallory)->requestEnvelope("cs_register", "vexo_biz", registration)).ok());
  ASSERT_TRUE((*mallory)->waitFor("cs_register", 1, true));
  for (const std::string& filter : {std::string("#"), conferenceTopicOf(aliceClient), dataTopicOf(aliceClient)}) {
    ASSERT_TRUE((*mallory)->subscribe(filter).ok()) << filter;
  }

  // A sign-out as the service sends one, on alice's own topic, naming the service as its sender.
  const Json::Value forged =
      serviceRequest(emulator_->settings().serviceClientId, EnvelopeRecipient{"alice", aliceClient}, "cs_quit",
                     "vexo_biz", Json::Value(Json::objectValue), SystemClock().nowMs());
  ASSERT_TRUE((*mallory)->publishRaw(conferenceTopicOf(aliceClient), envelopeWireText(forged)).ok());
  // The service's own message to alice comes after it: once alice has answered that, the forgery would have come.
  ASSERT_TRUE(emulator_->sendRing("alice").ok());
  ASSERT_TRUE(runUntil(env_, [&] {
    return !received("cs_ring", "alice", true).empty() || !host_.linesStartingWith("unavailable").empty();
  }));
  runFor(env_, 100ms);
  EXPECT_EQ(Lines{}, host_.linesStartingWith("unavailable"));
  EXPECT_EQ(2, facade_->rtcState());

  // Everything for mallory before the service's own message to her: nothing to or from alice.
  ASSERT_TRUE(emulator_->sendRing("mallory").ok());
  ASSERT_TRUE((*mallory)->waitFor("cs_ring"));
  const std::vector<Json::Value> ofAlice = (*mallory)->received([](const Json::Value& envelope) {
    return jsonMemberText(jsonObjectMember(envelope, "to"), "sessionId") == "alice" ||
           jsonMemberText(jsonObjectMember(envelope, "from"), "sessionId") == "alice";
  });
  EXPECT_TRUE(ofAlice.empty()) << ofAlice.size() << " of alice's messages reached mallory";
}

// --- Custom messages between two users: alice here, bob the example host in a process of its own.

class DoridoRAZCustomMessageEndToEndTest : public DoridoRAZEndToEndTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(emulator_);
    const std::string settingsFile = dir_.file("emulator.settings");
    ASSERT_TRUE(writeFileAtomically(settingsFile, emulator_->settings().fileText()).ok());
    bob_ = std::make_unique<ChildProgram>(buildProgramPath("examples/doridoraz-example-host"),
                                          std::vector<std::string>{"--user", "bob", "--settings-file", settingsFile});
    ASSERT_TRUE(bob_->lineStartingWith("onServiceAvailable"));
    becomeAvailable("alice");
  }
  void TearDown() override {
    if (bob_) {
      bob_->write("quit");
      EXPECT_EQ(0, bob_->stop(0));
    }
  }

  // Sends content to bob; the sequence is the one its outcome names.
  void send(const std::string& content) { facade_->sendCustomMessageWithTargetRtcId_content("bob", content); }
  // Waits for n receipt waits to have started (the service accepted n messages).
  bool waitForReceiptWaits(size_t n) {
    return runUntil(env_, [&] { return logs_->linesContaining("自定义消息计时器（间隔3s），创建").size() >= n; });
  }
  static int64_t sequenceOf(const std::string& line) {
    const size_t start = line.find(' ') + 1;
    return std::stoll(line.substr(start, line.find(' ', start) - start));
  }

  std::unique_ptr<ChildProgram> bob_;
};

TEST_F(DoridoRAZCustomMessageEndToEndTest, AMessageReachesThePeerAndItsReceiptReportsSuccess) {
  send("hello bob");
  const std::optional<std::string> got = bob_->lineStartingWith("onCustomMessageReceived");
  ASSERT_TRUE(got);
  ASSERT_TRUE(waitForLine("sent"));
  const std::string outcome = host_.linesStartingWith("sent")[0];
  const int64_t sequence = sequenceOf(outcome);
  EXPECT_EQ("sent " + std::to_string(sequence) + " ok 0 (null)", outcome);
  const Lines delivered = words(*got, 5);
  ASSERT_EQ(5u, delivered.size());
  EXPECT_EQ(std::to_string(sequence), delivered[1]);
  EXPECT_EQ("alice", delivered[2]);
  EXPECT_EQ("hello bob", delivered[4]);

  // And back.
  bob_->write("send alice hi alice");
  ASSERT_TRUE(waitForLine("received"));
  const Lines received = words(host_.linesStartingWith("received")[0], 5);
  ASSERT_EQ(5u, received.size());
  EXPECT_EQ("bob", received[2]);
  EXPECT_EQ("hi alice", received[4]);
  const std::optional<std::string> bobsOutcome = bob_->lineStartingWith("onCustomMessageSended");
  ASSERT_TRUE(bobsOutcome);
  EXPECT_EQ((Lines{"onCustomMessageSended", received[1], "1", "0", "(null)"}), words(*bobsOutcome, 5));
}

TEST_F(DoridoRAZCustomMessageEndToEndTest, WithoutAReceiptTheSenderHears2000122ThreeSecondsAfterTheAcceptance) {
  emulator_->withholdReceipts(1);
  send("no receipt");
  ASSERT_TRUE(bob_->lineStartingWith("onCustomMessageReceived"));
  ASSERT_TRUE(waitForReceiptWaits(1));
  env_.fastForwardBy(2999ms);
  runFor(env_, 100ms);
  EXPECT_FALSE(hasLine("sent"));
  env_.fastForwardBy(1ms);
  ASSERT_TRUE(waitForLine("sent"));
  const std::string outcome = host_.linesStartingWith("sent")[0];
  EXPECT_EQ("sent " + std::to_string(sequenceOf(outcome)) + " failed 2000122 对方接受自定义消息超时", outcome);
}

TEST_F(DoridoRAZCustomMessageEndToEndTest, EmptyContentUsesUpASequenceAndOverlappingMessagesEachGetTheirOutcome) {
  send("");
  ASSERT_TRUE(waitForLine("sent"));
  const std::string refused = host_.linesStartingWith("sent")[0];
  const int64_t first = sequenceOf(refused);
  EXPECT_EQ("sent " + std::to_string(first) + " failed 2000120 自定义消息内容为空或超过1024位", refused);

  // Two messages in flight at once: the first gets no receipt, the second does.
  emulator_->withholdReceipts(1);
  send("one");
  send("two");
  ASSERT_TRUE(waitForReceiptWaits(2));
  ASSERT_TRUE(waitForLine("sent", 2));
  env_.fastForwardBy(3s);
  ASSERT_TRUE(waitForLine("sent", 3));
  runFor(env_, 200ms);
  const Lines outcomes = host_.linesStartingWith("sent");
  ASSERT_EQ(3u, outcomes.size());
  EXPECT_EQ("sent " + std::to_string(first + 2) + " ok 0 (null)", outcomes[1]);
  EXPECT_EQ("sent " + std::to_string(first + 1) + " failed 2000122 对方接受自定义消息超时", outcomes[2]);
}

// Seen with a host: messages offered while the broker was away got no outcome at all. Each is lost at once now,
// and once the broker and both users are back a message goes through again: every message is counted once.
TEST_F(DoridoRAZCustomMessageEndToEndTest, EveryMessageOfABrokerOutageGetsExactlyOneOutcome) {
  send("before");
  ASSERT_TRUE(waitForLine("sent"));
  const int64_t first = sequenceOf(host_.linesStartingWith("sent")[0]);
  const size_t bobRegistrations = received("cs_register", "bob").size();

  emulator_->killBroker();
  ASSERT_TRUE(runUntil(env_, [&] { return facade_->mqttState() != VEXOTransport::kStateRegistered; }));
  for (int i = 0; i < 5; ++i) {
    send("during " + std::to_string(i));
  }
  ASSERT_TRUE(waitForLine("sent", 6));

  ASSERT_NO_FATAL_FAILURE(restartBrokerAndReconnect());
  // Bob, in a process of his own, comes back by himself.
  ASSERT_TRUE(runUntil(env_, [&] { return received("cs_register", "bob").size() > bobRegistrations; }, 30s));
  send("after");
  ASSERT_TRUE(waitForLine("sent", 7));
  runFor(env_, 200ms);

  Lines expected{"sent " + std::to_string(first) + " ok 0 (null)"};
  for (int64_t sequence = first + 1; sequence <= first + 5; ++sequence) {
    expected.push_back("sent " + std::to_string(sequence) + " failed 2000122 对方接受自定义消息超时");
  }
  expected.push_back("sent " + std::to_string(first + 6) + " ok 0 (null)");
  EXPECT_EQ(expected, host_.linesStartingWith("sent"));
}

}  // namespace
}  // namespace doridoraz
