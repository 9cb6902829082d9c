// The engine's channel road: join, the join answer, the peer connection, SDP and candidates both ways, ICE states,
// the connection records, the relay speed tests and the leave, against the scripted service.

#include <gtest/gtest.h>
#include <json/value.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "engine/safe_json.h"
#include "platform/clock.h"
#include "platform/digest.h"
#include "platform/hex.h"
#include "testing/engine/vexo_native_engine_impl_test_support.h"

namespace doridoraz {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

// Drives the engine's channel path end to end through the VexoNativeEngineImplTest fixture: a
// scripted service that records every message sent and replies per API, a test media engine whose
// ICE state the tests set, a mock clock moved by env_.fastForwardBy, and the recorded QE records
// and handler lines. Each test joins, lets answers, time-outs or ICE changes arrive, then compares
// handler lines, reported statuses, connection steps and sent messages. apis reduces sent messages
// to their API names in order, and turnSpeed parses the JSON that a relay speed record holds.
std::vector<std::string> apis(const std::vector<Json::Value>& messages) {
  std::vector<std::string> names;
  for (const Json::Value& message : messages) {
    // The order of the messages is kept, so a test can compare the whole sequence sent.
    names.push_back(jsonMemberText(message, "api"));
  }
  return names;
}

// The fields of a "ts" record's styled result.
Json::Value turnSpeed(const VexoQeRecord& record) {
  Json::Value parsed;
  // EXPECT rather than ASSERT: a record that does not parse fails the test, but the caller still
  // gets a value, and its fields read as empty.
  EXPECT_TRUE(parseJsonObject(record.at("turnSpeed"), parsed));
  return parsed;
}

TEST_F(VexoNativeEngineImplTest, DrivesAWholeChannelFromJoinToLeave) {
  VexoNativeEngineOptions options = fastOptions();
  options.leaveAnswerWait = std::chrono::minutes(5);  // only the answer can end it within the test
  const std::string channelId = joinAndConnect(options);

  // Join, the local offer with its candidates, then ICE connected.
  ASSERT_TRUE(service_.waitForReceived("reportStatus", 1));
  std::vector<std::string> sent = apis(service_.received());
  // Exactly one sdpCandidate, so the local offer and its candidates go out in one message, and a
  // single status report follows the connection.
  EXPECT_EQ((std::vector<std::string>{"joinChannel", "sdpCandidate", "reportStatus"}), sent);
  const Json::Value offer = service_.received("sdpCandidate").front()["data"];
  EXPECT_EQ(channelId, offer["channelId"].asString());
  EXPECT_EQ("offer", offer["sdpInfo"]["type"].asString());
  EXPECT_EQ(1u, offer["candidateList"].size());
  // Status 20 is the one reported on ICE connected; the other tests show 21 on ICE failed, 22 on
  // disconnected, 10 on local SDP failure and 2 on a refused join.
  EXPECT_EQ((std::vector<int>{20}), reportedStatuses());
  EXPECT_EQ((std::vector<std::string>{"onJoinChannelSuccess(" + channelId + ")"}), events_.lines());
  const StandinMediaEngine::State media = this->media()->state();
  EXPECT_TRUE(media.peerConnection);
  EXPECT_EQ(VEXO_ICE_CONNECTION_STATE::kConnected, media.iceState);

  // One record per connection step, then the total, all of this user and channel.
  ASSERT_TRUE(waitForRecords("ice", 5));
  // Steps 1 to 4 are recorded in order, then 0 for the total; step 1 comes from onJoinChannel once
  // the join is accepted.
  EXPECT_EQ((std::vector<std::string>{"1", "2", "3", "4", "0"}), iceSteps());
  for (const VexoQeRecord& record : records("ice")) {
    EXPECT_EQ("alice", record.at("pid"));
    EXPECT_EQ(channelId, record.at("cid"));
  }
  // The relay test after the join: the relay's host on the echo port, recorded with the joined channel.
  ASSERT_TRUE(waitForRecords("ts", 1));
  const VexoQeRecord ts = records("ts").front();
  EXPECT_EQ(channelId, ts.at("channelId"));
  EXPECT_EQ("127.0.0.1", turnSpeed(ts)["ip"].asString());
  EXPECT_EQ("3578", turnSpeed(ts)["port"].asString());
  // Reason 1 is the relay test that acceptJoin starts after the join; the failure test below looks
  // for reason 2.
  EXPECT_EQ(1, turnSpeed(ts)["reason"].asInt());
  // The relay password went to the media engine, never into a log line.
  EXPECT_FALSE(logged("relay-secret"));

  const auto leaveStart = steady_clock::now();
  EXPECT_EQ(0, engine_->leaveChannel("bye"));
  // With a five-minute wait, returning before the deadline shows that the answer, not the
  // time-out, ended the wait.
  EXPECT_LT(steady_clock::now() - leaveStart, kEngineTestDeadline);
  ASSERT_EQ(1u, service_.received("leaveChannel").size());
  EXPECT_EQ("bye", service_.received("leaveChannel").front()["data"]["ext"].asString());
  ASSERT_TRUE(events_.waitForLines("onLeaveChannel("));
  EXPECT_EQ("onLeaveChannel(" + channelId + ",bye)", events_.lines().back());
  // Leaving closed the peer connection of the test media engine.
  EXPECT_FALSE(this->media()->state().peerConnection);
  // No channel is current any more, so the second leave returns kWrongChannelState without sending
  // anything.
  EXPECT_EQ(-11, engine_->leaveChannel("again"));
}

TEST_F(VexoNativeEngineImplTest, LeaveWithoutAnswerEndsAfterTheLeaveWaitAndTheGuardReportsLater) {
  VexoNativeEngineOptions options = fastOptions();
  // The leave's own wait is short and measured on the steady clock, while the manager's guard runs
  // on mock time and fires only when the test moves it.
  options.leaveAnswerWait = milliseconds(150);
  options.channelMgr.leaveTimeout = milliseconds(400);
  const std::string channelId = joinAndConnect(options);
  service_.setReply("leaveChannel", ScriptedEngineService::Reply::none());

  const auto leaveStart = steady_clock::now();
  EXPECT_EQ(0, engine_->leaveChannel(""));
  EXPECT_GE(steady_clock::now() - leaveStart, milliseconds(150));
  // The wait ran out without an answer, so the handler has heard no leave yet.
  EXPECT_EQ(0u, events_.count("onLeaveChannel("));
  // The channel manager's own guard, on mock time, tells of the missing answer.
  env_.fastForwardBy(milliseconds(400));
  ASSERT_TRUE(events_.waitForLines("onError("));
  // Error 9 is kLeaveFailed; the manager's time-out id stays as the text, and the last field is
  // the left channel from leftChannelId_.
  EXPECT_EQ((std::vector<std::string>{"onError(9,-1,timeout," + channelId + ")"}),
            events_.linesStartingWith("onError("));
}

// The leave's wait for the service's answer holds back no other operation: while the answer is still out, the
// microphone is muted and the next channel joined and connected; the answer, when it comes, ends the wait.
TEST_F(VexoNativeEngineImplTest, TheWaitForALeaveAnswerHoldsBackNoOtherOperation) {
  VexoNativeEngineOptions options = fastOptions();
  options.leaveAnswerWait = std::chrono::minutes(5);  // only the answer ends it within the test
  const std::string left = joinAndConnect(options);
  service_.setReply("leaveChannel", ScriptedEngineService::Reply::none());
  // Run on its own thread, because the leave blocks in its wait until the answer is pushed below.
  auto leaving = std::async(std::launch::async, [&] { return engine_->leaveChannel("bye"); });
  ASSERT_TRUE(service_.waitForReceived("leaveChannel", 1));
  // A millisecond on the mock clock changes the hash seed, so the next id differs from the one
  // left.
  env_.fastForwardBy(milliseconds(1));
  const std::string next = engine_->createChannel("biz-2");
  ASSERT_NE(left, next);

  // Both calls take the operation lock; they would hang here if the leave still held it while
  // waiting.
  auto others = std::async(std::launch::async,
                           [&] { return engine_->muteLocalAudioStream(true) == 0 && engine_->joinChannel(next) == 0; });
  const bool othersReturned = others.wait_for(kEngineTestDeadline) == std::future_status::ready;
  EXPECT_TRUE(othersReturned) << "an operation waited for the leave answer";
  // The leave is still waiting, so the calls above did not get through by its wait ending.
  EXPECT_EQ(std::future_status::timeout, leaving.wait_for(milliseconds(0)));
  if (othersReturned) {
    EXPECT_TRUE(others.get());
    EXPECT_TRUE(events_.waitForLines("onJoinChannelSuccess(", 2));
  }

  // Built by hand and pushed as a received message, so that it arrives on the thread that delivers
  // messages, which the leave's wait does not block.
  Json::Value answer(Json::objectValue);
  answer["api"] = "leaveChannel";
  answer["errorCode"] = 0;
  answer["errorMsg"] = "";
  answer["data"]["channelId"] = left;
  answer["data"]["ext"] = "bye";
  service_.pushMessage(answer);
  ASSERT_EQ(std::future_status::ready, leaving.wait_for(kEngineTestDeadline));
  EXPECT_EQ(0, leaving.get());
  ASSERT_TRUE(events_.waitForLines("onLeaveChannel("));
  // Only one leave event, naming the channel left, even though another channel is now joined.
  EXPECT_EQ((std::vector<std::string>{"onLeaveChannel(" + left + ",bye)"}),
            events_.linesStartingWith("onLeaveChannel("));
}

TEST_F(VexoNativeEngineImplTest, LeaveTimeOutDuringTheNextCallNamesTheChannelLeft) {
  VexoNativeEngineOptions options = fastOptions();
  options.leaveAnswerWait = milliseconds(50);
  options.channelMgr.leaveTimeout = milliseconds(400);
  const std::string left = joinAndConnect(options);
  service_.setReply("leaveChannel", ScriptedEngineService::Reply::none());
  // Returns after the 50 ms wait with the answer still out; the manager's 400 ms guard keeps
  // running.
  EXPECT_EQ(0, engine_->leaveChannel(""));
  // The next call joins its own channel before the unanswered leave's guard runs out.
  env_.fastForwardBy(milliseconds(1));
  const std::string next = engine_->createChannel("biz-2");
  ASSERT_NE(left, next);
  ASSERT_EQ(0, engine_->joinChannel(next));
  ASSERT_TRUE(events_.waitForLines("onJoinChannelSuccess(", 2));

  // The guard fires while the next call's channel is current.
  env_.fastForwardBy(milliseconds(400));
  ASSERT_TRUE(events_.waitForLines("onError("));
  // The text stays the guard's; the channel is the one left, not the one now joined.
  EXPECT_EQ((std::vector<std::string>{"onError(9,-1,timeout," + left + ")"}), events_.linesStartingWith("onError("));
}

TEST_F(VexoNativeEngineImplTest, LateLeaveAnswerStillReachesTheHandler) {
  VexoNativeEngineOptions options = fastOptions();
  options.leaveAnswerWait = milliseconds(50);
  const std::string channelId = joinAndConnect(options);
  // The answer comes long after the 50 ms wait, so the leave returns first and the event follows.
  service_.setReply("leaveChannel", ScriptedEngineService::Reply::after(milliseconds(1'000)));

  EXPECT_EQ(0, engine_->leaveChannel("late"));
  EXPECT_EQ(0u, events_.count("onLeaveChannel("));
  ASSERT_TRUE(events_.waitForLines("onLeaveChannel("));
  EXPECT_EQ((std::vector<std::string>{"onLeaveChannel(" + channelId + ",late)"}),
            events_.linesStartingWith("onLeaveChannel("));
}

TEST_F(VexoNativeEngineImplTest, LeaveAnswerWithErrorIsError9) {
  const std::string channelId = joinAndConnect();
  service_.setReply("leaveChannel", ScriptedEngineService::Reply::failing(41, "not in channel"));
  EXPECT_EQ(0, engine_->leaveChannel(""));
  ASSERT_TRUE(events_.waitForLines("onError("));
  // An error answer names its channel itself, so the same id appears as both text and channel; no
  // onLeaveChannel follows an error.
  EXPECT_EQ((std::vector<std::string>{"onError(9,41," + channelId + "," + channelId + ")"}),
            events_.linesStartingWith("onError("));
  EXPECT_EQ(0u, events_.count("onLeaveChannel("));
}

// One scripted answer to the join and what the handler, the status reports and the peer connection
// must show for it.
struct JoinAnswerCase {
  const char* name;
  ScriptedEngineService::Reply reply;
  // The handler's lines up to the join's outcome.
  std::vector<std::string> expected;
  // The statuses expected in reportStatus messages, in order.
  std::vector<int> statuses;
  // Whether the answer leads to a peer connection and to connection-step records.
  bool connects;
  // Where no answer comes: the join guard's time-out, which mock time passes once the join is out. Otherwise the
  // default guard, which mock time never reaches.
  std::optional<milliseconds> unansweredJoinTimeout;
};

// Lets gtest print a case by its name instead of by its bytes.
void PrintTo(const JoinAnswerCase& c, std::ostream* out) { *out << c.name; }

class VexoNativeEngineImplJoinAnswerTest : public VexoNativeEngineImplTest,
                                           public testing::WithParamInterface<JoinAnswerCase> {};

TEST_P(VexoNativeEngineImplJoinAnswerTest, GivesTheJoinsOutcome) {
  const JoinAnswerCase& c = GetParam();
  service_.setReply("joinChannel", c.reply);
  VexoNativeEngineOptions options = fastOptions();
  if (c.unansweredJoinTimeout) {
    options.channelMgr.joinTimeout = *c.unansweredJoinTimeout;
  }
  makeEngine(options);
  ASSERT_EQ(0, engine_->initMediaEngine());
  const std::string channelId = engine_->createChannel("biz-1");
  // joinChannel returns 0 once the join is handed to the manager; the outcome comes later through
  // the handler.
  ASSERT_EQ(0, engine_->joinChannel(channelId));
  if (c.unansweredJoinTimeout) {
    // Once the join is out, its guard waits on mock time.
    ASSERT_TRUE(service_.waitForReceived("joinChannel", 1));
    env_.fastForwardBy(*c.unansweredJoinTimeout);
  }

  std::vector<std::string> expected;
  for (const std::string& line : c.expected) {
    // The channel id is only known after createChannel, so the placeholder is filled in here.
    expected.push_back(line == "success" ? "onJoinChannelSuccess(" + channelId + ")" : line);
  }
  // Waits for as many handler lines as the case expects before comparing them, since the outcome
  // arrives on another thread.
  ASSERT_TRUE(events_.waitFor([&](const auto& seen) { return seen.lines.size() >= expected.size(); }));
  // Every case, the refused ones included, reports a status.
  ASSERT_TRUE(service_.waitForReceived("reportStatus", 1));
  EXPECT_EQ(c.connects, media()->state().peerConnection);
  // No step is recorded on a refused join, because step 1 is written only after onJoinChannel
  // accepts it.
  EXPECT_EQ(c.connects, !iceSteps().empty());
  EXPECT_EQ(expected, events_.lines());
  EXPECT_EQ(c.statuses, reportedStatuses());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, VexoNativeEngineImplJoinAnswerTest,
    testing::Values(JoinAnswerCase{"Warning2000Proceeds",
                                   ScriptedEngineService::Reply::failing(2000, "relay list is short"),
                                   {"onWarning(2,2000,relay list is short)", "success"},
                                   {20},
                                   true,
                                   std::nullopt},
                    JoinAnswerCase{"ErrorCodeRefusesTheJoin",
                                   ScriptedEngineService::Reply::failing(5, "channel is full"),
                                   {"onError(4,5,channel is full)"},
                                   {2},
                                   false,
                                   std::nullopt},
                    JoinAnswerCase{"NoAnswerTimesOut",
                                   ScriptedEngineService::Reply::none(),
                                   {"onError(4,-1,joinChannel timeout)"},
                                   {2},
                                   false,
                                   milliseconds(100)}),
    [](const testing::TestParamInfo<JoinAnswerCase>& tested) { return std::string(tested.param.name); });

TEST_F(VexoNativeEngineImplTest, IceConnectedDisconnectedConnectedReportsTwoSuccessesAndOneTotal) {
  const std::string channelId = joinAndConnect();
  ASSERT_TRUE(waitForRecords("ice", 5));

  // A disconnect is told as an interruption with status 22, and connecting again is told as
  // success with status 20.
  media()->simulateIceState(VEXO_ICE_CONNECTION_STATE::kDisconnected);
  ASSERT_TRUE(events_.waitForLines("onConnectionInterrupted()"));
  media()->simulateIceState(VEXO_ICE_CONNECTION_STATE::kConnected);
  ASSERT_TRUE(events_.waitForLines("onJoinChannelSuccess(", 2));
  ASSERT_TRUE(service_.waitForReceived("reportStatus", 3));

  const std::string success = "onJoinChannelSuccess(" + channelId + ")";
  EXPECT_EQ((std::vector<std::string>{success, "onConnectionInterrupted()", success}), events_.lines());
  EXPECT_EQ((std::vector<int>{20, 22, 20}), reportedStatuses());
  // The connection steps stay as they were after the first connection: reconnecting adds no
  // further records.
  EXPECT_EQ((std::vector<std::string>{"1", "2", "3", "4", "0"}), iceSteps());
}

TEST_F(VexoNativeEngineImplTest, IceFailedThenConnectedReportsTheLossOnly) {
  // No remote answer: ICE moves only when the test says so.
  service_.setReply("sdpCandidate", ScriptedEngineService::Reply::none());
  makeEngine();
  ASSERT_EQ(0, engine_->initMediaEngine());
  ASSERT_EQ(0, engine_->joinChannel(engine_->createChannel("biz-1")));
  ASSERT_TRUE(service_.waitForReceived("sdpCandidate", 1));

  // A failure is told as a loss with status 21; connecting afterwards adds no success.
  media()->simulateIceState(VEXO_ICE_CONNECTION_STATE::kFailed);
  ASSERT_TRUE(events_.waitForLines("onConnectionLost()"));
  media()->simulateIceState(VEXO_ICE_CONNECTION_STATE::kConnected);
  passMediaThread();

  EXPECT_EQ(0u, events_.count("onJoinChannelSuccess("));
  EXPECT_EQ(1u, events_.count("onConnectionLost()"));
  EXPECT_EQ((std::vector<int>{21}), reportedStatuses());
  // Only the join step and the local SDP step were recorded before the failure.
  EXPECT_EQ((std::vector<std::string>{"1", "2"}), iceSteps());
  // The failure starts a relay test of its own.
  ASSERT_TRUE(waitForRecords("ts", 2));
  std::vector<int> reasons;
  for (const VexoQeRecord& record : records("ts")) {
    reasons.push_back(turnSpeed(record)["reason"].asInt());
  }
  // Reason 2 marks the relay test that the ICE failure starts.
  EXPECT_NE(std::find(reasons.begin(), reasons.end(), 2), reasons.end());
}

TEST_F(VexoNativeEngineImplTest, LocalSdpFailureReportsStatus10AndError5) {
  control_->setFailLocalSdp(true);
  makeEngine();
  ASSERT_EQ(0, engine_->initMediaEngine());
  ASSERT_EQ(0, engine_->joinChannel(engine_->createChannel("biz-1")));
  ASSERT_TRUE(events_.waitForLines("onError("));
  // A local SDP failure is error 5 with status 10, and no offer goes to the service.
  EXPECT_EQ((std::vector<std::string>{"onError(5,-1,Generate local sdp & candidate timeout)"}), events_.lines());
  ASSERT_TRUE(service_.waitForReceived("reportStatus", 1));
  EXPECT_EQ((std::vector<int>{10}), reportedStatuses());
  EXPECT_TRUE(service_.received("sdpCandidate").empty());
}

TEST_F(VexoNativeEngineImplTest, PeerConnectionRefusedStopsTheJoin) {
  control_->setFailCreatePeerConnection(true);
  makeEngine();
  ASSERT_EQ(0, engine_->initMediaEngine());
  ASSERT_EQ(0, engine_->queryUserInChannel(true));
  // The user query is switched on so that the test also shows no user list is told when the peer
  // connection fails.
  ASSERT_EQ(0, engine_->joinChannel(engine_->createChannel("biz-1")));
  ASSERT_TRUE(events_.waitForLines("onError("));
  EXPECT_EQ((std::vector<std::string>{"onError(12,-1,Creat PeerConnection Failed)"}), events_.lines());
  EXPECT_TRUE(service_.received("sdpCandidate").empty());
  // Step 1 comes before startPeerConnection, so it is the only step recorded.
  EXPECT_EQ((std::vector<std::string>{"1"}), iceSteps());
}

TEST_F(VexoNativeEngineImplTest, NoRemoteSdpInTimeIsError6) {
  service_.setReply("sdpCandidate", ScriptedEngineService::Reply::none());
  VexoNativeEngineOptions options = fastOptions();
  // With no remote answer, the SDP guard gives error 6 after 100 ms.
  options.messageMgr.sdpGuardTimeout = milliseconds(100);
  makeEngine(options);
  ASSERT_EQ(0, engine_->initMediaEngine());
  ASSERT_EQ(0, engine_->joinChannel(engine_->createChannel("biz-1")));
  ASSERT_TRUE(events_.waitForLines("onError("));
  EXPECT_EQ((std::vector<std::string>{"onError(6,-1,Receive SDP & candidate timeout)"}), events_.lines());
}

TEST_F(VexoNativeEngineImplTest, RemoteSdpAndCandidatesInSeparateMessagesConnect) {
  // The remote SDP and its candidates come in two messages and still connect with the same steps.
  service_.setRemoteSdpStyle(ScriptedEngineService::SdpStyle::kSdpThenCandidates);
  const std::string channelId = joinAndConnect();
  ASSERT_TRUE(waitForRecords("ice", 5));
  EXPECT_EQ((std::vector<std::string>{"1", "2", "3", "4", "0"}), iceSteps());
  EXPECT_EQ((std::vector<std::string>{"onJoinChannelSuccess(" + channelId + ")"}), events_.lines());
}

TEST_F(VexoNativeEngineImplTest, JoinWhileInAChannelIsRefused) {
  makeEngine();
  const std::string first = engine_->createChannel("biz-1");
  ASSERT_EQ(0, engine_->joinChannel(first));
  // A second join while a channel is current returns -11, sends nothing, and error 3 names the
  // first channel.
  EXPECT_EQ(-11, engine_->joinChannel("another"));
  EXPECT_EQ((std::vector<std::string>{"onError(3,-1,joinChannel fail, should leaveChannel " + first + " first)"}),
            events_.lines());
  ASSERT_TRUE(service_.waitForReceived("joinChannel", 1));
  EXPECT_EQ(1u, service_.received("joinChannel").size());
}

TEST_F(VexoNativeEngineImplTest, EmptyChannelIdIsRefused) {
  makeEngine();
  EXPECT_EQ(-11, engine_->joinChannel(""));
  // The empty id takes the same path; nothing is current, so the text shows an empty channel
  // between two spaces.
  EXPECT_EQ((std::vector<std::string>{"onError(3,-1,joinChannel fail, should leaveChannel  first)"}), events_.lines());
}

TEST_F(VexoNativeEngineImplTest, ChannelIdIsTheLowerHexMd5OfIdentityAndMilliseconds) {
  makeEngine();
  const int64_t now = processClock().nowMs();
  const std::string first = engine_->createChannel("biz-1");
  // The fixture's device id, app key and service name, followed by the clock's milliseconds, with
  // no separators, hashed and written in lower-case hex.
  EXPECT_EQ(hexLower(*md5("dev-1key-1norvel" + std::to_string(now))), first);
  env_.fastForwardBy(milliseconds(1));
  const std::string second = engine_->createChannel("biz-2");
  EXPECT_NE(first, second);
  // MD5 gives 16 bytes, hence 32 hex digits.
  EXPECT_EQ(32u, second.size());

  // A channel of this engine's own is joined as its creator, another one not.
  ASSERT_EQ(0, engine_->joinChannel(second));
  ASSERT_EQ(0, engine_->leaveChannel(""));
  ASSERT_EQ(0, engine_->joinChannel("foreign"));
  ASSERT_TRUE(service_.waitForReceived("joinChannel", 2));
  const std::vector<Json::Value> joins = service_.received("joinChannel");
  EXPECT_EQ(1, joins[0]["data"]["channelConfig"]["creator"].asInt());
  // The business id given to createChannel goes out with the join as outerBizId.
  EXPECT_EQ("biz-2", joins[0]["data"]["channelConfig"]["outerBizId"].asString());
  // A channel not made by this engine goes out with creator 0.
  EXPECT_EQ(0, joins[1]["data"]["channelConfig"]["creator"].asInt());
}

// One id is made per call: the engine keeps the latest ones, not every id of a long run.
TEST_F(VexoNativeEngineImplTest, OnlyTheLatestChannelsItMadeAreJoinedAsTheirCreator) {
  makeEngine();
  std::vector<std::string> made;
  // Seventeen ids, one mock millisecond apart, so each seed and each id differs.
  for (int i = 0; i < 17; ++i) {
    made.push_back(engine_->createChannel("biz"));
    env_.fastForwardBy(milliseconds(1));
  }
  // The newest id, the second made and the first made, each joined and left in turn.
  for (const std::string& channelId : {made.back(), made[1], made.front()}) {
    ASSERT_EQ(0, engine_->joinChannel(channelId));
    ASSERT_EQ(0, engine_->leaveChannel(""));
  }
  ASSERT_TRUE(service_.waitForReceived("joinChannel", 3));
  const std::vector<Json::Value> joins = service_.received("joinChannel");
  EXPECT_EQ(1, joins[0]["data"]["channelConfig"]["creator"].asInt());
  EXPECT_EQ(1, joins[1]["data"]["channelConfig"]["creator"].asInt());
  // The second id made still counts while the first does not, so with seventeen made the engine
  // remembers the latest sixteen.
  EXPECT_EQ(0, joins[2]["data"]["channelConfig"]["creator"].asInt());
}

TEST_F(VexoNativeEngineImplTest, JoinElapsedAndStepCostsFollowTheClock) {
  service_.setReply("sdpCandidate", ScriptedEngineService::Reply::none());
  makeEngine();
  ASSERT_EQ(0, engine_->initMediaEngine());
  ASSERT_EQ(0, engine_->joinChannel(engine_->createChannel("biz-1")));
  ASSERT_TRUE(waitForRecords("ice", 2));
  // The mock clock moves 250 ms between the local SDP step and the connection.
  env_.fastForwardBy(milliseconds(250));
  media()->simulateIceState(VEXO_ICE_CONNECTION_STATE::kConnected);
  ASSERT_TRUE(events_.waitForLines("onJoinChannelSuccess("));
  ASSERT_TRUE(waitForRecords("ice", 4));

  EXPECT_EQ((std::vector<int>{250}), events_.seen().joinElapsedMs);
  const std::vector<VexoQeRecord> steps = records("ice");
  EXPECT_EQ("4", steps[2].at("val"));
  // Step 4's cost is counted from step 2, because no remote answer came and no step 3 was
  // recorded.
  EXPECT_EQ("250", steps[2].at("cost"));  // since the local SDP, the step before
  EXPECT_EQ("0", steps[3].at("val"));
  // The total is counted from the join; no mock time passed between the join and the local SDP, so
  // it also reads 250.
  EXPECT_EQ("250", steps[3].at("cost"));  // since the join
}

TEST_F(VexoNativeEngineImplTest, UsersAlreadyInTheChannelAreToldWhenAsked) {
  ScriptedEngineService::JoinAnswer answer;
  answer.userList = {"bob", "carol"};
  service_.setJoinAnswer(answer);
  makeEngine();
  ASSERT_EQ(0, engine_->initMediaEngine());
  ASSERT_EQ(0, engine_->queryUserInChannel(true));
  ASSERT_EQ(0, engine_->joinChannel(engine_->createChannel("biz-1")));
  ASSERT_TRUE(events_.waitForLines("onUserInChannel()"));
  // The answer's user list reaches the handler only because the user query was switched on before
  // the join.
  EXPECT_EQ((std::vector<std::vector<std::string>>{{"bob", "carol"}}), events_.seen().usersInChannel);
  // The query goes out with the join as queryUser 1.
  EXPECT_EQ(1, service_.received("joinChannel").front()["data"]["channelConfig"]["queryUser"].asInt());
}

TEST_F(VexoNativeEngineImplTest, EmptySpeedTestResultIsNeverReadAsAnItem) {
  const std::string channelId = joinAndConnect();
  ASSERT_TRUE(waitForRecords("ts", 1));

  // An empty result of the engine's own test: nothing to record, nothing to tell the server.
  VexoTestSpeedResults empty;
  empty.reason = static_cast<int32_t>(VEXO_PINGTEST_TURN_REASON::kAfterJoin);
  // An empty result of the engine's own relay test adds no record and sends no report.
  engine_->onPingResult(empty);
  EXPECT_EQ(1u, records("ts").size());
  EXPECT_TRUE(service_.received("reportTestSpeed").empty());

  // The server's test of a host that cannot be tried: the worker reports no item, and the server hears so.
  Json::Value request(Json::objectValue);
  request["api"] = "testSpeed";
  request["data"]["channelId"] = channelId;
  Json::Value host(Json::objectValue);
  host["ip"] = "127.0.0.1";
  // A port that is not a number leaves the worker with no item to report.
  host["port"] = "not-a-port";
  host["set"] = "EDGE";
  host["packetsCount"] = 3;
  request["data"]["hosts"].append(host);
  service_.pushMessage(request);
  ASSERT_TRUE(service_.waitForReceived("reportTestSpeed", 1));
  const Json::Value report = service_.received("reportTestSpeed").front()["data"];
  EXPECT_EQ(channelId, report["channelId"].asString());
  // The report still names the channel, but without a hosts member, rather than with an empty item
  // read as a result.
  EXPECT_FALSE(report.isMember("hosts"));
  EXPECT_EQ(1u, records("ts").size());
}

TEST_F(VexoNativeEngineImplTest, StatisticsDurationCountsFromThisCallsMedia) {
  // The engine's monotonic clock starts a day in: a duration taken from it would read 86400 s.
  makeEngine();
  engine_->onRtcStats(VexoStats{}, VexoStatistics{});
  ASSERT_EQ(1u, events_.seen().stats.size());
  // Before any call there is no media time, so the duration reads 0.
  EXPECT_EQ(0, events_.seen().stats.back().duration);

  // The first call: counted from its ICE connection, then from its first remote frame.
  ASSERT_EQ(0, engine_->initMediaEngine());
  ASSERT_EQ(0, engine_->joinChannel(engine_->createChannel("biz-1")));
  ASSERT_TRUE(events_.waitForLines("onJoinChannelSuccess("));
  env_.fastForwardBy(milliseconds(5'000));
  engine_->onRtcStats(VexoStats{}, VexoStatistics{});
  // Counted from ICE connected: 5,000 ms of mock time reads as 5 s.
  EXPECT_EQ(5, events_.seen().stats.back().duration);
  engine_->onFirstRemoteVideoFrame(360, 640, "bob");
  env_.fastForwardBy(milliseconds(2'000));
  engine_->onRtcStats(VexoStats{}, VexoStatistics{});
  // Once a remote frame has come, the duration counts from that frame instead: 2 s.
  EXPECT_EQ(2, events_.seen().stats.back().duration);
  ASSERT_EQ(0, engine_->leaveChannel(""));

  // The next call starts at 0 again, whatever the earlier one saw.
  env_.fastForwardBy(milliseconds(60'000));
  ASSERT_EQ(0, engine_->joinChannel(engine_->createChannel("biz-2")));
  engine_->onRtcStats(VexoStats{}, VexoStatistics{});
  // joinChannel reset the earlier call's media times, so a new call reads 0 even a minute later.
  EXPECT_EQ(0, events_.seen().stats.back().duration);
}

}  // namespace
}  // namespace doridoraz
