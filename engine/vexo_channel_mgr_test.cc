// The channel manager's requests and their guards.
#include "engine/vexo_channel_mgr.h"

#include <gtest/gtest.h>
#include <json/value.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "engine/safe_json.h"
#include "engine/vexo_channel_config.h"
#include "engine/vexo_join_channel_config.h"
#include "testing/engine/engine_test_support.h"
#include "testing/engine/vexo_channel_mgr_test_support.h"
#include "testing/mock_time_pump.h"

namespace doridoraz {
namespace {

using namespace std::chrono_literals;

// The guards' time-out unless a test sets another; they wait on mock time.
constexpr auto kGuardTimeout = 15s;

// Parses text that must be a JSON object; a failed parse records a test failure naming the text,
// and the test goes on with the value as the parse left it.
Json::Value parsed(const std::string& text) {
  Json::Value value;
  EXPECT_TRUE(parseJsonObject(text, value)) << text;
  return value;
}

// The manager's identity as its messages carry it, with the network type the platform answered.
Json::Value userInfo(const std::string& networkType) { return expectedIdentity(engineTestConfig(), networkType); }

// The message as sent, its sequence id checked and taken out.
Json::Value withoutSeqId(Json::Value message) {
  // Every sent message must carry a non-empty string seqId. Its value is not compared; it is
  // removed so the rest of the message can be compared whole.
  EXPECT_TRUE(message["seqId"].isString());
  EXPECT_FALSE(message["seqId"].asString().empty());
  message.removeMember("seqId");
  return message;
}

// Builds the expected top-level message: the fixed service name and SDK version, plus the api name
// and data object. It is compared with a sent message after withoutSeqId.
Json::Value envelope(const char* api, Json::Value data) {
  Json::Value message = parsed(R"({"serviceName": "norvel", "sdkVersion": "2.0.4"})");
  message["api"] = api;
  message["data"] = std::move(data);
  return message;
}

// Raw text of a server answer to joinChannel. With the default errorCode 0, the handler sees the
// join as onJoinChannel(channelId, 0), e.g. onJoinChannel(ch-1, 0) for joinAnswer("ch-1").
std::string joinAnswer(const std::string& channelId, int errorCode = 0) {
  return R"({"api": "joinChannel", "errorCode": )" + std::to_string(errorCode) + R"(, "data": {"channelId": ")" +
         channelId + R"("}})";
}

// Raw text of a successful leaveChannel answer; its ext "e" is the third value the handler
// reports, as in onLeaveChannel(ch-1, 0, e).
std::string leaveAnswer(const std::string& channelId) {
  return R"({"api": "leaveChannel", "errorCode": 0, "data": {"channelId": ")" + channelId + R"(", "ext": "e"}})";
}

// A minimal join: the channel id and call type chat, with every other field left at its default.
VexoJoinChannelConfig joinOf(const std::string& channelId) {
  VexoJoinChannelConfig join;
  join.channelId = channelId;
  join.callType = "chat";
  return join;
}

// One row of the join-body table: set fills a default join config, and data is the expected data
// object of the joinChannel message it sends.
struct JoinBodyCase {
  const char* name;
  std::function<void(VexoJoinChannelConfig&)> set;
  const char* data;  // without userInfo, which every case shares
};

// The rows show which join fields reach the message. Width, height and fps default to 360, 640 and
// 20, and allowVideo and creator default to 0. In the second row, queryUser, videoLayoutBGColor,
// rtmpUrl and bitrate are set but absent from the expected data. In the third row, outerBizId
// appears without broadcaster, while rtmpUrl and bitrate do not.
const JoinBodyCase kJoinBodyCases[] = {
    {"broadcast with layout",
     [](VexoJoinChannelConfig& join) {
       join.channelId = "ch-full";
       join.callType = "conference";
       join.allowVideo = 1;
       join.outerBizId = "biz-9";
       join.broadcaster = true;
       join.width = 368;
       join.height = 640;
       join.fps = 15;
       join.bitrate = 800;
       join.rtmpUrl = "rtmp://push.example/live/1";
       // Each layout item is given as x, y, z, width, height, uid, in the order the expected
       // videoLayoutList shows them.
       join.layoutItems = {{0, 0, 1, 180, 320, "alice"}, {180, 0, 2, 180, 320, "bob"}};
       join.videoLayoutBGColor = 255;
       join.creator = 1;
       join.queryUser = 1;
     },
     R"({"channelId": "ch-full", "videoLayoutBGColor": 255,
         "videoLayoutList": [{"x": 0, "y": 0, "z": 1, "width": 180, "height": 320, "uid": "alice"},
                             {"x": 180, "y": 0, "z": 2, "width": 180, "height": 320, "uid": "bob"}],
         "channelConfig": {"width": 368, "height": 640, "fps": 15, "callType": "conference", "allowVideo": 1,
                           "creator": 1, "queryUser": 1, "outerBizId": "biz-9",
                           "rtmpUrl": "rtmp://push.example/live/1", "bitrate": 800}})"},
    {"broadcaster without business id",
     [](VexoJoinChannelConfig& join) {
       join.channelId = "ch-bare";
       join.callType = "chat";
       join.broadcaster = true;
       join.rtmpUrl = "rtmp://push.example/live/2";
       join.bitrate = 500;
       join.queryUser = 2;
       join.videoLayoutBGColor = 7;
     },
     R"({"channelId": "ch-bare",
         "channelConfig": {"width": 360, "height": 640, "fps": 20, "callType": "chat", "allowVideo": 0,
                           "creator": 0}})"},
    {"business id without broadcaster",
     [](VexoJoinChannelConfig& join) {
       join.channelId = "ch-biz";
       join.callType = "live";
       join.outerBizId = "biz-9";
       join.rtmpUrl = "rtmp://push.example/live/3";
       join.bitrate = 500;
     },
     R"({"channelId": "ch-biz",
         "channelConfig": {"width": 360, "height": 640, "fps": 20, "callType": "live", "allowVideo": 0,
                           "creator": 0, "outerBizId": "biz-9"}})"},
    {"empty channel id sent as it is", [](VexoJoinChannelConfig& join) { join.callType = "chat"; },
     R"({"channelId": "",
         "channelConfig": {"width": 360, "height": 640, "fps": 20, "callType": "chat", "allowVideo": 0,
                           "creator": 0}})"},
};

// One manager serves every row, so the sent count is taken before each join; each join must add
// exactly one message.
TEST_F(VexoChannelMgrTest, SendsJoinChannelWithTheJoinConfiguration) {
  makeManager();
  Json::Value joinUserInfo = userInfo("WIFI");
  // Only the join's userInfo carries the local address and ipv6 "0"; the leave and query tests
  // expect plain userInfo.
  joinUserInfo["intranetIp"] = kLocalAddress;
  joinUserInfo["ipv6"] = "0";
  for (const JoinBodyCase& c : kJoinBodyCases) {
    SCOPED_TRACE(c.name);
    VexoJoinChannelConfig join;
    c.set(join);
    const size_t before = sent().size();
    ASSERT_EQ(0, mgr_->joinChannel(join));
    ASSERT_EQ(before + 1, sent().size());
    Json::Value data = parsed(c.data);
    data["userInfo"] = joinUserInfo;
    EXPECT_EQ(envelope("joinChannel", data), withoutSeqId(sent().back()));
    // sentApis records each message as api|channelId, for example joinChannel|ch-full for the
    // first row.
    EXPECT_EQ("joinChannel|" + join.channelId, sentApis().back());
  }
}

TEST_F(VexoChannelMgrTest, SendsLeaveAndUserListQueryWithoutTheJoinOnlyKeys) {
  makeManager();
  setNetworkType("4G");
  ASSERT_EQ(0, mgr_->leaveChannel("ch-1", "bye \"now\""));
  // The network type is asked anew for every message.
  setNetworkType("5G");
  ASSERT_EQ(0, mgr_->getChannelUserList("ch-2"));

  ASSERT_EQ(2u, sent().size());
  Json::Value leave(Json::objectValue);
  leave["userInfo"] = userInfo("4G");
  leave["channelId"] = "ch-1";
  // The ext text goes out as given, embedded quotes included; JSON escaping keeps it one string
  // value.
  leave["ext"] = "bye \"now\"";
  EXPECT_EQ(envelope("leaveChannel", leave), withoutSeqId(sent()[0]));
  Json::Value query(Json::objectValue);
  query["userInfo"] = userInfo("5G");
  query["channelId"] = "ch-2";
  query["queryType"] = 1;
  EXPECT_EQ(envelope("queryChannelUserList", query), withoutSeqId(sent()[1]));
  EXPECT_EQ((std::vector<std::string>{"leaveChannel|ch-1", "queryChannelUserList|ch-2"}), sentApis());
}

TEST_F(VexoChannelMgrTest, MessagesCarryTheChangedUserId) {
  makeManager();
  // The changed id must appear as userId in the userInfo of the next message sent.
  mgr_->changeUserId("alice-2");
  ASSERT_EQ(0, mgr_->getChannelUserList("ch-1"));
  ASSERT_EQ(1u, sent().size());
  EXPECT_EQ("alice-2", sent()[0]["data"]["userInfo"]["userId"].asString());
}

TEST_F(VexoChannelMgrTest, ReportsAnUnansweredJoinAsATimeoutOnce) {
  // A 3 s join guard lets the test step up to its deadline in mock time; the leave guard keeps the
  // shared default.
  makeManager({.joinTimeout = 3s, .leaveTimeout = kGuardTimeout});
  ASSERT_EQ(0, mgr_->joinChannel(joinOf("ch-1")));
  // 1 ms short of the deadline, mock time stops and real time runs 20 ms. A guard that fired early
  // would have had time to reach the handler.
  env_.fastForwardBy(2'999ms);
  runFor(env_, 20ms);
  EXPECT_EQ(std::vector<std::string>{}, handler_.calls());
  // The last millisecond reaches the deadline. The report comes from the guard's own thread, so
  // the test waits for it rather than checking at once.
  env_.fastForwardBy(1ms);
  ASSERT_TRUE(handler_.waitForCalls(1));
  mgr_.reset();  // Joins every guard thread: no call can come later.

  const auto joins = handler_.joins();
  ASSERT_EQ(1u, joins.size());
  // A join time-out is reported as channel id "timeout" with result -1 and a config holding only
  // the error text.
  EXPECT_EQ("timeout", joins[0].channelId);
  EXPECT_EQ(-1, joins[0].result);
  VexoChannelConfig expected;
  expected.errorMsg = "joinChannel timeout";
  EXPECT_EQ(expected, joins[0].config);
  EXPECT_TRUE(logged("VexoChannelMgr::TimerJoinChannel thread start"));
  EXPECT_TRUE(logged("VexoChannelMgr::TimerJoinChannel thread stop"));
}

TEST_F(VexoChannelMgrTest, ReportsAnUnansweredLeaveAsATimeoutOnce) {
  makeManager({.joinTimeout = kGuardTimeout, .leaveTimeout = 4s});
  ASSERT_EQ(0, mgr_->leaveChannel("ch-1", "bye"));
  env_.fastForwardBy(3'999ms);
  runFor(env_, 20ms);
  EXPECT_EQ(std::vector<std::string>{}, handler_.calls());
  env_.fastForwardBy(1ms);
  ASSERT_TRUE(handler_.waitForCalls(1));
  mgr_.reset();
  // A leave time-out shows as channel "timeout", result -1 and an empty ext.
  EXPECT_EQ(std::vector<std::string>{"onLeaveChannel(timeout, -1, )"}, handler_.calls());
  EXPECT_TRUE(logged("VexoChannelMgr::TimerLeaveChannel thread stop"));
}

// A guard thread that has ended after its report leaves nothing to join, even when the manager is never deleted
// because the process exits first; the thread sanitizer reports a thread left so.
TEST_F(VexoChannelMgrTest, EndedGuardLeavesNoThreadBehindWhenTheProcessExits) {
  // The threadsafe style runs the death-test body in a freshly started copy of the test binary, so
  // the thread count the child sees is its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child notes its thread count before the join, then waits for the report and for that count
  // to return. Exit code 2 marks either wait failing. std::exit(0) runs no fixture teardown, so
  // the manager is never deleted.
  EXPECT_EXIT(
      {
        makeManager({.joinTimeout = 3s, .leaveTimeout = kGuardTimeout});
        const size_t threads = processThreadCount();
        (void)mgr_->joinChannel(joinOf("ch-1"));
        env_.fastForwardBy(3s);
        if (!handler_.waitForCalls(1) || !waitForProcessThreadCount(threads)) {
          ::_exit(2);
        }
        // The exit destroys no fixture.
        testing::Mock::AllowLeak(&events_);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(VexoChannelMgrTest, SecondJoinEndsTheFirstGuardSilentlyAndTellsTheRemoteLog) {
  makeManager();
  ASSERT_EQ(0, mgr_->joinChannel(joinOf("ch-1")));
  // 10 s into the first guard's 15 s, the second join replaces a guard that is still running.
  env_.fastForwardBy(10s);
  ASSERT_EQ(0, mgr_->joinChannel(joinOf("ch-2")));
  // The one remote log entry a replaced guard causes: an event name and reason followed by
  // identity fields from the test configuration.
  const std::vector<std::vector<std::string>> abnormal = {
      {"join channel abnormal", "joinChannel second time too quickly", "VEXO", "alice", "dev-1"}};
  EXPECT_EQ(abnormal, remoteLogs());

  // The first join's deadline passes silently; only the second join's guard, counted from the second join, is
  // left to time out.
  env_.fastForwardBy(kGuardTimeout - 1ms);
  runFor(env_, 20ms);
  EXPECT_EQ(std::vector<std::string>{}, handler_.calls());
  env_.fastForwardBy(1ms);
  ASSERT_TRUE(handler_.waitForCalls(1));
  // A join after that time-out finds no running guard: nothing more for the remote log.
  ASSERT_EQ(0, mgr_->joinChannel(joinOf("ch-3")));
  EXPECT_EQ(abnormal, remoteLogs());
  // The third join's guard runs out too, giving the second time-out call.
  env_.fastForwardBy(kGuardTimeout);
  ASSERT_TRUE(handler_.waitForCalls(2));
  mgr_.reset();
  EXPECT_EQ((std::vector<std::string>{"onJoinChannel(timeout, -1)", "onJoinChannel(timeout, -1)"}), handler_.calls());
}

TEST_F(VexoChannelMgrTest, AnswersEndTheirGuardsAtOnceWithoutATimeout) {
  makeManager();
  ASSERT_EQ(0, mgr_->joinChannel(joinOf("ch-1")));
  // An answer ends its guard at once: the stop is logged before any mock time passes.
  deliver(joinAnswer("ch-1"));
  EXPECT_TRUE(logged("VexoChannelMgr::TimerJoinChannel thread stop"));
  ASSERT_EQ(0, mgr_->leaveChannel("ch-1", "bye"));
  deliver(leaveAnswer("ch-1"));
  EXPECT_TRUE(logged("VexoChannelMgr::TimerLeaveChannel thread stop"));
  // The answered guards' deadlines pass without a call.
  env_.fastForwardBy(kGuardTimeout);
  runFor(env_, 20ms);
  mgr_.reset();
  EXPECT_EQ((std::vector<std::string>{"onJoinChannel(ch-1, 0)", "onLeaveChannel(ch-1, 0, e)"}), handler_.calls());
}

TEST_F(VexoChannelMgrTest, LeaveEndsThePendingJoinAndRefusesItsLateAnswer) {
  makeManager();
  ASSERT_EQ(0, mgr_->joinChannel(joinOf("ch-1")));
  ASSERT_EQ(0, mgr_->leaveChannel("ch-1", ""));
  // The join guard has ended without its time-out call.
  EXPECT_TRUE(logged("VexoChannelMgr::TimerJoinChannel thread stop"));

  // After the leave no channel is expected, so the join answer is refused with kRefusedMessage and
  // the log shows an empty expected id.
  EXPECT_EQ(VexoChannelMgr::kRefusedMessage, mgr_->receiveMessage(parsedMessage(joinAnswer("ch-1"))));
  EXPECT_TRUE(logged("VexoChannelMgr::onReceiveMessage receive error channelId ch-1, expect channelId \n"));
  // Through the normal delivery path the refused answer reaches no handler either.
  deliver(joinAnswer("ch-1"));
  EXPECT_EQ(std::vector<std::string>{}, handler_.calls());
}

TEST_F(VexoChannelMgrTest, LeavingAnotherChannelKeepsTheJoinAnswerAccepted) {
  makeManager();
  ASSERT_EQ(0, mgr_->joinChannel(joinOf("ch-1")));
  // Leaving ch-0 rather than the channel being joined leaves the ch-1 join expected.
  ASSERT_EQ(0, mgr_->leaveChannel("ch-0", ""));
  EXPECT_EQ(0, mgr_->receiveMessage(parsedMessage(joinAnswer("ch-1"))));
  EXPECT_EQ(std::vector<std::string>{"onJoinChannel(ch-1, 0)"}, handler_.calls());
}

// Mock time never advances here, so a destructor that waited for a guard's deadline would hang.
// Finishing in under 10 s of real time shows it ended the guard at once.
TEST_F(VexoChannelMgrTest, DestroyingTheManagerEndsWaitingGuardsAtOnceWithoutACall) {
  for (const bool join : {true, false}) {
    SCOPED_TRACE(join ? "join" : "leave");
    makeManager();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(0, join ? mgr_->joinChannel(joinOf("ch-1")) : mgr_->leaveChannel("ch-1", ""));
    mgr_.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  }
  // The manager has left the signaling channel: this reaches nobody.
  deliver(joinAnswer("ch-1"));
  EXPECT_EQ(std::vector<std::string>{}, handler_.calls());
  EXPECT_TRUE(logged("VexoChannelMgr::~VexoChannelMgr"));
}

TEST_F(VexoChannelMgrTest, TimeoutCallMayRequestAgainWithoutDeadlock) {
  makeManager();
  // Starting at 1 means an unchanged value shows the request was never made from the time-out
  // call.
  std::atomic<int> leaveResult{1};
  std::atomic<int> joinResult{1};
  std::promise<void> requestedAgain;
  // The guard thread uses the manager through its own pointer: it must not read mgr_ while this thread resets it.
  VexoChannelMgr* const mgr = mgr_.get();
  handler_.onJoin = [&, mgr](const std::string& channelId) {
    if (channelId == "timeout") {
      // From the guard's own thread: the leave ends this guard without waiting for itself; a new join cannot
      // replace the guard thread that runs it.
      leaveResult = mgr->leaveChannel("ch-1", "gave up");
      joinResult = mgr->joinChannel(joinOf("ch-2"));
      requestedAgain.set_value();
    }
  };
  ASSERT_EQ(0, mgr_->joinChannel(joinOf("ch-1")));
  env_.fastForwardBy(kGuardTimeout);
  // This waits in real time, because the requests run on the guard thread, not on the test thread.
  ASSERT_EQ(std::future_status::ready, requestedAgain.get_future().wait_for(20s));
  // The leave made from the time-out call is guarded from then on.
  env_.fastForwardBy(kGuardTimeout);
  ASSERT_TRUE(handler_.waitForCalls(2));
  mgr_.reset();
  EXPECT_EQ(0, leaveResult.load());
  // The join made inside the time-out call returns kGuardNotStarted and sends nothing; sentApis
  // holds only the first join and the leave.
  EXPECT_EQ(VexoChannelMgr::kGuardNotStarted, joinResult.load());
  EXPECT_EQ((std::vector<std::string>{"onJoinChannel(timeout, -1)", "onLeaveChannel(timeout, -1, )"}),
            handler_.calls());
  EXPECT_EQ((std::vector<std::string>{"joinChannel|ch-1", "leaveChannel|ch-1"}), sentApis());
}

TEST_F(VexoChannelMgrTest, RequestsAndAnswersFromSeveralThreadsNeitherCrashNorHang) {
  // 1 ms guards make nearly every request's guard run out during the loop, racing the answers.
  makeManager({.joinTimeout = 1ms, .leaveTimeout = 1ms});
  constexpr int kRounds = 200;
  std::thread answers([this] {
    for (int i = 0; i < kRounds; ++i) {
      // Answers cycle through ch-0 to ch-2, so many arrive for a channel that is not pending at
      // that moment.
      deliver(joinAnswer("ch-" + std::to_string(i % 3)));
      deliver(leaveAnswer("ch-" + std::to_string(i % 3)));
    }
  });
  // Each request's guard runs out while answers, stops and the next requests come.
  for (int i = 0; i < kRounds; ++i) {
    EXPECT_EQ(0, mgr_->joinChannel(joinOf("ch-" + std::to_string(i % 3))));
    env_.fastForwardBy(1ms);
    // The leave targets the next channel id, which always differs from the channel just joined.
    EXPECT_EQ(0, mgr_->leaveChannel("ch-" + std::to_string((i + 1) % 3), ""));
    env_.fastForwardBy(1ms);
  }
  answers.join();
  mgr_.reset();
  // The races leave no exact call list to expect, so each reported join must be either a time-out
  // or a success.
  for (const auto& join : handler_.joins()) {
    EXPECT_TRUE(join.channelId == "timeout" || join.result == 0) << join.channelId;
  }
}

}  // namespace
}  // namespace doridoraz
