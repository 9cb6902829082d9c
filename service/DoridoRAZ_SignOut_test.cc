// A sign-out is over for the host the moment destroy returns, while the broker session still drains (up to 1 s) so
// that the engine's cancel and leave reach the peer. Through the façade on mock time over fake broker sessions whose
// acknowledgements the broker holds back, alice ends her call and signs out in one go; then, on each road, the host
// sends a custom message, another user signs in, or the draining session receives more. Nothing of the drain
// reaches the host, the next sign-in or the user's files, and the engine's leave still goes out for alice.

#include <gtest/gtest.h>
#include <json/value.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "calls/Call.h"
#include "monitor/MonitorServiceCore.h"
#include "monitor/NMOCacheManager.h"
#include "monitor/NMOMonitor.h"
#include "monitor/PLXMonitor.h"
#include "platform/atomic_file.h"
#include "platform/background_file.h"
#include "platform/data_root.h"
#include "platform/user_defaults.h"
#include "service/receive_stores.h"
#include "signaling/user_default_keys.h"
#include "testing/data_root_folder.h"
#include "testing/folder_shared_with_child.h"
#include "testing/json_literal.h"
#include "testing/local_gateway.h"
#include "testing/scoped_temp_dir.h"
#include "testing/service/DoridoRAZ_conversation_fixture.h"
#include "testing/test_deadline.h"
#include "testing/thread_trace.h"

namespace doridoraz {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

constexpr char kNoReceipt[] = " failed 2000122 对方接受自定义消息超时";

class SignOutTest;

struct SignOutRoad {
  const char* name;
  // What comes after the sign-out, with what it must show.
  void (SignOutTest::*road)();
};
void PrintTo(const SignOutRoad& road, std::ostream* out) { *out << road.name; }

class SignOutTest : public DoridoRAZConversationTest, public ::testing::WithParamInterface<SignOutRoad> {
 public:
  // A custom message offered 100 ms after the sign-out: 2000122 at once, and it never goes out, also not once the
  // drain has ended and the receipt wait would have.
  void aCustomMessage() {
    advance(100ms);
    facade_.sendCustomMessageWithTargetRtcId_content("bob", "still there?");
    step();
    expectOneOutcome();
    endTheDrain();
    advance(4s);
    expectOneOutcome();
    EXPECT_TRUE(published_.ofType("cs_custom_message_send").empty());
  }

  // carol signs in right away, her token not yet come: an engine message that then reaches alice's draining session
  // is neither handled, nor acknowledged, nor kept as seen for carol, who handles it once it comes to her.
  void anotherUserSignsIn() {
    holdTokens_ = true;
    facade_.initWithRtcId("carol");
    step();
    holdTokens_ = false;
    ASSERT_TRUE(heldToken_);
    ASSERT_EQ(alicesSession_, sessions_.last());
    const Json::Value peer = peerJoined("M-1");
    deliver(peer);
    EXPECT_TRUE(published_.ofType("peerJoinedChannel", true).empty());
    EXPECT_EQ(0u, facade_.announcedPeerCount());
    endTheDrain();
    heldToken_(tokenFor("carol"));
    step();
    for (const auto& registration : published_.ofType("cs_register")) {
      if (registration.message["from"]["sessionId"].asString() == "carol") {
        answer(registration.message);
      }
    }
    ASSERT_EQ(2, facade_.rtcState());
    deliver(peer);
    const auto acks = published_.ofType("peerJoinedChannel", true);
    ASSERT_EQ(1u, acks.size());
    EXPECT_EQ("carol", acks[0].message["from"]["sessionId"].asString());
    EXPECT_EQ(1u, facade_.announcedPeerCount());
    EXPECT_EQ((Lines{"available", "available"}), host_.lines());
  }

  // The draining session receives an engine message and a custom message, each new: nothing reaches the host or is
  // acknowledged, and nothing writes the user's files again, also once the drain has ended.
  void theDrainingSessionReceivesMore() {
    step();
    deliver(peerJoined("M-2"));
    deliver(serviceRequest("cs_custom_message_push",
                           parseJsonLiteral(R"({"sequence": 7, "sourceRtcId": "bob", "content": "hi"})"), "biz"),
            "data");
    endTheDrain();
    advance(1s);
    UserDefaults::standard().synchronize();
    expectAlicesFilesGone();
    EXPECT_TRUE(published_.ofType("peerJoinedChannel", true).empty());
    EXPECT_TRUE(published_.ofType("cs_custom_message_push", true).empty());
    EXPECT_EQ(Lines{"available"}, host_.lines());
  }

 protected:
  // alice, in a ringing call, with a received message and a removal request kept in her files, ends the call and
  // signs out in one go while the broker holds its acknowledgements back.
  void signOutDuringACall() {
    becomeAvailable("alice");
    call_ = ringingVoipCall({"bob"});
    ASSERT_NE(nullptr, call_);
    engineHandsOverItsLeave(call_->channelId().value_or(""));
    facade_.storeMessageRequestId_withDic("R-1", parseJsonLiteral(R"({"rtcId": "bob"})"));
    advance(BackgroundFile::kDefaultWriteDelay);
    UserDefaults::standard().synchronize();
    ASSERT_EQ("alice", storedLoginId());
    ASSERT_TRUE(std::filesystem::exists(filePath(ReceivedMessageIds::kFileName)));
    ASSERT_TRUE(std::filesystem::exists(filePath(MessageRequestIds::kFileName)));
    alicesSession_ = sessions_.last();
    alicesSession_->holdPublishAcknowledgements();
    call_->stop();
    facade_.destroy();
  }

  // The user's files hold nothing of alice: no login id in the user defaults, in memory or in the file, and no
  // received-message files.
  void expectAlicesFilesGone() const {
    EXPECT_NE(std::optional<std::string>("alice"), UserDefaults::standard().stringForKey(kLoginRtcIdKey));
    EXPECT_NE("alice", storedLoginId());
    EXPECT_FALSE(std::filesystem::exists(filePath(ReceivedMessageIds::kFileName)));
    EXPECT_FALSE(std::filesystem::exists(filePath(MessageRequestIds::kFileName)));
  }

  // The engine's leave went out once, speaking for alice, whose ids were no longer stored by then.
  void expectAlicesLeaveOut() const {
    const auto leaves = published_.ofType("leaveChannel");
    ASSERT_EQ(1u, leaves.size());
    EXPECT_EQ("client-alice", leaves[0].message["from"]["transportId"].asString());
    EXPECT_EQ("alice", leaves[0].message["from"]["sessionId"].asString());
    EXPECT_EQ("alice", leaves[0].message["body"]["userId"].asString());
  }

 private:
  // The broker acknowledges what alice's session published: the drain ends.
  void endTheDrain() {
    ASSERT_EQ(alicesSession_, sessions_.last());
    alicesSession_->acknowledgeHeldPublishes();
    step();
    EXPECT_EQ(nullptr, sessions_.last());
    alicesSession_ = nullptr;
  }

  void expectOneOutcome() {
    const Lines outcomes = host_.linesStartingWith("sent ");
    ASSERT_EQ(1u, outcomes.size());
    EXPECT_TRUE(outcomes[0].ends_with(kNoReceipt)) << outcomes[0];
  }

  Json::Value peerJoined(const std::string& messageId) {
    Json::Value peer = serviceRequest(
        "peerJoinedChannel", parseJsonLiteral(R"({"peerInfo": {"rtcId": "dave", "uuid": "U-1"}})"), "vexo_media");
    peer["messageId"] = messageId;
    return peer;
  }

  static std::string filePath(const char* name) { return foundFolder(cachesDirectory()) + "/" + name; }

  // The login id that the user defaults file holds; "" for none.
  static std::string storedLoginId() {
    Expected<std::string> text = readWholeFile(foundFolder(libraryDirectory()) + "/user-defaults.json");
    std::optional<Json::Value> values = text.ok() ? UserDefaults::valuesFromText(*text) : std::nullopt;
    if (!values || !values->isMember(kLoginRtcIdKey)) {
      return "";
    }
    return UserDefaults::stringOf((*values)[kLoginRtcIdKey]).value_or("");
  }

  std::shared_ptr<Call> call_;
  // Until the drain has ended.
  FakeMqttSession* alicesSession_ = nullptr;
};

TEST_P(SignOutTest, IsOverForTheHostWhenDestroyReturnsWhileTheEnginesLastMessagesDrain) {
  signOutDuringACall();
  // Before the main queue has run anything more: a host may exit now.
  expectAlicesFilesGone();
  EXPECT_EQ(1, facade_.rtcState());
  (this->*GetParam().road)();
  expectAlicesLeaveOut();
}

INSTANTIATE_TEST_SUITE_P(Roads, SignOutTest,
                         ::testing::Values(SignOutRoad{"custom_message", &SignOutTest::aCustomMessage},
                                           SignOutRoad{"another_user_signs_in", &SignOutTest::anotherUserSignsIn},
                                           SignOutRoad{"the_session_receives_more",
                                                       &SignOutTest::theDrainingSessionReceivesMore}),
                         [](const ::testing::TestParamInfo<SignOutRoad>& row) { return std::string(row.param.name); });

// In a child process: the façade on the real queues, its monitoring gateway a local one that holds its answers to
// uploads. Three records go up with a manual upload; while the gateway holds its answer one more record is stored, and
// the host signs out and exits. The answer comes once the thread that exits waits.
[[noreturn]] void signOutAndExitWhileAnUploadIsOnItsWay(const std::string& root) {
  setDataRoot(root);
  auto started = LocalGateway::start();
  if (!started.ok()) {
    std::_Exit(2);
  }
  // Never destroyed: the exit leaves it serving.
  LocalGateway* const gateway = started->release();
  DoridoRAZSettings settings;
  settings.monitoring.gatewayBaseUrl = gateway->baseUrl();
  settings.monitoring.gatewayAppKey = gateway->options().appKey;
  settings.monitoring.gatewayAppSecret = gateway->options().appSecret;
  settings.monitoring.recordsAesKey = gateway->options().aesKey;
  settings.monitoring.recordsAesIv = gateway->options().aesIv;
  DoridoRAZ::setSettings(settings);
  // Its exit handler first, so that the one of uploads, registered later, runs first.
  (void)UserDefaults::standard();
  DoridoRAZ& facade = DoridoRAZ::shareInstance();
  const auto stored = [](const std::string& mark) {
    size_t count = 0;
    for (const NMOMonitorRecord& record :
         NMOCacheManager::shareInstance()->getMonitorRecordsWithStartId_count(0, 100)) {
      count += record.content.find(mark) != std::string::npos ? 1 : 0;
    }
    return count;
  };
  const auto store = [](const std::string& text) {
    Json::Value record(Json::objectValue);
    record["n"] = text;
    (void)NMOMonitor::monitorDictionary(record);
  };
  for (int i = 0; i < 3; ++i) {
    store("on its way " + std::to_string(i));
  }
  if (!waitUntilHolds([&] { return monitorServiceCore()->isGetConfig() && stored("on its way") == 3; })) {
    std::_Exit(3);
  }
  gateway->holdUploadAnswers();
  PLXMonitor::uploadByManual();
  if (!gateway->waitForHeldUploads(1, kTestDeadline)) {
    std::_Exit(4);
  }
  // Stored while the batch is on its way: the upload's next batch would take it.
  store("after the batch");
  if (!waitUntilHolds([&] { return stored("after the batch") == 1; })) {
    std::_Exit(5);
  }
  facade.destroy();
  const auto exiting = static_cast<pid_t>(::syscall(SYS_gettid));
  std::thread([gateway, exiting] {
    (void)waitUntilHolds([exiting] { return threadIsAsleep(exiting); });
    gateway->releaseAnswers();
  }).detach();
  std::exit(0);
}

// A host that signs out and exits at once, while a monitoring upload is on its way: the exit waits for the gateway's
// answer, so the records that the gateway took are deleted and the next run does not send them again.
TEST(SignOutExitTest, AnUploadOnItsWayWhenTheHostSignsOutAndExitsIsNotSentAgain) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr char kRootVariable[] = "DORIDORAZ_SIGN_OUT_EXIT_ROOT";
  std::optional<ScopedTempDir> owned;
  const std::string root = folderSharedWithChild(kRootVariable, owned);
  EXPECT_EXIT(signOutAndExitWhileAnUploadIsOnItsWay(root), testing::ExitedWithCode(0), "");
  ASSERT_EQ(0, ::unsetenv(kRootVariable));
  // Left for the next run: the record that no batch took, never marked; none of those the gateway took.
  auto cache = NMOCacheManager::create(root + "/Documents", "DoridoRAZ");
  std::vector<std::string> left;
  for (const NMOMonitorRecord& record : cache->getMonitorRecordsWithStartId_count(0, 100)) {
    EXPECT_EQ(0, record.uploadCount) << record.content;
    left.push_back(record.content);
  }
  EXPECT_EQ(std::vector<std::string>{R"({"n":"after the batch"})"}, left);
}

}  // namespace
}  // namespace doridoraz
