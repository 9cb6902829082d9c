#include "calls/Call.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "calls/NorvelDeviceManager.h"
#include "platform/audio_output.h"
#include "platform/audio_session.h"
#include "platform/user_defaults.h"
#include "signaling/RTCTool.h"
#include "testing/calls/call_test_support.h"
#include "testing/sound_bytes.h"

namespace doridoraz {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

class CallStateTest : public CallTest {
 protected:
  std::vector<StoredRecord> recordsOf(const std::string& action) {
    std::vector<StoredRecord> found;
    for (StoredRecord& record : records()) {
      if (record.action == action) {
        found.push_back(std::move(record));
      }
    }
    return found;
  }
  // "<current>/<last>" of each record, in order.
  std::vector<std::string> stateNames() {
    std::vector<std::string> names;
    for (const StoredRecord& record : records()) {
      names.push_back(record.u["currentState"].asString() + "/" + record.u["lastState"].asString());
    }
    return names;
  }
};

TEST_F(CallStateTest, OutgoingCallStepsFileTheirRecordsAndTellTheHostOnTheMainQueue) {
  setUpKit();
  auto call = outgoingCall(kCallTypeInternet, {"bob"});
  for (CallState state : {kCallStateConnecting, kCallStateRouting, kCallStateRinging, kCallStateActive}) {
    moveTo(*call, state);
    env_.runUntilIdle();
  }
  EXPECT_EQ((Strings{"onCallConnected", "onPlayModeChanged 2", "onCallRinging", "onCallAnswered"}),
            callDelegate_.events());
  EXPECT_EQ(
      (Strings{"sdk.voip2voip.connecting", "sdk.voip2voip.routing", "sdk.voip2voip.ringing", "sdk.voip2voip.active"}),
      actions());
  EXPECT_EQ((Strings{"CONNECTING/NEW", "ROUTING/CONNECTING", "RINGING/ROUTING", "ACTIVE/RINGING"}), stateNames());
  for (const StoredRecord& record : records()) {
    EXPECT_EQ("bob", record.u["remoteRtcId"].asString());
    EXPECT_EQ(*call->sid(), record.u["uuid"].asString());
    EXPECT_EQ(RTCTool::shareInstance().callSessionId(), record.u["sessionId"].asString());
    EXPECT_EQ(1, record.apiLevel.asInt());
    EXPECT_TRUE(record.security.isNull());
  }
  // Connected: the set-up watchdog is cancelled and a voice call takes the earpiece.
  EXPECT_EQ(Strings{"cancelSturnTimer"}, host_->services());
  EXPECT_EQ(2, NorvelDeviceManager::shareInstance()->sessionMode());
  EXPECT_EQ(2, call->callPlayMode());
}

TEST_F(CallStateTest, IncomingCallAlertsWithItsRingToneAndFilesNoRoutingRecord) {
  callDelegate_.setTone(makeWavBytes(8000, 1, 8000));
  Participant caller = telephone("+8613800000000", "10086");
  auto call = incomingCall(caller);
  env_.runUntilIdle();
  EXPECT_EQ((Strings{"onReceivingAudioCall", "ringtoneWithCallee"}), callDelegate_.events());
  EXPECT_EQ(1u, audioOutput()->playingSoundCount());
  // An incoming call rings on the loudspeaker by default.
  EXPECT_EQ(kAudioCategoryPlayAndRecord, AudioSession::shared().category());
  EXPECT_EQ(13u, AudioSession::shared().categoryOptions());

  moveTo(*call, kCallStateConnecting);
  moveTo(*call, kCallStateRouting);
  moveTo(*call, kCallStateActive);
  env_.runUntilIdle();
  EXPECT_EQ(0u, audioOutput()->playingSoundCount());
  EXPECT_EQ((Strings{"sdk.pstn2voip.alerting", "sdk.pstn2voip.connecting", "sdk.pstn2voip.active"}), actions());
  EXPECT_EQ((Strings{"ALERTING/NEW", "CONNECTING/ALERTING", "ACTIVE/CONNECTING"}), stateNames());
  // A call from a telephone carries the caller's numbers, encrypted.
  for (const StoredRecord& record : records()) {
    EXPECT_EQ("+8613800000000", record.security["calleePhoneNumber"].asString());
    EXPECT_EQ("10086", record.security["calleeShowNumber"].asString());
  }
}

TEST_F(CallStateTest, UnansweredIncomingCallIsRefusedAndEndsAfterNinetySeconds) {
  setUpKit();
  callDelegate_.setTone(makeWavBytes(8000, 1, 8000));
  auto call = incomingCall(user("carol"));
  env_.runUntilIdle();
  env_.fastForwardBy(90s - 1ms);
  EXPECT_TRUE(callDelegate_.eventsStartingWith("onCallStopped").empty());
  EXPECT_TRUE(engineCalls("answer(").empty());

  env_.fastForwardBy(1ms);
  env_.runUntilIdle();
  ASSERT_EQ(1u, engineCalls("answer(").size());
  EXPECT_EQ(0u, engineCalls("answer(")[0].rfind("answer(chan-in,call-in,carol,2,", 0));
  EXPECT_EQ(Strings{"onCallStopped 2000103 振铃超时"}, callDelegate_.eventsStartingWith("onCallStopped"));
  EXPECT_EQ(0u, audioOutput()->playingSoundCount());
  const std::vector<StoredRecord> stored = records();
  ASSERT_EQ(3u, stored.size());
  EXPECT_EQ("sdk.voip2voip.stop", stored[1].action);
  EXPECT_EQ(2000106, stored[1].u["resultCode"].asInt64());
  EXPECT_EQ("拒接电话！", stored[1].u["resultMsg"].asString());
  EXPECT_TRUE(stored[1].u["isStopBySelf"].asBool());
  EXPECT_EQ("sdk.voip2voip.destroy", stored[2].action);
  EXPECT_EQ(2000103, stored[2].u["resultCode"].asInt64());
  EXPECT_EQ("DESTORY", stored[2].u["currentState"].asString());
  EXPECT_EQ("ALERTING", stored[2].u["lastState"].asString());
}

TEST_F(CallStateTest, WithoutTheReceivingCallbackNoToneIsAskedYetTheCallStillTimesOut) {
  callDelegate_.setTone(makeWavBytes(8000, 1, 8000));
  callDelegate_.remove("onReceivingAudioCall");
  auto call = incomingCall(user("carol"));
  env_.fastForwardBy(90s);
  env_.runUntilIdle();
  EXPECT_EQ(Strings{"onCallStopped 2000103 振铃超时"}, callDelegate_.events());
  EXPECT_EQ(0u, audioOutput()->playingSoundCount());
}

TEST_F(CallStateTest, CalleeMarksChangeOnlyForCalleesOfTheCall) {
  auto call = outgoingCall(kCallTypeInternet, {"bob", "carol"});
  EXPECT_TRUE(call->setCalleeRefuseTag("carol", kCalleeRefused));
  EXPECT_FALSE(call->setCalleeRefuseTag("mallory", kCalleeAnswered));
  EXPECT_EQ((std::map<std::string, int64_t>{{"bob", kCalleeNotAnswered}, {"carol", kCalleeRefused}}),
            call->calleesRefuseTag());
  auto telephone = outgoingCall(kCallTypePstn, {"+8613800000000"});
  EXPECT_FALSE(telephone->setCalleeRefuseTag("+8613800000000", kCalleeRefused));
  EXPECT_FALSE(telephone->calleesRefuseTag());
}

TEST_F(CallStateTest, TeardownReleasesEverythingOnceAndTellsTheHostOnce) {
  auto call = outgoingCall(kCallTypeInternet, {"bob"});
  host_->setHasCalledAction(true);
  host_->setInternetQuality(2);
  const std::string sessionBefore = RTCTool::shareInstance().callSessionId();

  call->destroyCallWithErrorCode_errorMessage(2000104, "对方不在线！");
  call->destroyCallWithErrorCode_errorMessage(2000107, "您已取消呼叫!");
  env_.runUntilIdle();

  EXPECT_EQ(Strings{"onCallStopped 2000104 对方不在线！"}, callDelegate_.events());
  EXPECT_TRUE(call->isCallDestroyed());
  EXPECT_EQ(kCallStateDestroyed, call->callState());
  EXPECT_FALSE(host_->hasCalledAction());
  EXPECT_EQ(-1, host_->internetQuality());
  EXPECT_EQ(2, host_->rtcState());
  EXPECT_EQ((Strings{"cancelSturnTimer", "deinitVexoSDK"}), host_->services());
  EXPECT_FALSE(UserDefaults::standard().objectForKey("norvel_sid_str"));
  EXPECT_NE(sessionBefore, RTCTool::shareInstance().callSessionId());
  const std::vector<StoredRecord> stored = records();
  ASSERT_EQ(1u, stored.size());
  EXPECT_EQ("sdk.voip2voip.destroy", stored[0].action);
  EXPECT_EQ(sessionBefore, stored[0].u["sessionId"].asString());
  EXPECT_EQ(2000104, stored[0].u["resultCode"].asInt64());
  EXPECT_EQ("对方不在线！", stored[0].u["resultMsg"].asString());
  EXPECT_EQ("bob", stored[0].u["remoteRtcId"].asString());

  // The service goes back to available only from busy.
  auto second = outgoingCall(kCallTypeInternet, {"bob"});
  host_->setRtcState(1);
  second->destroyCallWithErrorCode_errorMessage(2000000, "您已主动挂断！");
  env_.runUntilIdle();
  EXPECT_EQ(1, host_->rtcState());
}

TEST_F(CallStateTest, DestroyRecordsTheStateItEndedIn) {
  const std::pair<CallState, const char*> kCases[] = {
      {kCallStateNew, "NEW"},         {kCallStateAlerting, "ALERTING"}, {kCallStateConnecting, "CONNECTING"},
      {kCallStateRouting, "ROUTING"}, {kCallStateRinging, "RINGING"},   {kCallStateActive, "ACTIVE"},
      {kCallStateCancelling, "NEW"},
  };
  for (const auto& [state, name] : kCases) {
    SCOPED_TRACE(name);
    auto call = outgoingCall(kCallTypeInternet, {"bob"});
    call->setCallState(state);
    call->destroyCallWithErrorCode_errorMessage(2000107, "您已取消呼叫!");
    const std::vector<StoredRecord> stored = records();
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(name, stored.back().u["lastState"].asString());
  }
}

TEST_F(CallStateTest, ConcurrentStopsAndDestroysTellTheHostOnce) {
  constexpr int kRounds = 10;
  for (int round = 0; round < kRounds; ++round) {
    auto call = outgoingCall(kCallTypeInternet, {"bob"});
    moveTo(*call, kCallStateActive);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i) {
      threads.emplace_back([&, i] {
        while (!go.load()) {
        }
        if (i % 3 == 0) {
          call->destroyCallWithErrorCode_errorMessage(2000105, "应答失败！");
        } else if (i % 3 == 1) {
          call->stop();
        } else {
          moveTo(*call, kCallStateDestroyed);
        }
      });
    }
    go.store(true);
    for (std::thread& thread : threads) {
      thread.join();
    }
  }
  env_.runUntilIdle();
  EXPECT_EQ(static_cast<size_t>(kRounds), callDelegate_.eventsStartingWith("onCallStopped").size());
  size_t destroys = 0;
  for (const std::string& action : actions()) {
    destroys += action == "sdk.voip2voip.destroy" ? 1 : 0;
  }
  EXPECT_EQ(static_cast<size_t>(kRounds), destroys);
  size_t deinits = 0;
  for (const std::string& service : host_->services()) {
    deinits += service == "deinitVexoSDK" ? 1 : 0;
  }
  EXPECT_EQ(static_cast<size_t>(kRounds), deinits);
}

TEST_F(CallStateTest, LateEventsAfterTheEndReachNobody) {
  auto call = outgoingCall(kCallTypeInternet, {"bob"});
  moveTo(*call, kCallStateRinging);
  call->destroyCallWithErrorCode_errorMessage(2000107, "您已取消呼叫!");
  env_.runUntilIdle();
  const size_t recordCount = records().size();
  callDelegate_.clear();

  // A ringing event that comes late releases the media again; nothing else happens.
  moveTo(*call, kCallStateRinging);
  for (CallState state : {kCallStateAlerting, kCallStateRouting, kCallStateActive}) {
    moveTo(*call, state);
  }
  env_.fastForwardBy(120s);
  EXPECT_TRUE(callDelegate_.events().empty());
  EXPECT_EQ(recordCount, records().size());
  EXPECT_EQ((Strings{"cancelSturnTimer", "deinitVexoSDK", "deinitVexoSDK"}), host_->services());
  // Both teardowns name the call's own conversation, even when a newer one has begun meanwhile.
  host_->setConversationGeneration(5);
  moveTo(*call, kCallStateRinging);
  env_.runUntilIdle();
  EXPECT_EQ((std::vector<uint64_t>{1, 1, 1}), host_->deinitGenerations());
  // A time-out action that runs after the end does nothing either.
  call->ringingTimeoutAction();
  call->alertingTimeoutAction();
  EXPECT_EQ(recordCount, records().size());
  EXPECT_TRUE(callDelegate_.events().empty());
}

TEST_F(CallStateTest, TimeOutEndsACallThatTheFacadeAlreadyDroppedAndThenLetsItGo) {
  auto call = outgoingCall(kCallTypeInternet, {"bob"});
  moveTo(*call, kCallStateRinging);
  env_.runUntilIdle();
  std::weak_ptr<Call> weak = letGo(call);

  env_.fastForwardBy(48s - 1ms);
  EXPECT_TRUE(callDelegate_.eventsStartingWith("onCallStopped").empty());
  env_.fastForwardBy(1ms);
  env_.runUntilIdle();
  // The call request had not gone out: the stop hangs up, and the time-out's own end changes nothing.
  EXPECT_EQ(Strings{"onCallStopped 2000000 您已主动挂断！"}, callDelegate_.eventsStartingWith("onCallStopped"));
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(logs_.contains("Call，dealloc()"));
}

}  // namespace
}  // namespace doridoraz
