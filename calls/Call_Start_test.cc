#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "calls/Call.h"
#include "platform/audio_output.h"
#include "platform/audio_session.h"
#include "platform/device_simulation.h"
#include "testing/calls/call_test_support.h"
#include "testing/json_literal.h"
#include "testing/sound_bytes.h"

namespace doridoraz {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

class CallStartTest : public CallTest {
 protected:
  // The device ids and app keys of each device list the engine was given, as "<deviceId>/<appkey>".
  void traceDevices() {
    engine_.beforeAnswer = [this](const std::string& operation) {
      if (operation == "cancelCallDevices") {
        std::lock_guard<std::mutex> lock(engine_.recordMu);
        for (const auto& device : engine_.lastDevices.devices) {
          devices_.add(device.deviceId + "/" + device.appkey);
        }
      }
    };
  }
  // The extension of the one answer the engine was given, parsed.
  Json::Value answerExtension(const std::string& prefix) {
    const Strings answers = engineCalls("answer(");
    EXPECT_EQ(1u, answers.size());
    if (answers.size() != 1 || answers[0].rfind(prefix, 0) != 0) {
      ADD_FAILURE() << (answers.empty() ? "no answer" : answers[0]);
      return Json::Value();
    }
    return parseJsonLiteral(answers[0].substr(prefix.size(), answers[0].size() - prefix.size() - 1));
  }

  kittest::Trace devices_;
};

TEST_F(CallStartTest, FailedChecksEndTheCallBeforeAnyMediaStarts) {
  setUpKit();
  struct Case {
    CallType type;
    Strings callees;
    const char* message;
    Strings actions;
  };
  const Case kCases[] = {
      {kCallTypeInternet, {}, "VOIP号码为空,无法进行拨打操作！", {"sdk.voip2voip.start", "sdk.voip2voip.destroy"}},
      {kCallTypeInternet,
       {"bob", "alice", "carol"},
       "您在呼叫自己，无法进行拨打操作！",
       {"sdk.voip2voip.start", "sdk.voip2voip.destroy"}},
      {kCallTypePstn, {""}, "PSTN号码为空,无法进行拨打操作！", {"sdk.voip2pstn.start", "sdk.voip2pstn.destroy"}},
      {kCallTypePstn, {}, "PSTN号码为空,无法进行拨打操作！", {"sdk.voip2pstn.start", "sdk.voip2pstn.destroy"}},
      // A call-centre call files no start record.
      {kCallTypeCallCenter, {""}, "CallCenter号码为空,无法进行拨打操作！", {"sdk.voip2pstn.destroy"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.message);
    const size_t before = records().size();
    callDelegate_.clear();
    auto call = outgoingCall(c.type, c.callees);
    call->start();
    env_.runUntilIdle();
    const int64_t code = c.callees.size() == 3 ? 2000100 : 2000101;
    EXPECT_EQ(Strings{"onCallStopped " + std::to_string(code) + " " + c.message}, callDelegate_.events());
    std::vector<StoredRecord> stored = records();
    stored.erase(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(before));
    Strings actions;
    for (const StoredRecord& record : stored) {
      actions.push_back(record.action);
      EXPECT_EQ(code, record.u["resultCode"].asInt64());
      EXPECT_EQ(c.message, record.u["resultMsg"].asString());
    }
    EXPECT_EQ(c.actions, actions);
    if (c.type == kCallTypePstn && !c.callees.empty()) {
      EXPECT_EQ(parseJsonLiteral(R"({"calleePhoneNumber": "", "calleeShowNumber": "show-"})"), stored[0].security);
    }
  }
  EXPECT_TRUE(engineCalls("initMediaEngine").empty());
  EXPECT_TRUE(engineCalls("createChannel").empty());
  for (const std::string& service : host_->services()) {
    EXPECT_NE("startSturnInfoTimer", service);
  }
}

TEST_F(CallStartTest, OutgoingCallRingsBackAndStartsItsMediaOnTheGlobalQueue) {
  setUpKit();
  callDelegate_.setTone(makeWavBytes(8000, 1, 8000));
  auto call = outgoingCall(kCallTypeInternet, {"bob"});
  call->start();
  EXPECT_EQ(Strings{"ringtoneWithCaller"}, callDelegate_.events());
  EXPECT_EQ(1u, audioOutput()->playingSoundCount());
  EXPECT_EQ(5u, AudioSession::shared().categoryOptions());
  env_.runUntilIdle();

  EXPECT_EQ((Strings{"initMediaEngine()", "setChannelProfile(1,0,1)", "createChannel(norvel)"}),
            engine_.calls.entries());
  EXPECT_EQ("chan-1", call->channelId());
  EXPECT_EQ(kCallStateConnecting, call->callState());
  EXPECT_EQ((Strings{"startSturnInfoTimer", "userWillJoinChannelWithChannelId(chan-1)"}), host_->services());
  const std::vector<StoredRecord> stored = records();
  ASSERT_EQ(3u, stored.size());
  EXPECT_EQ("sdk.voip2voip.start", stored[0].action);
  EXPECT_EQ(0, stored[0].u["resultCode"].asInt64());
  EXPECT_EQ("", stored[0].u["resultMsg"].asString());
  EXPECT_EQ("bob", stored[0].u["remoteRtcId"].asString());
  EXPECT_FALSE(stored[0].u.isMember("channelId"));
  EXPECT_EQ("rtc.connect.server", stored[1].action);
  EXPECT_EQ("chan-1", stored[1].u["channelId"].asString());
  EXPECT_EQ("sdk.voip2voip.connecting", stored[2].action);
}

TEST_F(CallStartTest, CallStoppedWhileItsMediaStartsJoinsNoChannel) {
  setUpKit();
  auto call = outgoingCall(kCallTypeInternet, {"bob"});
  call->start();
  call->stop();  // before the global queue has run the media start
  env_.runUntilIdle();
  EXPECT_EQ(Strings{"onCallStopped 2000000 您已主动挂断！"}, callDelegate_.eventsStartingWith("onCallStopped"));
  EXPECT_EQ(kCallStateDestroyed, call->callState());
  for (const std::string& service : host_->services()) {
    EXPECT_EQ(std::string::npos, service.find("userWillJoinChannelWithChannelId")) << service;
  }
}

TEST_F(CallStartTest, AChannelTheEngineKitCannotMakeIsPassedOnAsNone) {
  host_->setEngineKit(kit_);  // not set up: it makes no channel
  auto call = outgoingCall(kCallTypeInternet, {"bob"});
  call->start();
  env_.runUntilIdle();
  EXPECT_FALSE(call->channelId());
  EXPECT_EQ(kCallStateConnecting, call->callState());
  EXPECT_EQ((Strings{"startSturnInfoTimer", "userWillJoinChannelWithChannelId(<none>)"}), host_->services());
  const std::vector<StoredRecord> stored = records();
  ASSERT_EQ(3u, stored.size());
  EXPECT_FALSE(stored[1].u.isMember("channelId"));
}

TEST_F(CallStartTest, IncomingStartAnswersAndChecksTheMicrophoneFiveSecondsLater) {
  setUpKit();
  DeviceSimulation::shared().setMicrophoneAuthorizationStatus(AuthorizationStatus::kDenied);
  callDelegate_.setTone(makeWavBytes(8000, 1, 8000));
  auto call = incomingCall(user("carol"));
  env_.runUntilIdle();
  ASSERT_EQ(1u, audioOutput()->playingSoundCount());

  call->start();
  EXPECT_EQ(0u, audioOutput()->playingSoundCount());
  env_.runUntilIdle();
  const Strings engine = engine_.calls.entries();
  ASSERT_EQ(3u, engine.size());
  EXPECT_EQ((Strings{"initMediaEngine()", "setChannelProfile(1,0,1)"}), Strings(engine.begin(), engine.begin() + 2));
  EXPECT_EQ(parseJsonLiteral(R"({"rtcId": "alice"})"), answerExtension("answer(chan-in,call-in,carol,1,"));
  const std::vector<StoredRecord> stored = records();
  ASSERT_EQ(2u, stored.size());
  EXPECT_EQ("sdk.voip2voip.start", stored[1].action);
  EXPECT_EQ("chan-in", stored[1].u["channelId"].asString());
  EXPECT_EQ("carol", stored[1].u["remoteRtcId"].asString());
  EXPECT_TRUE(stored[1].u["isReceived"].asBool());

  env_.fastForwardBy(5s - 1ms);
  EXPECT_TRUE(callDelegate_.eventsStartingWith("onCallStopped").empty());
  env_.fastForwardBy(1ms);
  env_.runUntilIdle();
  EXPECT_EQ(Strings{"onCallStopped 2000130 麦克风无权限，通话中断！"},
            callDelegate_.eventsStartingWith("onCallStopped"));
  EXPECT_FALSE(call->macPhonePermissionIsOK());
  // The alerting time-out went with the start.
  env_.fastForwardBy(90s);
  EXPECT_EQ(1u, callDelegate_.eventsStartingWith("onCallStopped").size());
}

TEST_F(CallStartTest, AnswerFromTheReceivingCallbackCancelsTheAlertingTimeOut) {
  setUpKit();
  callDelegate_.delegate->onReceivingAudioCall = [](const std::shared_ptr<Call>& call) { call->start(); };
  auto call = incomingCall(user("carol"));
  env_.runUntilIdle();
  ASSERT_EQ(1u, engineCalls("answer(chan-in,call-in,carol,1,").size());
  moveTo(*call, kCallStateConnecting);
  moveTo(*call, kCallStateRouting);
  env_.fastForwardBy(120s);
  EXPECT_TRUE(callDelegate_.eventsStartingWith("onCallStopped").empty());
  EXPECT_EQ(kCallStateRouting, call->callState());
}

TEST_F(CallStartTest, StopTakesTheFirstBranchThatHolds) {
  traceDevices();
  setUpKit();
  struct Case {
    const char* name;
    bool received;
    CallType type;
    Strings callees;
    CallState state;
    bool called;
    Strings engine;   // the engine calls that start with "cancel" or "answer("
    Strings devices;  // cancelled devices
    size_t stopRecords;
    const char* stopped;  // what the host hears; null: nothing yet
    CallState after;
  };
  const Case kCases[] = {
      {"cancel to each callee",
       false,
       kCallTypeInternet,
       {"bob", "carol", "dave"},
       kCallStateConnecting,
       true,
       {"cancelCallDevices(chan-1,)", "cancelCallDevices(chan-1,)", "cancelCallDevices(chan-1,)"},
       {"bob/appkey-1", "carol/appkey-1", "dave/appkey-1"},
       3,
       nullptr,
       kCallStateCancelling},
      {"cancel a telephone call",
       false,
       kCallTypePstn,
       {"+8613800000000"},
       kCallStateRinging,
       true,
       {"cancelCallPstn(chan-1,+8613800000000,show-+8613800000000,PSTN-UUID,)"},
       {},
       1,
       nullptr,
       kCallStateCancelling},
      {"hang up before the request",
       false,
       kCallTypeInternet,
       {"bob"},
       kCallStateRinging,
       false,
       {},
       {},
       1,
       "onCallStopped 2000000 您已主动挂断！",
       kCallStateDestroyed},
      {"hang up when answered",
       false,
       kCallTypeInternet,
       {"bob"},
       kCallStateActive,
       true,
       {},
       {},
       1,
       "onCallStopped 2000000 您已主动挂断！",
       kCallStateDestroyed},
      {"hang up an incoming call",
       true,
       kCallTypeInternet,
       {},
       kCallStateRouting,
       false,
       {},
       {},
       1,
       "onCallStopped 2000000 您已主动挂断！",
       kCallStateDestroyed},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    engine_.calls.clear();
    devices_.clear();
    callDelegate_.clear();
    const size_t before = records().size();
    auto call = outgoingCall(c.type, c.callees);
    call->setIsReceived(c.received);
    call->setChannelId("chan-1");
    call->setCallState(c.state);
    host_->setHasCalledAction(c.called);
    call->stop();
    env_.runUntilIdle();
    Strings engineCalls = this->engineCalls("cancel");
    for (const std::string& answer : this->engineCalls("answer(")) {
      engineCalls.push_back(answer);
    }
    EXPECT_EQ(c.engine, engineCalls);
    EXPECT_EQ(c.devices, devices_.entries());
    EXPECT_EQ(c.after, call->callState());
    EXPECT_EQ(c.stopped ? Strings{c.stopped} : Strings{}, callDelegate_.events());
    std::vector<StoredRecord> stored = records();
    size_t stopRecords = 0;
    for (size_t i = before; i < stored.size(); ++i) {
      if (stored[i].action.find(".stop") == std::string::npos) {
        continue;
      }
      ++stopRecords;
      EXPECT_TRUE(stored[i].u["isStopBySelf"].asBool());
      EXPECT_EQ(c.stopped ? 2000000 : 0, stored[i].u["resultCode"].asInt64());
      EXPECT_EQ(c.stopped ? "主动挂断！" : "", stored[i].u["resultMsg"].asString());
      if (c.type == kCallTypePstn) {
        EXPECT_EQ(parseJsonLiteral(R"({"calleePhoneNumber": "+8613800000000",
                                       "calleeShowNumber": "show-+8613800000000"})"),
                  stored[i].security);
      }
    }
    EXPECT_EQ(c.stopRecords, stopRecords);
    call->destroyCallWithErrorCode_errorMessage(2000107, "您已取消呼叫!");
    env_.runUntilIdle();
  }
}

TEST_F(CallStartTest, RefusalAnswersTheEngineAndKeepsRingingUntilTheEngineConfirms) {
  setUpKit();
  callDelegate_.setTone(makeWavBytes(8000, 1, 8000));
  auto call = incomingCall(telephone("+8613800000000", "10086"));
  env_.runUntilIdle();
  callDelegate_.clear();
  call->stop();
  env_.runUntilIdle();
  EXPECT_TRUE(call->isRefused());
  EXPECT_EQ(parseJsonLiteral(R"({"rtcId": "alice"})"), answerExtension("answer(chan-in,call-in,,2,"));
  EXPECT_TRUE(callDelegate_.events().empty());
  EXPECT_EQ(1u, audioOutput()->playingSoundCount());
  EXPECT_EQ(kCallStateAlerting, call->callState());
  const StoredRecord stop = records().back();
  EXPECT_EQ("sdk.pstn2voip.stop", stop.action);
  EXPECT_EQ(2000106, stop.u["resultCode"].asInt64());
  EXPECT_EQ("拒接电话！", stop.u["resultMsg"].asString());
  // The caller is the telephone party whose numbers the record carries.
  EXPECT_EQ(parseJsonLiteral(R"({"calleePhoneNumber": "+8613800000000", "calleeShowNumber": "10086"})"), stop.security);
}

TEST_F(CallStartTest, StopOnAnEndedCallFilesAnotherStopRecordAndNothingElse) {
  auto call = outgoingCall(kCallTypeInternet, {"bob"});
  call->stop();
  env_.runUntilIdle();
  call->stop();
  env_.runUntilIdle();
  EXPECT_EQ(Strings{"onCallStopped 2000000 您已主动挂断！"}, callDelegate_.events());
  EXPECT_EQ((Strings{"sdk.voip2voip.stop", "sdk.voip2voip.destroy", "sdk.voip2voip.stop"}), actions());
}

TEST_F(CallStartTest, CallTimeOutTakesThirtyToNinetySecondsAndTheLocalOneRunsThreeLonger) {
  setUpKit();
  const std::tuple<int32_t, int32_t, Strings> kCases[] = {
      {29, 48, {}}, {30, 33, {"setCallTimeout(30)"}}, {90, 93, {"setCallTimeout(90)"}}, {91, 48, {}}, {-1, 48, {}},
  };
  for (const auto& [seconds, local, engine] : kCases) {
    SCOPED_TRACE(seconds);
    engine_.calls.clear();
    auto call = outgoingCall(kCallTypeInternet, {"bob"});
    call->setCallTimeout(seconds);
    EXPECT_EQ(local, call->timeout());
    EXPECT_EQ(engine, engineCalls("setCallTimeout"));
  }
}

TEST_F(CallStartTest, MuteSwitchesTheLocalMicrophone) {
  setUpKit();
  auto call = outgoingCall(kCallTypeInternet, {"bob"});
  call->mute();
  EXPECT_TRUE(call->isMuted());
  call->unmute();
  EXPECT_FALSE(call->isMuted());
  EXPECT_EQ((Strings{"muteLocalAudioStream(1)", "muteLocalAudioStream(0)"}), engineCalls("muteLocalAudioStream"));
  EXPECT_TRUE(logs_.contains("Call静音 mute()"));
  EXPECT_TRUE(logs_.contains("Call取消静音 unmute()"));
}

// --- Stale and repeated operations.

// A call that has ended, or that a newer conversation has followed, no longer owns the engine kit, the set-up
// watchdog or the call session: its operations are only logged.
TEST_F(CallStartTest, OperationsOfAStaleCallReachNothing) {
  setUpKit();
  connectSignaling();
  struct Case {
    const char* name;
    std::function<std::shared_ptr<Call>()> make;
    std::function<void(Call&)> operate;
    // "" where the operation refuses through its result.
    std::string warning;
  };
  const auto outgoing = [this] { return outgoingCall(kCallTypeInternet, {"bob"}); };
  const Case kCases[] = {
      {"outgoing start", outgoing, [](Call& call) { call.start(); }, "主叫Call，start(): the call has ended, ignored"},
      {"incoming start",
       [this] {
         auto call = incomingCall(user("carol"));
         env_.runUntilIdle();
         return call;
       },
       [](Call& call) { call.start(); },
       "被叫Call，start(): the call has ended, ignored"},
      {"mute", outgoing, [](Call& call) { call.mute(); }, "Call mute(): the call has ended, ignored"},
      {"unmute", outgoing, [](Call& call) { call.unmute(); }, "Call unmute(): the call has ended, ignored"},
      {"call time-out", outgoing, [](Call& call) { call.setCallTimeout(60); },
       "Call setCallTimeout(): the call has ended, ignored"},
      {"media start", outgoing, [](Call& call) { call.callerConnectMediaServer(); },
       "Call callerConnectMediaServer(): the call has ended, ignored"},
      {"DTMF",
       [this] {
         auto call = outgoingCall(kCallTypePstn, {"+8613800000000"});
         moveTo(*call, kCallStateActive);
         return call;
       },
       [](Call& call) { EXPECT_FALSE(call.sendDtmfData("1")); }, ""},
  };
  for (Staleness staleness : kStalenesses) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + ", " + nameOf(staleness));
      auto call = c.make();
      makeStale(*call, staleness);
      const CallState state = call->callState();
      expectIgnored([&] { c.operate(*call); }, c.warning);
      EXPECT_EQ(state, call->callState());
      EXPECT_FALSE(call->isMuted());
      EXPECT_EQ(Call::kDefaultTimeout, call->timeout());
    }
  }
}

TEST_F(CallStartTest, StopOfAnEndedCallActsNeitherTowardsTheEngineNorOnANewerConversation) {
  setUpKit();
  auto call = incomingCall(user("carol"));
  env_.runUntilIdle();
  makeStale(*call, Staleness::kEnded);
  call->setCallState(kCallStateAlerting);  // as a late event may leave it
  engine_.calls.clear();
  // Its own conversation's: the hang-up branch, which files one more stop record; no refusal goes to the engine.
  call->stop();
  env_.runUntilIdle();
  EXPECT_TRUE(engineCalls("answer(").empty());
  EXPECT_EQ("sdk.voip2voip.stop", actions().back());
  EXPECT_EQ(kCallStateDestroyed, call->callState());
  EXPECT_EQ(Strings{"onCallStopped 2000099 您已被挂断！"}, callDelegate_.eventsStartingWith("onCallStopped"));

  // Once a newer conversation has begun, not even the record: it would be filed in that conversation's session.
  makeStale(*call, Staleness::kFollowed);
  expectIgnored([&] { call->stop(); }, "Call stop(): the call has ended, ignored");
}

TEST_F(CallStartTest, StartTakesEffectOnceWhateverTheThreads) {
  setUpKit();
  auto call = outgoingCall(kCallTypeInternet, {"bob"});
  std::vector<std::thread> starters;
  for (int i = 0; i < 8; ++i) {
    starters.emplace_back([&] { call->start(); });
  }
  for (std::thread& starter : starters) {
    starter.join();
  }
  env_.runUntilIdle();
  EXPECT_EQ((Strings{"startSturnInfoTimer", "userWillJoinChannelWithChannelId(chan-1)"}), host_->services());
  EXPECT_EQ((Strings{"initMediaEngine()", "setChannelProfile(1,0,1)", "createChannel(norvel)"}),
            engine_.calls.entries());
  const Strings filed = actions();
  EXPECT_EQ(1, std::count(filed.begin(), filed.end(), "sdk.voip2voip.start"));
  EXPECT_EQ(8u, logs_.count("主叫Call，start()"));
  EXPECT_EQ(7u, logs_.count("主叫Call，start(): the call has started already, ignored"));
  EXPECT_EQ(kCallStateConnecting, call->callState());
  EXPECT_TRUE(callDelegate_.eventsStartingWith("onCallStopped").empty());

  // An incoming call answers once.
  auto incoming = incomingCall(user("carol"));
  env_.runUntilIdle();
  engine_.calls.clear();
  incoming->start();
  incoming->start();
  env_.runUntilIdle();
  EXPECT_EQ(1u, engineCalls("answer(").size());
  EXPECT_EQ(1u, logs_.count("被叫Call，start(): the call has started already, ignored"));
}

TEST_F(CallStartTest, ACallStoppedByItsRingBackQuestionStartsNoMediaAndNoWatchdog) {
  setUpKit();
  callDelegate_.delegate->ringtoneWithCaller = [](const std::shared_ptr<Call>& call) {
    call->stop();
    return std::string();
  };
  auto call = outgoingCall(kCallTypeInternet, {"bob"});
  call->start();
  env_.runUntilIdle();
  EXPECT_EQ(Strings{"onCallStopped 2000000 您已主动挂断！"}, callDelegate_.eventsStartingWith("onCallStopped"));
  EXPECT_EQ((Strings{"cancelSturnTimer", "deinitVexoSDK"}), host_->services());
  EXPECT_TRUE(engineCalls("initMediaEngine").empty());
}

}  // namespace
}  // namespace doridoraz
