// The engine's call operations and the relays of call and channel events to the event handler.

#include <gtest/gtest.h>
#include <json/value.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "testing/engine/vexo_native_engine_impl_test_support.h"

namespace doridoraz {
namespace {

using std::chrono::milliseconds;

// An outgoing call that stays unanswered until the test says otherwise.
ScriptedEngineService::CallProgress unanswered() {
  // Neither ringing nor an answer is scripted, so calling_ stays set until the test cancels,
  // pushes an answer or lets the timeout run.
  ScriptedEngineService::CallProgress progress;
  progress.ringing = false;
  progress.answered.reset();
  return progress;
}

// Each notice gets its own channel, ch- plus the call id, from caller carol with ext hello; the
// other fields keep their defaults unless a test sets them.
ScriptedEngineService::CalledNotice incomingCall(const std::string& callId) {
  ScriptedEngineService::CalledNotice notice;
  notice.channelId = "ch-" + callId;
  notice.callId = callId;
  notice.callerUserId = "carol";
  notice.ext = "hello";
  return notice;
}

// While the engine's own call is unanswered, an incoming call is answered by the engine with
// result 3 and ext busy; only after the cancel does the next one reach the handler.
TEST_F(VexoNativeEngineImplTest, IncomingCallDuringOwnCallIsAnsweredBusyByTheEngine) {
  service_.setCallProgress(unanswered());
  makeEngine();
  const std::string channelId = engine_->createChannel("biz-1");
  ASSERT_EQ(0, engine_->call(channelId, "bob", ""));
  ASSERT_TRUE(events_.waitForLines("onCall("));

  service_.pushCalled(incomingCall("k2"));
  ASSERT_TRUE(service_.waitForReceived("answer", 1));
  const Json::Value busy = service_.received("answer").front()["data"];
  EXPECT_EQ("k2", busy["callId"].asString());
  EXPECT_EQ("ch-k2", busy["channelId"].asString());
  EXPECT_EQ(3, busy["callResult"].asInt());
  EXPECT_EQ("busy", busy["ext"].asString());
  // Waiting for idle first makes the zero count mean the busy call was never relayed, not that it
  // is still on its way.
  ASSERT_TRUE(service_.waitUntilIdle());
  EXPECT_EQ(0u, events_.count("onCalled("));

  // Once the own call is cancelled, the next call reaches the handler.
  ASSERT_EQ(0, engine_->cancelCall(channelId, "bob", ""));
  service_.pushCalled(incomingCall("k3"));
  ASSERT_TRUE(events_.waitForLines("onCalled("));
  // Fields in order: channel, call id, caller, video flag as 0 or 1, role and exten.
  EXPECT_EQ((std::vector<std::string>{"onCalled(ch-k3,k3,carol,0,2,hello)"}), events_.linesStartingWith("onCalled("));
  // Still one answer, the busy reply to k2; k3 was not answered by the engine.
  EXPECT_EQ(1u, service_.received("answer").size());
}

// Both ways out of the own call end the busy state. Each case builds a new engine, with a 60 s
// timeout that does not fire during the answered case and 50 ms for the timed-out one.
TEST_F(VexoNativeEngineImplTest, OwnCallEndsBeingBusyWhenAnsweredOrTimedOut) {
  struct Case {
    const char* name;
    bool answeredByPeer;
  };
  for (const Case& c : {Case{"answered", true}, Case{"timed out", false}}) {
    SCOPED_TRACE(c.name);
    service_.setCallProgress(unanswered());
    VexoNativeEngineOptions options = fastOptions();
    options.callMgr.callTimeout = milliseconds(c.answeredByPeer ? 60'000 : 50);
    // Lets the previous case's traffic settle before the engine it was meant for is destroyed.
    service_.waitUntilIdle();
    engine_.reset();
    makeEngine(options);
    ASSERT_EQ(0, engine_->call("ch-own", "bob", ""));
    if (c.answeredByPeer) {
      service_.pushAnswered("ch-own", "k1", "bob", 2);
      ASSERT_TRUE(events_.waitForLines("onAnswered(ch-own"));
    } else {
      ASSERT_TRUE(events_.waitForLines("onCallTimeout(ch-own,bob)"));
    }
    // events_ keeps its lines across cases, so the wait is for one more onCalled than before.
    const size_t calledBefore = events_.count("onCalled(");
    service_.pushCalled(incomingCall(c.answeredByPeer ? "k4" : "k5"));
    ASSERT_TRUE(events_.waitForLines("onCalled(", calledBefore + 1));
  }
  // No busy answer in either case, because both incoming calls were relayed.
  EXPECT_TRUE(service_.received("answer").empty());
}

// The guard thread factory throws, so call fails with -3. Since call clears calling_ on failure,
// k6 reaches the handler unanswered.
TEST_F(VexoNativeEngineImplTest, CallThatCannotStartLeavesTheEngineFreeForIncomingCalls) {
  VexoNativeEngineOptions options = fastOptions();
  options.callMgr.startGuardThread = [](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  makeEngine(options);
  EXPECT_EQ(-3, engine_->call("ch-own", "bob", ""));
  service_.pushCalled(incomingCall("k6"));
  ASSERT_TRUE(events_.waitForLines("onCalled("));
  EXPECT_TRUE(service_.received("answer").empty());
}

// Kicks are gated by kickAllowed_: none before any acceptance, and one after each acceptance of 1,
// ours or the peer's. A dropped kick still returns 0.
TEST_F(VexoNativeEngineImplTest, KickIsSentOnceAfterEachAcceptedAnswer) {
  makeEngine();
  EXPECT_EQ(0, engine_->kick("ch-1", "bob", ""));
  ASSERT_TRUE(service_.waitUntilIdle());
  EXPECT_TRUE(service_.received("kick").empty());

  // Our own acceptance allows one kick.
  ASSERT_EQ(0, engine_->answer("ch-1", "k1", "bob", 1, ""));
  // This kick is sent and uses up the grant, and the next one returns 0 but sends nothing, so the
  // service sees the ext out.
  EXPECT_EQ(0, engine_->kick("ch-1", "bob", "out"));
  EXPECT_EQ(0, engine_->kick("ch-1", "bob", "again"));
  ASSERT_TRUE(service_.waitForReceived("kick", 1));
  EXPECT_EQ(1u, service_.received("kick").size());

  // A refused answer allows none; the peer's acceptance allows one more.
  ASSERT_EQ(0, engine_->answer("ch-1", "k2", "bob", 2, ""));
  // A refusal (2) grants nothing and the earlier grant is already spent, so this kick is dropped.
  EXPECT_EQ(0, engine_->kick("ch-1", "bob", ""));
  service_.pushAnswered("ch-1", "k3", "bob", 1);
  ASSERT_TRUE(events_.waitForLines("onAnswered("));
  EXPECT_EQ(0, engine_->kick("ch-1", "bob", ""));
  EXPECT_EQ(0, engine_->kick("ch-1", "bob", ""));
  ASSERT_TRUE(service_.waitForReceived("kick", 2));
  ASSERT_TRUE(service_.waitUntilIdle());
  EXPECT_EQ(2u, service_.received("kick").size());
  EXPECT_EQ("out", service_.received("kick").front()["data"]["ext"].asString());
  EXPECT_EQ(2u, events_.count("onKick(ch-1,bob,0,"));
}

// Failed replies from the service become onError, with event 13 for the kick and 15 for the
// cancel, and the success events are not raised.
TEST_F(VexoNativeEngineImplTest, FailedKickAndCancelAreErrors13And15) {
  service_.setReply("kick", ScriptedEngineService::Reply::failing(7, "not in channel"));
  service_.setReply("cancelCall", ScriptedEngineService::Reply::failing(8, "already answered"));
  service_.setCallProgress(unanswered());
  makeEngine();
  // The answer grants the kick, and the unanswered call below gives the cancel a call in flight.
  ASSERT_EQ(0, engine_->answer("ch-1", "k1", "bob", 1, ""));
  ASSERT_EQ(0, engine_->kick("ch-1", "bob", ""));
  ASSERT_EQ(0, engine_->call("ch-2", "dave", ""));
  ASSERT_EQ(0, engine_->cancelCall("ch-2", "dave", ""));
  ASSERT_TRUE(events_.waitForLines("onError(", 2));
  EXPECT_EQ((std::vector<std::string>{"onError(13,7,not in channel,ch-1)", "onError(15,8,already answered,ch-2)"}),
            events_.linesStartingWith("onError("));
  EXPECT_EQ(0u, events_.count("onKick("));
  EXPECT_EQ(0u, events_.count("onCancelCall("));
}

// The call request carries the channel's settings: biz-1 from createChannel, and video 1 and kind
// chat from the chat profile. With default progress, the handler hears onCall, onRinging and
// onAnswered in that order.
TEST_F(VexoNativeEngineImplTest, OutgoingCallHearsItsAnswerRingingAndAnswered) {
  makeEngine();
  const std::string channelId = engine_->createChannel("biz-1");
  ASSERT_EQ(0, engine_->setChannelProfile(VexoChannelProfile::kChat, true, true));
  ASSERT_EQ(0, engine_->joinChannel(channelId));
  ASSERT_EQ(0, engine_->call(channelId, "bob", "ext-1"));
  ASSERT_TRUE(events_.waitForLines("onAnswered("));

  const Json::Value call = service_.received("call").front()["data"];
  EXPECT_EQ(1, call["channelConfig"]["allowVideo"].asInt());
  EXPECT_EQ("chat", call["channelConfig"]["callType"].asString());
  EXPECT_EQ("biz-1", call["channelConfig"]["outerBizId"].asString());
  EXPECT_EQ((std::vector<std::string>{"onCall(" + channelId + ",call-1,bob,0,,)",
                                      "onRinging(" + channelId + ",call-1,bob,bob-device,)",
                                      "onAnswered(" + channelId + ",call-1,bob,1,2,)"}),
            events_.lines());
}

// Built without makeEngine, so the engine is not initialised: every call operation returns -10,
// while joinChannel and leaveChannel return -1.
TEST_F(VexoNativeEngineImplTest, CallOperationsNeedAnInitialisedEngine) {
  engine_ = std::make_unique<VexoNativeEngineImpl>(fastOptions());
  VexoCallDevicesInfo devices;
  EXPECT_EQ(-10, engine_->call("c", "bob", ""));
  EXPECT_EQ(-10, engine_->callDevices(devices));
  EXPECT_EQ(-10, engine_->callPstn("c", "100", "200", "bob", ""));
  EXPECT_EQ(-10, engine_->answer("c", "k", "bob", 1, ""));
  EXPECT_EQ(-10, engine_->kick("c", "bob", ""));
  EXPECT_EQ(-10, engine_->cancelCall("c", "bob", ""));
  EXPECT_EQ(-10, engine_->cancelCallDevices(devices));
  EXPECT_EQ(-10, engine_->cancelCallPstn("c", "100", "200", "bob", ""));
  EXPECT_EQ(-10, engine_->invite("c", "bob", ""));
  EXPECT_EQ(-10, engine_->getChannelUserList("c"));
  EXPECT_EQ(-1, engine_->joinChannel("c"));
  EXPECT_EQ(-1, engine_->leaveChannel(""));
}

// Before any channel is joined, peer events are dropped, even one with an empty channel id; after
// the join they arrive, with left statuses 3 and 7 mapped to reasons 0 and 1.
TEST_F(VexoNativeEngineImplTest, PeerEventsReachTheHandlerOnlyWhileInAChannel) {
  makeEngine();
  service_.pushPeerLeftChannel("ch-x", "bob", 3);
  service_.pushPeerJoinedChannel("", "bob");
  ASSERT_TRUE(service_.waitUntilIdle());
  EXPECT_TRUE(events_.lines().empty());

  const std::string channelId = engine_->createChannel("biz-1");
  ASSERT_EQ(0, engine_->joinChannel(channelId));
  service_.pushPeerJoinedChannel(channelId, "bob");
  service_.pushPeerLeftChannel(channelId, "bob", 3);
  service_.pushPeerLeftChannel(channelId, "carol", 7);
  ASSERT_TRUE(events_.waitForLines("onUserLeftChannel(", 2));
  EXPECT_EQ((std::vector<std::string>{"onUserJoinedChannel(" + channelId + ",bob)",
                                      "onUserLeftChannel(" + channelId + ",bob,0,)",
                                      "onUserLeftChannel(" + channelId + ",carol,1,)"}),
            events_.lines());
}

// A call naming service other is dropped before the handler, yet both the failure log and the API
// record with both service names are written.
TEST_F(VexoNativeEngineImplTest, CallForAnotherServiceIsDroppedButRecorded) {
  makeEngine();
  ScriptedEngineService::CalledNotice notice = incomingCall("k7");
  notice.serviceName = "other";
  service_.pushCalled(notice);
  ASSERT_TRUE(service_.waitUntilIdle());
  EXPECT_TRUE(events_.lines().empty());
  EXPECT_TRUE(logged("VexoNativeEngineImpl::onCalled serviceName fail"));
  const std::vector<std::string> records = apiRecords();
  EXPECT_NE(std::find(records.begin(), records.end(),
                      "VexoNativeEngineImpl onCalled callID:k7, serviceName:other, LocalserviceName:norvel"),
            records.end());
}

// The incoming call's kind (video on, live, biz-9) becomes the channel's and is sent with the
// later joinChannel.
TEST_F(VexoNativeEngineImplTest, IncomingCallSetsTheChannelsCallKind) {
  makeEngine();
  ScriptedEngineService::CalledNotice notice = incomingCall("k8");
  notice.allowVideo = true;
  notice.callType = "live";
  notice.outerBizId = "biz-9";
  service_.pushCalled(notice);
  ASSERT_TRUE(events_.waitForLines("onCalled("));
  EXPECT_EQ("onCalled(ch-k8,k8,carol,1,2,hello)", events_.lines().front());

  ASSERT_EQ(0, engine_->joinChannel("ch-k8"));
  ASSERT_TRUE(service_.waitForReceived("joinChannel", 1));
  const Json::Value config = service_.received("joinChannel").front()["data"]["channelConfig"];
  EXPECT_EQ(1, config["allowVideo"].asInt());
  EXPECT_EQ("live", config["callType"].asString());
  EXPECT_EQ("biz-9", config["outerBizId"].asString());
}

// An rtmpError for the current channel brings onRestart; after leaveChannel, a restart message for
// the same channel brings none, so the count stays at 1.
TEST_F(VexoNativeEngineImplTest, RestartIsToldOnlyForTheCurrentChannel) {
  const std::string channelId = joinAndConnect();
  Json::Value restart(Json::objectValue);
  restart["api"] = "rtmpError";
  restart["data"]["channelId"] = channelId;
  service_.pushMessage(restart);
  ASSERT_TRUE(events_.waitForLines("onRestart()"));

  // After the leave the channel is no longer current, though its messages still pass the media manager.
  ASSERT_EQ(0, engine_->leaveChannel(""));
  restart["api"] = "restart";
  service_.pushMessage(restart);
  ASSERT_TRUE(service_.waitUntilIdle());
  EXPECT_EQ(1u, events_.count("onRestart()"));
}

// The bitrates are sent as strings. The first update (300 below 900) is applied; the second has
// min 900 equal to max 900, is refused with a log line, and leaves the first update's values in
// place.
TEST_F(VexoNativeEngineImplTest, ConfigUpdateSetsBitratesOnlyWhenMinimumIsBelowMaximum) {
  joinAndConnect();
  Json::Value update(Json::objectValue);
  update["api"] = "updateConfig";
  update["data"]["dynamicConfig"]["minBitrate"] = "300";
  update["data"]["dynamicConfig"]["maxBitrate"] = "900";
  update["data"]["dynamicConfig"]["startBitrate"] = "500";
  service_.pushMessage(update);
  Json::Value refused = update;
  refused["data"]["dynamicConfig"]["minBitrate"] = "900";
  service_.pushMessage(refused);
  ASSERT_TRUE(service_.waitUntilIdle());

  const StandinMediaEngine::State media = this->media()->state();
  EXPECT_EQ(500, media.startBitrate);
  EXPECT_EQ(300, media.minBitrate);
  EXPECT_EQ(900, media.maxBitrate);
  EXPECT_TRUE(logged("VexoNativeEngineImpl::onConfigUpdate error, min >= max"));
}

// The list is requested without joining; the event line lists the user ids in the order the server
// gave them.
TEST_F(VexoNativeEngineImplTest, ChannelUserListComesFromTheServer) {
  service_.setChannelUsers(
      {{"key-1", "bob", "d-bob", "WIFI", "iOS", "16"}, {"key-1", "carol", "d-c", "4G", "iOS", "17"}});
  makeEngine();
  ASSERT_EQ(0, engine_->getChannelUserList("ch-1"));
  ASSERT_TRUE(events_.waitForLines("onChannelUserList("));
  EXPECT_EQ((std::vector<std::string>{"onChannelUserList(bob,carol)"}), events_.lines());
}

// The conference profile sets the kind the devices call takes, written back into devices. While
// that call is in flight an incoming call is answered busy with 3, and after cancelCallDevices the
// next one is relayed.
TEST_F(VexoNativeEngineImplTest, DevicesCallTakesTheChannelsKindAndCountsAsOwnCall) {
  service_.setCallProgress(unanswered());
  makeEngine();
  ASSERT_EQ(0, engine_->setChannelProfile(VexoChannelProfile::kConference, false, true));
  VexoCallDevicesInfo devices;
  devices.channelId = "ch-dev";
  devices.devices = {{"pad-1", "key-1"}};
  ASSERT_EQ(0, engine_->callDevices(devices));
  EXPECT_EQ("conference", devices.callType);
  service_.pushCalled(incomingCall("k9"));
  ASSERT_TRUE(service_.waitForReceived("answer", 1));
  EXPECT_EQ(3, service_.received("answer").front()["data"]["callResult"].asInt());

  ASSERT_EQ(0, engine_->cancelCallDevices(devices));
  service_.pushCalled(incomingCall("k10"));
  ASSERT_TRUE(events_.waitForLines("onCalled("));
}

}  // namespace
}  // namespace doridoraz
