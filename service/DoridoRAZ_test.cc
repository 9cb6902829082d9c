/*
 * Tests the DoridoRAZ facade end to end through the DoridoRAZTest fixture. Each test drives the
 * facade with the fixture's helpers (signIn, becomeAvailable, answer, deliver, advance, step). It
 * then checks what came out: the messages in published_, the lines the host got, the records in
 * monitor_, the lines in logs_ and the facade's rtcState. Most tests first sign in or become
 * available, so a registration is out or answered before messages are delivered. Ways the service
 * can end are covered by one parameterized test with a table of cases. The final test sets up its
 * own clock, data root, monitor and log store instead of using the fixture.
 */
#include "service/DoridoRAZ.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "bridge/VexoManager.h"
#include "calls/NorvelDeviceManager.h"
#include "engine/vexo_native_engine.h"
#include "monitor/PLXCommonUtils.h"
#include "platform/app_bundle.h"
#include "platform/app_lifecycle.h"
#include "platform/audio_session.h"
#include "platform/data_root.h"
#include "platform/dispatch.h"
#include "platform/property_list.h"
#include "platform/user_defaults.h"
#include "signaling/user_default_keys.h"
#include "testing/data_root_folder.h"
#include "testing/json_literal.h"
#include "testing/mock_time.h"
#include "testing/recording_log_store.h"
#include "testing/recording_service_monitor.h"
#include "testing/removed_by_another_process.h"
#include "testing/scoped_data_root.h"
#include "testing/scoped_temp_dir.h"
#include "testing/service/DoridoRAZ_test_fixture.h"

namespace doridoraz {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// Traces the state: rtcState is 0 before sign-in, 1 once the token has come and the registrations
// are out, and 2 only after both registrations are answered.
TEST_F(DoridoRAZTest, SignInRegistersWithTheDeviceFactsAndReportsAvailableOnceOnTheMainQueue) {
  signIn("alice");
  EXPECT_EQ(1, tokenRequests_);
  EXPECT_EQ(1, facade_.rtcState());
  EXPECT_EQ("alice", UserDefaults::standard().stringForKey(kLoginRtcIdKey));

  // The token goes to the broker first, then two registrations: the session's first and the first beat.
  const auto& all = published_.all();
  // At least three publications are needed before all[0] is indexed: the token upload plus the two
  // registrations.
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ("$SYS/uploadToken", all[0].topic);
  EXPECT_EQ(parseJsonLiteral(R"({"token": "T0K3N", "type": "RW"})"), all[0].message);
  const auto registrations = published_.ofType("cs_register");
  ASSERT_EQ(2u, registrations.size());
  for (const auto& registration : registrations) {
    const Json::Value& body = registration.message["body"];
    EXPECT_EQ("conf/p2p/server-1", registration.topic);
    EXPECT_EQ("192.168.1.20", body["ip"].asString());
    EXPECT_EQ("1.8.0", body["sdk_version"].asString());
    EXPECT_EQ("Apple", body["device_brand"].asString());
    EXPECT_EQ("iPhone 13", body["device_model"].asString());
    EXPECT_EQ("iOS 16.4", body["os_version"].asString());
    EXPECT_EQ("alice", body["userId"].asString());
  }
  // Nothing reaches the host while the registrations are unanswered.
  EXPECT_TRUE(host_.lines().empty());

  answer(registrations[0].message);
  answer(registrations[1].message);
  EXPECT_EQ(2, facade_.rtcState());
  // Two answers give a single "available", so availability is reported once and not once per
  // answer.
  EXPECT_EQ(Lines{"available"}, host_.lines());
  // Becoming available sends exactly one credential request for the log service, and one monitor
  // record of type 7.
  EXPECT_EQ(1u, published_.ofType("cs_get_zelk_sts").size());
  EXPECT_EQ(1u, monitor_->recordsOfType(7).size());

  // The next beat, 30 s on, names the address only.
  advance(30s);
  const auto beats = published_.ofType("cs_register");
  ASSERT_EQ(3u, beats.size());
  const Json::Value& body = beats[2].message["body"];
  EXPECT_EQ("192.168.1.20", body["ip"].asString());
  for (const char* key : {"sdk_version", "device_brand", "device_model", "os_version"}) {
    EXPECT_FALSE(body.isMember(key)) << key;
  }
  EXPECT_EQ(2u, monitor_->recordsOfType(14).size());  // one per beat; the session's first registration is none
  EXPECT_EQ(Lines{"available"}, host_.lines());
}

// An empty id stops the sign-in before any token is asked for: the state stays 0, and the host
// hears nothing.
TEST_F(DoridoRAZTest, EmptyUserIdIsRefusedWithARecordAndNoCallback) {
  facade_.initWithRtcId("");
  step();
  EXPECT_EQ(0, facade_.rtcState());
  EXPECT_EQ(0, tokenRequests_);
  const auto records = monitor_->recordsOfType(4);
  ASSERT_EQ(1u, records.size());
  // The refusal is recorded as a type 4 record with resultCode 0 and the same text that is logged
  // once.
  EXPECT_EQ(0, records[0].userInfo["resultCode"].asInt());
  EXPECT_EQ("initWithRtcId，rtcId为空！", records[0].userInfo["resultMsg"].asString());
  EXPECT_EQ(1u, logs_->linesContaining("initWithRtcId，rtcId为空！").size());
  EXPECT_TRUE(host_.lines().empty());

  // The custom-id entry point refuses an empty id the same way, with its own log line.
  facade_.initWithCustomId("");
  step();
  EXPECT_EQ(0, facade_.rtcState());
  EXPECT_EQ(1u, logs_->linesContaining("initWithCustomId，customId为空！").size());
  // The version reads the same whether or not anyone has signed in.
  EXPECT_EQ("1.8.0", DoridoRAZ::getVersion());
}

// One row of the end table: name selects the setup branch in the test, and code and message are
// what the host line and the last type 6 record must carry.
struct EndCase {
  const char* name;
  int64_t code;
  const char* message;
};
// Lets gtest print a row by its name rather than as raw bytes.
void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

class DoridoRAZEndTest : public DoridoRAZTest, public ::testing::WithParamInterface<EndCase> {};

// Each way the service ends reaches the host once, after the shut-down, with its code and text.
TEST_P(DoridoRAZEndTest, ReportsTheEndAfterTheShutDown) {
  // The setup is chosen by comparing the name. A row whose name matches no branch does no setup,
  // so its expectation of one "unavailable" line fails.
  const EndCase& c = GetParam();
  const std::string name = c.name;
  if (name == "no token") {
    // With nullptr as the next token, the sign-in's token request comes back with none.
    nextToken_ = nullptr;
    facade_.initWithRtcId("alice");
    step();
  } else if (name == "registration refused") {
    signIn();
    // The first registration is answered with code 500.
    answer(published_.ofType("cs_register")[0].message, 500);
  } else if (name == "registration answered without a code") {
    signIn();
    // std::nullopt answers the registration with no code at all, which ends the service like a
    // refusal.
    answer(published_.ofType("cs_register")[0].message, std::nullopt);
  } else if (name == "registration unanswered") {
    signIn();
    // Eighty seconds pass with no answer to any registration.
    advance(80s);
  } else if (name == "signed in elsewhere") {
    becomeAvailable();
    deliver(serviceRequest("cs_quit"));
    // The notice is acknowledged before the service goes.
    EXPECT_EQ(1u, published_.ofType("cs_quit", true).size());
  }
  // The host line is "unavailable <code> <message>", for example "unavailable 1000103 " followed
  // by the no-token row's text. Exactly one such line is allowed.
  EXPECT_EQ(Lines{"unavailable " + std::to_string(c.code) + " " + c.message},
            host_.linesStartingWith("unavailable"));
  // No host line may start with "NOT ON MAIN", so every host report of the end came on the main
  // queue.
  EXPECT_TRUE(host_.linesStartingWith("NOT ON MAIN").empty());
  // An ended service goes back to state 1, not 0, and leaves RTCTool with no media transport.
  EXPECT_EQ(1, facade_.rtcState());
  EXPECT_EQ(nullptr, RTCTool::shareInstance().mediaTransport());
  const auto records = monitor_->recordsOfType(6);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(c.code, records.back().userInfo["resultCode"].asInt64());
  // Nothing is left running: no further registration goes out.
  const size_t sent = published_.all().size();
  // A further sixty seconds with nothing new published shows that no beat or resend timer survived
  // the end.
  advance(60s);
  EXPECT_EQ(sent, published_.all().size());
}

// The name generator turns each row's name into a test name by replacing spaces with underscores,
// for example "no token" becomes "no_token", because gtest names cannot contain spaces.
INSTANTIATE_TEST_SUITE_P(
    Ends, DoridoRAZEndTest,
    ::testing::Values(EndCase{"no token", 1000103, "Token获取失败，服务不可用！"},
                      EndCase{"registration refused", 3110001, "位置上传失败，服务不可用！"},
                      EndCase{"registration answered without a code", 3110001, "位置上传失败，服务不可用！"},
                      EndCase{"registration unanswered", 3110001, "心跳响应失败，服务不可用！"},
                      EndCase{"signed in elsewhere", 3110000, "账号被登录，服务不可用！"}),
    [](const ::testing::TestParamInfo<EndCase>& row) {
      std::string name = row.param.name;
      std::replace(name.begin(), name.end(), ' ', '_');
      return name;
    });

// --- Receiving.

TEST_F(DoridoRAZTest, AMessageDeliveredTwiceIsAcknowledgedAndHandledOnce) {
  becomeAvailable();
  Json::Value push = serviceRequest("cs_custom_message_push", parseJsonLiteral(R"({"sequence": 42,
      "sourceRtcId": "bob", "content": "hi there", "timestamp": 1700000000123})"), "biz");
  // The same push, with the same requestId, is delivered twice on the "data" topic.
  deliver(push, "data");
  deliver(push, "data");
  // The host line is "received <sequence> <sourceRtcId> <timestamp> <content>", and it appears
  // once.
  EXPECT_EQ(Lines{"received 42 bob 1700000000123 hi there"}, host_.linesStartingWith("received"));
  const auto acks = published_.ofType("cs_custom_message_push", true);
  ASSERT_EQ(1u, acks.size());
  // The single acknowledgement echoes the push's requestId and its body's sequence.
  EXPECT_EQ(push["requestId"], acks[0].message["requestId"]);
  EXPECT_EQ(42, acks[0].message["body"]["sequence"].asInt());
}

TEST_F(DoridoRAZTest, MessagesOfAnotherConversationAreDroppedUnacknowledged) {
  becomeAvailable();
  // The stored session id is what a push's uuid is compared against.
  UserDefaults::standard().setString(kSessionIdKey, "S-1");
  struct Case {
    const char* uuid;
    bool handled;
  };
  int sequence = 0;
  // A uuid of S-2 differs from the stored S-1 and is dropped; S-1 matches; an empty uuid is
  // handled as well. The sequences run 1, 2, 3, so each host line can be told apart.
  for (const Case& c : {Case{"S-2", false}, Case{"S-1", true}, Case{"", true}}) {
    SCOPED_TRACE(c.uuid);
    Json::Value body = parseJsonLiteral(R"({"sourceRtcId": "bob", "content": "x", "timestamp": 1})");
    body["uuid"] = c.uuid;
    body["sequence"] = ++sequence;
    const size_t acks = published_.ofType("cs_custom_message_push", true).size();
    deliver(serviceRequest("cs_custom_message_push", body, "biz"), "data");
    // The acknowledgement count grows by one only for a handled push; a dropped one is not
    // acknowledged.
    EXPECT_EQ(acks + (c.handled ? 1 : 0), published_.ofType("cs_custom_message_push", true).size());
    EXPECT_EQ(c.handled, !host_.linesStartingWith("received " + std::to_string(sequence)).empty());
  }
  // Only the S-2 push produces the mismatch log line.
  EXPECT_EQ(1u, logs_->linesContaining("此业务信令的sid不相同，不处理此消息！").size());
}

TEST_F(DoridoRAZTest, EngineMessagesAreAcknowledgedOnceAndAnswersAmongThemAreDropped) {
  becomeAvailable();
  // An engine message on the vexo_media topic, delivered twice on the fixture's default topic.
  Json::Value media = serviceRequest("peerJoinedChannel", parseJsonLiteral(R"({"mediaSignal": "bm90IGFuIGVuZ2luZSBtZXNzYWdl",
      "peerInfo": {"rtcId": "bob", "uuid": "U-1"}})"), "vexo_media");
  deliver(media);
  deliver(media);
  const auto acks = published_.ofType("peerJoinedChannel", true);
  ASSERT_EQ(1u, acks.size());
  EXPECT_EQ(media["requestId"], acks[0].message["requestId"]);
  // The acknowledgement keeps the vexo_media topic of the message it answers.
  EXPECT_EQ("vexo_media", acks[0].message["topic"].asString());
  // One that comes as an answer (the engine's messages are not our requests) goes nowhere, unacknowledged.
  Json::Value answerForm = serviceRequest("joinChannel", Json::Value(Json::objectValue), "vexo_media");
  // The same shape marked as a response is dropped: no acknowledgement, and the state stays 2.
  answerForm["response"] = true;
  deliver(answerForm);
  EXPECT_TRUE(published_.ofType("joinChannel", true).empty());
  EXPECT_EQ(2, facade_.rtcState());
}

TEST_F(DoridoRAZTest, PeersAnnouncedToAConversationAreForgottenWhenItsMediaIsReleased) {
  becomeAvailable();
  // Two announcements for the same rtcId with different uuids are counted as two peers.
  for (const char* uuid : {"U-1", "U-2"}) {
    Json::Value body(Json::objectValue);
    body["peerInfo"]["rtcId"] = "bob";
    body["peerInfo"]["uuid"] = uuid;
    deliver(serviceRequest("peerJoinedChannel", body, "vexo_media"));
  }
  step();
  EXPECT_EQ(2u, facade_.announcedPeerCount());
  // A late teardown of another conversation leaves the current one's peers alone.
  facade_.deinitVexoSDK(facade_.conversationGeneration() + 1);
  step();
  EXPECT_EQ(2u, facade_.announcedPeerCount());
  facade_.deinitVexoSDK(facade_.conversationGeneration());
  step();
  EXPECT_EQ(0u, facade_.announcedPeerCount());
}

TEST_F(DoridoRAZTest, AReceivedMessageIsLoggedOnceInOneLineWithoutItsEngineMessage) {
  becomeAvailable();
  // The engine message must never appear in the logs. Only its size does, as "<44 bytes>" for this
  // 44-character string.
  const std::string signal = "RU5HSU5FLU1FU1NBR0UtV0lUSC1JQ0UtUEFTU1dPUkRT";
  Json::Value body(Json::objectValue);
  body["mediaSignal"] = signal;
  body["peerInfo"]["uuid"] = "U-1";
  const Json::Value media = serviceRequest("peerJoinedChannel", body, "vexo_media");
  const Json::Value push = serviceRequest("cs_custom_message_push", parseJsonLiteral(R"({"sequence": 7})"), "biz");
  deliver(media);
  deliver(push, "data");
  // Lets all queued work run before the logs are read.
  env_.runUntilIdle();
  for (const Json::Value& message : {media, push}) {
    SCOPED_TRACE(message["messageType"].asString());
    // Each message is logged in exactly one line, found by its messageId.
    const auto lines = logs_->linesContaining(message["messageId"].asString());
    ASSERT_EQ(1u, lines.size());
    // The first line feed must be where "\n\n,threadId=" starts, so the message text itself adds
    // no line feeds. A line with no line feed also passes, since both finds return npos.
    EXPECT_EQ(lines[0].text.find("\n"), lines[0].text.find("\n\n,threadId="));
  }
  EXPECT_TRUE(logs_->linesContaining(signal).empty());
  EXPECT_EQ(1u, logs_->linesContaining("<" + std::to_string(signal.size()) + " bytes>").size());
  EXPECT_EQ(1u,
            logs_->linesContaining("didReceiveMediaMessage From Transport: messageType = peerJoinedChannel").size());
}

TEST_F(DoridoRAZTest, BrokerTokenNoticesBypassTheFiltersAndAreNeverAcknowledged) {
  becomeAvailable();
  const size_t sent = published_.all().size();
  nextToken_ = tokenFor("alice");
  // The notice on $SYS/tokenExpireNotice asks for a new token. The only publication that follows
  // is the token upload, so the notice itself is never acknowledged.
  deliver(parseJsonLiteral("{}"), "$SYS/tokenExpireNotice");
  EXPECT_EQ(2, tokenRequests_);
  ASSERT_EQ(sent + 1, published_.all().size());
  EXPECT_EQ("$SYS/uploadToken", published_.all().back().topic);
  // Two type 5 records: the sign-in's token and the renewed one.
  EXPECT_EQ(2u, monitor_->recordsOfType(5).size());
  EXPECT_EQ(2, facade_.rtcState());

  // Without a new token the service ends.
  nextToken_ = nullptr;
  // With no token to hand out, the same notice ends the service with code 1000103. It also leaves
  // one type 1 record with its own resultMsg.
  deliver(parseJsonLiteral("{}"), "$SYS/tokenExpireNotice");
  EXPECT_EQ(Lines{"unavailable 1000103 Token更新失败，服务不可用！"}, host_.linesStartingWith("unavailable"));
  const auto records = monitor_->recordsOfType(1);
  ASSERT_EQ(1u, records.size());
  EXPECT_EQ("Token更新失败！", records[0].userInfo["resultMsg"].asString());
}

TEST_F(DoridoRAZTest, AnInvalidTokenNoticeEndsTheServiceWithItsCode) {
  becomeAvailable();
  // The code carried in the invalid-token notice becomes the code the host is told.
  deliver(parseJsonLiteral(R"({"code": 1000104})"), "$SYS/tokenInvalidNotice");
  EXPECT_EQ(Lines{"unavailable 1000104 Token非法，服务不可用！"}, host_.linesStartingWith("unavailable"));
  EXPECT_EQ(1u, logs_->linesContaining("token非法，code=1000104").size());
  EXPECT_EQ(1, facade_.rtcState());
}

TEST_F(DoridoRAZTest, ALogRequestIsAnsweredWithTheResultAtOnce) {
  becomeAvailable();
  // A cs_upload_log request is acknowledged, and a cs_upload_log_result follows before deliver
  // returns.
  deliver(serviceRequest("cs_upload_log", parseJsonLiteral(R"({"time": "20240101"})"), "biz"), "data");
  EXPECT_EQ(1u, published_.ofType("cs_upload_log", true).size());
  const auto results = published_.ofType("cs_upload_log_result");
  ASSERT_EQ(1u, results.size());
  const Json::Value& body = results[0].message["body"];
  // The result reports causeCode 0 with cause "success" and names a fileName.
  EXPECT_EQ(0, body["causeCode"].asInt());
  EXPECT_EQ("success", body["cause"].asString());
  EXPECT_TRUE(body.isMember("fileName"));
  EXPECT_EQ(1u, logs_->linesContaining("zelk上传文件成功").size());
}

TEST_F(DoridoRAZTest, AChannelIdAnswerWithoutARoomIsLoggedAndIgnored) {
  becomeAvailable();
  RTCTool& tool = RTCTool::shareInstance();
  // paramter() returns the facade's current token, which the channel-id request is built from.
  std::shared_ptr<NVToken> token = facade_.paramter();
  const Json::Value request = tool.requestChannelIdWithParameter_withRoomId(token.get(), std::string("room-1"));
  tool.transportSendMsg_to(request, "server-1");
  step();
  // Two answers to one request produce exactly one "cs_get_channel_id ignored" line, and the
  // service stays at state 2.
  answer(request, 200, parseJsonLiteral(R"({"channelId": "CH-9"})"));
  answer(request, 200, parseJsonLiteral("{}"));
  EXPECT_EQ(1u, logs_->linesContaining("cs_get_channel_id ignored").size());
  EXPECT_EQ(2, facade_.rtcState());
}

// --- The log service's credentials.

TEST_F(DoridoRAZTest, OneCredentialRequestAtATimeAndAGivenUpOneIsAskedAgain) {
  // Traces the credential request. The first registration answer sends request 1. A second
  // "available" while it is out sends nothing. Eight seconds later two resends make 3. After the
  // next beat at thirty seconds, a fresh request makes 4.
  signIn();
  const auto registrations = published_.ofType("cs_register");
  ASSERT_EQ(2u, registrations.size());
  answer(registrations[0].message);
  ASSERT_EQ(1u, published_.ofType("cs_get_zelk_sts").size());
  // Available once more while the request is outstanding: nothing more is asked.
  facade_.setRtcState(1);
  answer(registrations[1].message);
  EXPECT_EQ((Lines{"available", "available"}), host_.lines());
  EXPECT_EQ(1u, published_.ofType("cs_get_zelk_sts").size());
  // Resent twice and given up: the next availability asks again.
  advance(8s);
  ASSERT_EQ(3u, published_.ofType("cs_get_zelk_sts").size());
  // The state is dropped to 1 again, so that answering the next beat counts as a new availability.
  facade_.setRtcState(1);
  advance(22s);
  answer(published_.ofType("cs_register").back().message);
  const auto requests = published_.ofType("cs_get_zelk_sts");
  ASSERT_EQ(4u, requests.size());
  // The request sent after giving up has a requestId of its own, not the requestId of the first
  // one.
  EXPECT_NE(requests[0].message["requestId"], requests[3].message["requestId"]);
  // Answering that fourth request stores its partnerId, 10001.
  answer(requests[3].message, 200, parseJsonLiteral(R"({"partnerId": 10001})"));
  EXPECT_EQ(10001, facade_.partnerId());
}

TEST_F(DoridoRAZTest, ACredentialRequestLostWithItsTransportIsAskedAgainAtTheNextSignIn) {
  becomeAvailable();
  ASSERT_EQ(1u, published_.ofType("cs_get_zelk_sts").size());
  // Back from the background before the answer: the sign-in starts over on a new transport.
  Application::shared().enterForeground();
  step();
  for (const auto& registration : published_.ofType("cs_register")) {
    // Only the registrations published at the latest time, those of the new sign-in, are answered.
    if (registration.atMs == published_.ofType("cs_register").back().atMs) {
      answer(registration.message);
    }
  }
  ASSERT_EQ((Lines{"available", "available"}), host_.lines());
  // The lost request does not block the next one: the new availability sends a second credential
  // request.
  EXPECT_EQ(2u, published_.ofType("cs_get_zelk_sts").size());
}

// --- Shut-down and sign-in again.

TEST_F(DoridoRAZTest, DestroyRemovesTheStoredIdsAndTheReceivedMessageFiles) {
  becomeAvailable();
  deliver(serviceRequest("cs_custom_message_push", parseJsonLiteral(R"({"sequence": 1})"), "biz"), "data");
  // The list of received message ids lives as msgid.plist in the caches folder under the data
  // root.
  const std::string msgIds = foundFolder(cachesDirectory()) + "/msgid.plist";
  // The list is written off the main queue, a moment after the message.
  advance(1s);
  ASSERT_TRUE(std::filesystem::exists(msgIds));
  // The state drops to 1 at once. The stored ids, the file and the media transport are gone one
  // second later.
  facade_.destroy();
  EXPECT_EQ(1, facade_.rtcState());
  advance(1s);
  EXPECT_FALSE(UserDefaults::standard().objectForKey(kLoginRtcIdKey).has_value());
  EXPECT_FALSE(UserDefaults::standard().objectForKey(kLoginCustomIdKey).has_value());
  EXPECT_FALSE(std::filesystem::exists(msgIds));
  EXPECT_EQ(nullptr, RTCTool::shareInstance().mediaTransport());
  EXPECT_EQ(1u, logs_->linesContaining("DoridoRAZ destroy()，释放所有资源！").size());
}

// A cleaner of the temporary folder takes the whole data root away while the host runs: the next sign-in saves the
// device id of the run again (off the main queue), so that the next run keeps it.
TEST_F(DoridoRAZTest, ASignInSavesTheDeviceIdAgainWhereACleanerTookItsItemAway) {
  // A temporary app bundle whose Info.plist gives a bundle identifier, so that bundleIdService has
  // one to build on.
  ScopedTempDir app;
  ASSERT_TRUE(writePropertyListFile(app.file("Info.plist"),
                                    PlistValue(PlistValue::Dictionary{{"CFBundleIdentifier", "com.example.host"}}))
                  .ok());
  ASSERT_TRUE(setAppBundleDirectory(app.path()).ok());
  signIn();
  // As every record asks for it.
  const std::string id = PLXCommonUtils::getUniqueID();
  // The device id is 32 characters, and it is stored in the keychain under that service.
  ASSERT_EQ(32u, id.size()) << id;
  const std::string service = PLXCommonUtils::bundleIdService();
  ASSERT_EQ(id, PLXCommonUtils::keyChainLoad(service));
  facade_.destroy();
  step();
  // Removing the data root from outside also empties the keychain entry.
  removeFromAnotherProcess(dir_.path());
  ASSERT_EQ(std::nullopt, PLXCommonUtils::keyChainLoad(service));

  signIn();
  // The next sign-in stores the same id again. The bundle directory is reset only if no ASSERT
  // stopped the test earlier.
  EXPECT_EQ(id, PLXCommonUtils::keyChainLoad(service));
  resetAppBundleDirectory();
}

// The session that destroy ended reads closed, not the registered state it was in.
TEST_F(DoridoRAZTest, AfterDestroyTheSessionReadsClosed) {
  becomeAvailable();
  facade_.destroy();
  // Three seconds after destroy, the session state reads kStateClosed.
  advance(3s);
  EXPECT_EQ(VEXOTransport::kStateClosed, facade_.mqttState());
}

TEST_F(DoridoRAZTest, ASignInRightAfterDestroyKeepsItsOwnUserId) {
  becomeAvailable("alice");
  const size_t before = published_.ofType("cs_register").size();
  facade_.destroy();
  nextToken_ = tokenFor("bob");
  // The new sign-in follows destroy without a step in between.
  facade_.initWithRtcId("bob");
  step();
  EXPECT_EQ("bob", UserDefaults::standard().stringForKey(kLoginRtcIdKey));
  const auto registrations = published_.ofType("cs_register");
  // Exactly two new registrations, both for bob in userId and from.sessionId, and answering them
  // gives state 2 and a second "available".
  ASSERT_EQ(before + 2, registrations.size());
  for (size_t i = before; i < registrations.size(); ++i) {
    EXPECT_EQ("bob", registrations[i].message["body"]["userId"].asString());
    EXPECT_EQ("bob", registrations[i].message["from"]["sessionId"].asString());
    answer(registrations[i].message);
  }
  EXPECT_EQ(2, facade_.rtcState());
  EXPECT_EQ((Lines{"available", "available"}), host_.lines());
}

TEST_F(DoridoRAZTest, ATokenThatComesAfterDestroySetsNothingUp) {
  // With holdTokens_ set, the fixture keeps the token request's completion in heldToken_ instead
  // of answering it.
  holdTokens_ = true;
  nextToken_ = tokenFor("alice");
  facade_.initWithRtcId("alice");
  step();
  ASSERT_TRUE(heldToken_);
  facade_.destroy();
  step();
  // The completion is called after destroy: no session is made, the state stays 1 and the host
  // hears nothing.
  heldToken_(tokenFor("alice"));
  step();
  EXPECT_EQ(0, sessions_.madeCount());
  EXPECT_EQ(1, facade_.rtcState());
  EXPECT_TRUE(host_.lines().empty());
}

TEST_F(DoridoRAZTest, ASignInWhileAnEarlierTokenIsOnItsWayAsksAgainForItself) {
  holdTokens_ = true;
  facade_.initWithRtcId("alice");
  step();
  // Bob's sign-in while alice's token is still held makes no second request.
  facade_.initWithRtcId("bob");
  step();
  EXPECT_EQ(1, tokenRequests_);  // the supplier was still busy with alice's
  holdTokens_ = false;
  nextToken_ = tokenFor("bob");
  // Releasing alice's token makes the facade ask again for bob. The registrations that follow
  // carry the transport id client-bob.
  heldToken_(tokenFor("alice"));
  step();
  EXPECT_EQ(2, tokenRequests_);
  const auto registrations = published_.ofType("cs_register");
  ASSERT_EQ(2u, registrations.size());
  EXPECT_EQ("client-bob", registrations[0].message["from"]["transportId"].asString());
}

// A host that keeps the token request's completion to call it when it likes.
class DoridoRAZTokenTest : public DoridoRAZTest {
 protected:
  // Signs rtcId in and returns the completion of the token request the sign-in made.
  NVTokenDelegate::Completion signInWithTheTokenHeld(const std::string& rtcId) {
    // holdTokens_ is set only around this sign-in, so later requests are answered at once.
    holdTokens_ = true;
    facade_.initWithRtcId(rtcId);
    step();
    holdTokens_ = false;
    EXPECT_TRUE(heldToken_);
    // Moving the completion out leaves heldToken_ empty for later requests.
    return std::move(heldToken_);
  }
};

// A host that never answers a token request: the sign-out ends the wait, so that the next sign-in asks again at once
// and comes up with its own token; the late answer to the old request changes nothing.
TEST_F(DoridoRAZTokenTest, ASignInAfterDestroyAsksAgainForATokenThatNeverCame) {
  NVTokenDelegate::Completion alicesToken = signInWithTheTokenHeld("alice");
  facade_.destroy();
  step();
  becomeAvailable("bob");
  // Bob's sign-in makes a second token request rather than waiting on alice's unanswered one.
  EXPECT_EQ(2, tokenRequests_);
  const int sessionsMade = sessions_.madeCount();
  // Alice's late token makes no new session, and the facade stays on bob at state 2.
  alicesToken(tokenFor("alice"));
  step();
  EXPECT_EQ(sessionsMade, sessions_.madeCount());
  EXPECT_EQ(2, facade_.rtcState());
  EXPECT_EQ("bob", facade_.rtcIdString());
}

// A host that calls a token request's completion again, during the session it set up: neither a token nor none
// touches that session.
TEST_F(DoridoRAZTokenTest, ALaterAnswerToAnAnsweredTokenRequestLeavesTheSessionAlone) {
  NVTokenDelegate::Completion done = signInWithTheTokenHeld("alice");
  done(tokenFor("alice"));
  step();
  for (const auto& registration : published_.ofType("cs_register")) {
    answer(registration.message);
  }
  ASSERT_EQ(2, facade_.rtcState());
  const int sessionsMade = sessions_.madeCount();
  // A second call of an already used completion, with a token or with nullptr, makes no session
  // and changes neither the state nor what the host heard.
  for (const auto& later : {tokenFor("alice"), std::shared_ptr<NVToken>()}) {
    SCOPED_TRACE(later ? "a token" : "none");
    done(later);
    step();
    EXPECT_EQ(sessionsMade, sessions_.madeCount());
    EXPECT_EQ(2, facade_.rtcState());
    EXPECT_EQ(Lines{"available"}, host_.lines());
  }
}

TEST_F(DoridoRAZTest, ComingBackToTheForegroundSignsInAgainUnlessBusyOrDestroyed) {
  becomeAvailable();
  Application::shared().enterForeground();
  // From the foreground an available service asks for a token again and goes back to state 1 until
  // its new registrations are answered.
  step();
  EXPECT_EQ(2, tokenRequests_);
  EXPECT_EQ(1, facade_.rtcState());
  for (const auto& registration : published_.ofType("cs_register")) {
    // Only registrations that are requests are answered, not answers to them.
    if (registration.message["response"].asBool() == false) {
      answer(registration.message);
    }
  }
  EXPECT_EQ((Lines{"available", "available"}), host_.lines());

  // In state 3 the foreground asks for no token and logs the line with CALLING. After destroy it
  // asks for none either, so the count stays 2.
  facade_.setRtcState(3);
  Application::shared().enterForeground();
  step();
  EXPECT_EQ(2, tokenRequests_);
  EXPECT_EQ(1u, logs_->linesContaining("DoridoRAZ状态处于CALLING，无需获取Token！").size());

  facade_.destroy();
  Application::shared().enterForeground();
  step();
  EXPECT_EQ(2, tokenRequests_);
}

TEST_F(DoridoRAZTest, TheEngineIsTornDownOffTheMainQueue) {
  // The engine's teardown waits for answers that reach it through the main queue: it must never run there.
  std::vector<bool> deletedOnMain;
  // Each engine deletion records whether it ran on the main thread before deleting the instance.
  VexoManager::setNativeEngineSource({VexoNativeEngine_getInstance, [&deletedOnMain] {
                                        deletedOnMain.push_back(isMainThread());
                                        VexoNativeEngine_deleteInstance();
                                      }});
  becomeAvailable();
  // Signed in again from the foreground: the earlier sign-in's engine goes first.
  Application::shared().enterForeground();
  step();
  facade_.destroy();
  step();
  // Two deletions, one for the foreground sign-in and one for destroy, both off the main queue.
  EXPECT_EQ((std::vector<bool>{false, false}), deletedOnMain);
  // Restores the default engine source for later tests.
  VexoManager::setNativeEngineSource({});
}

TEST_F(DoridoRAZTest, AudioRouteChangesSetTheDevicesRoute) {
  becomeAvailable();
  NorvelDeviceManager& devices = *NorvelDeviceManager::shareInstance();
  struct Case {
    int64_t reason;
    int64_t sessionMode;
  };
  // 1: a new device (the headset); 2: the device gone (the earpiece); 3: a category change (nothing).
  for (const Case& c : {Case{1, 0}, Case{2, 2}, Case{3, 3}}) {
    SCOPED_TRACE(c.reason);
    // The mode is reset to 3 before each case, so that a change is visible; reason 3 leaves it at
    // 3.
    devices.setSessionMode(3);
    AudioSession::shared().postRouteChange(AudioRouteChangeNotification{c.reason, {}});
    step();
    EXPECT_EQ(c.sessionMode, devices.sessionMode());
  }
  // Only the reason 1 case logs the headset line.
  EXPECT_EQ(1u, logs_->linesContaining("耳机播放声音").size());
}

TEST_F(DoridoRAZTest, TheApplicationEndingShutsTheServiceDown) {
  becomeAvailable();
  Application::shared().enterBackground();
  step();
  // Going to the background logs it and keeps state 2. Only termination ends the service: state 1
  // and no media transport.
  EXPECT_EQ(2, facade_.rtcState());
  EXPECT_EQ(1u, logs_->linesContaining("当前App已切换到后台").size());
  Application::shared().terminate();
  step();
  EXPECT_EQ(1, facade_.rtcState());
  EXPECT_EQ(nullptr, RTCTool::shareInstance().mediaTransport());
  EXPECT_EQ(1u, logs_->linesContaining("当前App被Kill！").size());
}

// The settings a host gives before the first use reach the start-up: the crash-reporting component is started
// with its application id, monitoring gets its gateway and the broker connection its authorities.
TEST(DoridoRAZSettingsTest, SettingsGivenBeforeTheFirstUseReachTheStartUp) {
  // Without the fixture, this test makes its own clock, data root, monitor and log store before
  // DoridoRAZ is first used.
  MockTimeEnvironment env;
  const ScopedDataRoot dir;
  auto monitor = RecordingServiceMonitor::install();
  auto logs = RecordingLogStore::install();
  std::vector<Json::Value> crashComponents;
  DoridoRAZSettings settings;
  settings.crashComponentAppId = "abcd1234-5678efgh";
  settings.createCrashComponent = [&](const Json::Value& parameters) { crashComponents.push_back(parameters); };
  settings.monitoring.gatewayBaseUrl = "http://127.0.0.1:9";
  settings.service.brokerCaFile = "/etc/authorities.pem";
  DoridoRAZ::setSettings(settings);
  // appKey is not set in these settings, yet reads back with this value after setSettings.
  EXPECT_EQ("__qezvur_hintol", DoridoRAZ::settings().appKey);

  // The first shareInstance runs the start-up: one crash component is made, with the version, the
  // module filter and the given appid.
  DoridoRAZ::shareInstance();
  ASSERT_EQ(1u, crashComponents.size());
  EXPECT_EQ(parseJsonLiteral(R"({"version": "1.8.0", "filterModules": ["DoridoRAZSDK"],
                                 "appid": "abcd1234-5678efgh"})"),
            crashComponents[0]);
  EXPECT_EQ("http://127.0.0.1:9", PLXMonitorSettings::current().gatewayBaseUrl);
  EXPECT_EQ("/etc/authorities.pem", serviceSettings().brokerCaFile);
  // The configuration query went to that gateway (nothing answers there) and was answered before the end.
  EXPECT_TRUE(monitor->waitForRecords(8, 1));
  // Runs the remaining queued work before the locals go out of scope.
  env.runUntilIdle();
}

}  // namespace
}  // namespace doridoraz
