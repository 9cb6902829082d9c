/*
 * Tests the bodies that the message manager hands to the signaling channel. A table of cases, each
 * one a send call with its api, identity form and expected data, runs in turn against one manager.
 * Each result is compared with an envelope rebuilt from the fixture's identity, after the
 * per-message seqId is dropped. Further tests check that the identity tracks user and network
 * changes, that the layout's localTime follows the manual clock, that the log lines are written,
 * and that concurrent senders each produce whole messages and stop every guard they start.
 */
#include <json/value.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "testing/engine/vexo_message_mgr_test_support.h"

namespace doridoraz {
namespace {

using namespace std::chrono_literals;

// Which userInfo a case expects: the fixture's full identity, or the three-field short one of
// sdpCandidate.
enum class Identity { kFull, kShort };

// One row of the body table; send is called on the shared manager and must hand out exactly one
// message.
struct BodyCase {
  const char* name;
  std::function<int32_t(VexoMessageMgr&)> send;
  const char* api;
  Identity identity;
  const char* data;  // the expected "data", without "userInfo"
  bool localTime;    // the envelope carries "localTime"
};

VexoTestSpeedResults speedTestResults() {
  VexoTestSpeedResults results;
  // The second host has -1 for each round-trip time and 100 for loss; the fourth number of each
  // item appears nowhere in the expected body.
  results.items.push_back({"192.0.2.7", "3478", "north", 10, 31, 52, 12, 20});
  results.items.push_back({"198.51.100.9", "5000", "south", 10, -1, -1, -1, 100});
  // Neither reason nor interval shows up in the expected body.
  results.reason = 0;
  results.interval = 20;
  return results;
}

const std::vector<BodyCase>& bodyCases() {
  // Built once as a function static, so the lambdas and strings outlive every test that reads
  // them.
  static const std::vector<BodyCase> cases = {
      {"status", [](VexoMessageMgr& m) { return m.sendStatus("c1", VexoMessageMgr::kStatusIceConnected); },
       "reportStatus", Identity::kFull, R"({"channelId": "c1", "userStatus": 20})", false},
      {"speed test results", [](VexoMessageMgr& m) { return m.sendPingTurnResult(speedTestResults(), "c1"); },
       "reportTestSpeed", Identity::kFull,
       R"({"channelId": "c1", "hosts": [
             {"ip": "192.0.2.7", "port": "3478", "set": "north", "avgRtt": 31, "maxRtt": 52, "minRtt": 12,
              "loss": 20},
             {"ip": "198.51.100.9", "port": "5000", "set": "south", "avgRtt": -1, "maxRtt": -1, "minRtt": -1,
              "loss": 100}]})",
       false},
      {"speed test without results",
       [](VexoMessageMgr& m) { return m.sendPingTurnResult(VexoTestSpeedResults{}, "c1"); }, "reportTestSpeed",
       Identity::kFull, R"({"channelId": "c1"})", false},
      {"offer", [](VexoMessageMgr& m) { return m.sendSdp("c1", "v=0\r\no=- 1 2 IN IP4 0.0.0.0\r\n", true); }, "sdp",
       Identity::kFull,
       R"({"channelId": "c1", "sdpInfo": {"sdp": "v=0\r\no=- 1 2 IN IP4 0.0.0.0\r\n", "type": "offer"}})", false},
      {"answer", [](VexoMessageMgr& m) { return m.sendSdp("c1", "v=0", false); }, "sdp", Identity::kFull,
       R"({"channelId": "c1", "sdpInfo": {"sdp": "v=0", "type": "answer"}})", false},
      {"candidate",
       [](VexoMessageMgr& m) { return m.sendCandidate("c1", "audio", 1, "candidate:1 1 udp 2122 192.0.2.1 5000"); },
       "candidate", Identity::kFull,
       R"({"channelId": "c1", "candidateTimeCost": 0,
           "candidateInfo": {"id": "audio", "label": 1, "candidate": "candidate:1 1 udp 2122 192.0.2.1 5000"}})",
       false},
      {"sdp with candidates",
       [](VexoMessageMgr& m) {
         // The two candidates keep their order in candidateList, and each item is written as
         // candidate, id, label.
         return m.sendSdpCandidate("c1", {"v=0", true}, {{"audio", 0, "cand a"}, {"video", 1, "cand b"}});
       },
       "sdpCandidate", Identity::kShort,
       R"({"channelId": "c1", "sdpInfo": {"sdp": "v=0", "type": "offer"},
           "candidateList": [{"candidate": "cand a", "id": "audio", "label": 0},
                             {"candidate": "cand b", "id": "video", "label": 1}]})",
       false},
      {"sdp without candidates",
       [](VexoMessageMgr& m) {
         // The empty list checks that candidateList is left out; false makes the type answer.
         return m.sendSdpCandidate("c1", {"v=1", false}, {});
       },
       "sdpCandidate", Identity::kShort, R"({"channelId": "c1", "sdpInfo": {"sdp": "v=1", "type": "answer"}})", false},
      {"media switch", [](VexoMessageMgr& m) { return m.switchMedia("c1", "bob", 2, 0); }, "switchMedia",
       Identity::kFull, R"({"channelId": "c1", "userId": "bob", "type": 2, "enable": 0})", false},
      {"layout",
       [](VexoMessageMgr& m) {
         VexoVideoLayout layout;
         layout.items = {{0, 0, 0, 320, 180, "alice"}, {320, 180, 1, 160, 90, "bob"}};
         // A background colour of 7 must still yield the text "0" in the body.
         layout.backgroundColor = 7;
         layout.frameWidth = 640;
         layout.frameHeight = 360;
         return m.sendVideoLayout("c1", layout);
       },
       "setVideoLayout", Identity::kFull,
       R"({"channelId": "c1", "videoLayoutBGColor": "0", "width": 640, "height": 360,
           "videoLayoutList": [{"x": 0, "y": 0, "z": 0, "width": 320, "height": 180, "userId": "alice"},
                               {"x": 320, "y": 180, "z": 1, "width": 160, "height": 90, "userId": "bob"}]})",
       true},
      {"empty layout",
       [](VexoMessageMgr& m) {
         // No items, so the body keeps only channelId and the identity even though width and
         // height are set.
         VexoVideoLayout layout;
         layout.frameWidth = 640;
         layout.frameHeight = 360;
         return m.sendVideoLayout("c1", layout);
       },
       "setVideoLayout", Identity::kFull, R"({"channelId": "c1"})", true},
      {"cellular number", [](VexoMessageMgr& m) { return m.sendGet4gPhoneNumberResult("reply-1"); }, "reportMsisdn",
       Identity::kFull, R"({"responseData": "reply-1"})", false},
      {"mute", [](VexoMessageMgr& m) { return m.muteLocal("c1", true, VexoMessageMgr::kMuteAudio); }, "muteLocal",
       Identity::kFull, R"({"channelId": "c1", "muteType": 1, "mute": 1})", false},
      {"unmute", [](VexoMessageMgr& m) { return m.muteLocal("c1", false, VexoMessageMgr::kMuteVideo); }, "muteLocal",
       Identity::kFull, R"({"channelId": "c1", "muteType": 2, "mute": 0})", false},
  };
  return cases;
}

TEST_F(VexoMessageMgrTest, EveryMessageBodyIsExact) {
  // A one-hour guard timeout keeps the guards started by the sdpCandidate cases from running out
  // while the table runs.
  makeManager(guardTimeout(1h));
  for (const BodyCase& c : bodyCases()) {
    SCOPED_TRACE(c.name);
    // sent() accumulates across cases, so each case is checked against the count taken just before
    // it.
    const size_t before = sent().size();
    EXPECT_EQ(0, c.send(*mgr_));
    const std::vector<SentSignalingMessage> handed = sent();
    ASSERT_EQ(before + 1, handed.size());
    const SentSignalingMessage& out = handed.back();

    Json::Value data = parse(c.data);
    if (c.identity == Identity::kFull) {
      data["userInfo"] = userInfo();
    } else {
      // The short identity is built from the fixture's config values: appkey, userId and deviceId
      // only.
      data["userInfo"]["appkey"] = "key-1";
      data["userInfo"]["userId"] = "alice";
      data["userInfo"]["deviceId"] = "dev-1";
    }
    Json::Value expected;
    expected["api"] = c.api;
    expected["data"] = data;
    expected["serviceName"] = "norvel";
    expected["sdkVersion"] = "2.0.4";
    if (c.localTime) {
      // The manual clock is never advanced here, so localTime is its start value written as
      // decimal text.
      expected["localTime"] = std::to_string(ManualClock::kDefaultStartMs);
    }
    Json::Value message = out.message;
    // seqId must be a string but differs for each message, so its type is checked and it is
    // removed before the whole-value comparison.
    EXPECT_TRUE(message["seqId"].isString());
    message.removeMember("seqId");
    EXPECT_EQ(expected, message) << message.toStyledString();

    EXPECT_EQ(c.api, out.api);
    // The cellular-number case has no channelId in its data, so the default makes the expected
    // channel id empty.
    EXPECT_EQ(data.get("channelId", "").asString(), out.channelId);
    EXPECT_EQ("", out.fansId);
  }
}

TEST_F(VexoMessageMgrTest, IdentityFollowsTheUserIdAndTheNetworkOfTheMoment) {
  makeManager();
  // The first send must carry the identity of that moment: WiFi and alice, the fixture's starting
  // values.
  mgr_->sendStatus("c1", VexoMessageMgr::kStatusJoinRefused);
  setNetworkType("4G");
  mgr_->changeUserId("alice-2");
  // This one is sent after the network and user id change, so its identity must show 4G and
  // alice-2.
  mgr_->sendStatus("c1", VexoMessageMgr::kStatusJoinRefused);

  const std::vector<SentSignalingMessage> handed = sent();
  ASSERT_EQ(2u, handed.size());
  EXPECT_EQ("WiFi", handed[0].message["data"]["userInfo"]["networkType"].asString());
  EXPECT_EQ("alice", handed[0].message["data"]["userInfo"]["userId"].asString());
  EXPECT_EQ("4G", handed[1].message["data"]["userInfo"]["networkType"].asString());
  EXPECT_EQ("alice-2", handed[1].message["data"]["userInfo"]["userId"].asString());
}

TEST_F(VexoMessageMgrTest, LayoutCarriesTheWallClockOfItsSending) {
  makeManager();
  // 2500 ms of manual time pass, so localTime must read the start value plus 2500.
  env_.fastForwardBy(2500ms);
  mgr_->sendVideoLayout("c1", VexoVideoLayout{});
  ASSERT_EQ(1u, sent().size());
  EXPECT_EQ(std::to_string(ManualClock::kDefaultStartMs + 2500), sent()[0].message["localTime"].asString());
}

TEST_F(VexoMessageMgrTest, SendsWriteTheirLogLines) {
  makeManager();
  mgr_->switchMedia("c1", "bob", 1, 1);
  mgr_->muteLocal("c2", true, VexoMessageMgr::kMuteVideo);
  VexoVideoLayout layout;
  // Three default items make the layout non-empty, which is what writes the size line.
  layout.items.resize(3);
  mgr_->sendVideoLayout("c1", layout);
  EXPECT_EQ(1u, logLineCount("WARN : [VEXO] VexoMessageMgr::setServerMediaSwitch, channelId: c1, userId: bob, "
                             "type:1, enable: 1\n"));
  EXPECT_EQ(1u, logLineCount("WARN : [VEXO] VexoMessageMgr::muteLocal, mute:1, type:2, channelId:c2\n"));
  EXPECT_EQ(1u, logLineCount("WARN : [VEXO] set video layout, size:3\n"));
}

TEST_F(VexoMessageMgrTest, SendersOnManyThreadsEachSendWholeMessages) {
  // With a one-hour timeout no guard can expire during the run and reach handler_.
  makeManager(guardTimeout(1h));
  constexpr int kThreads = 6;
  constexpr int kEach = 30;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([this, t] {
      const std::string channelId = std::to_string(t);
      for (int i = 0; i < kEach; ++i) {
        // Every iteration sends exactly one message, and i % 4 picks which; cases 2 and 3 first
        // change shared state, the user id or the guard, from many threads at once.
        switch (i % 4) {
          case 0:
            mgr_->sendSdpCandidate(channelId, {"v=0", true}, {{"audio", 0, "cand"}});
            break;
          case 1:
            mgr_->sendCandidate(channelId, "audio", i, "cand");
            break;
          case 2:
            mgr_->changeUserId("user-" + std::to_string(i));
            mgr_->sendStatus(channelId, VexoMessageMgr::kStatusIceFailed);
            break;
          default:
            mgr_->dismissTimer();
            mgr_->muteLocal(channelId, true, VexoMessageMgr::kMuteAudio);
            break;
        }
      }
    });
  }
  for (std::thread& sender : senders) {
    sender.join();
  }
  // The manager is destroyed before the counts, so the stop lines of guards still running at the
  // end are included.
  mgr_.reset();
  // Every message went out whole, and every guard that started has ended.
  const std::vector<SentSignalingMessage> handed = sent();
  // kThreads * kEach = 6 * 30 = 180 messages, one per iteration.
  EXPECT_EQ(static_cast<size_t>(kThreads * kEach), handed.size());
  const size_t guardsStarted = logLineCount("VexoMessageMgr timer thread start");
  // Guards start only in case 0: i = 0, 4, ..., 28 gives (30 + 3) / 4 = 8 per thread, so 6 * 8 =
  // 48 start lines.
  EXPECT_EQ(static_cast<size_t>(kThreads * ((kEach + 3) / 4)), guardsStarted);
  EXPECT_EQ(guardsStarted, logLineCount("VexoMessageMgr timer thread stop"));
  // No guard expiry or other event may have reached the handler during the run.
  EXPECT_TRUE(handler_.calls().empty());
}

}  // namespace
}  // namespace doridoraz
