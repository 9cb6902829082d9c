/*
 * Exercises VideoCall against the simulated engine, host, devices and signaling of CallTest. The
 * tests cover outgoing and incoming start, the stop paths, resolution clamping, audio-only mode
 * and the camera operations, render-view binding, and calls that are stale or started twice.
 * outgoingVideoCall builds a call from alice to the given callees and sets the host's RTC state to
 * 3; incomingVideoCall builds one from carol with fixed channel and call ids and moves it to
 * alerting. Most tests run env_ until idle before checking delegate events, engine records and
 * published messages, and several check that no action record is filed.
 */
#include "calls/VideoCall.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "calls/NorvelDeviceManager.h"
#include "platform/app_lifecycle.h"
#include "platform/audio_output.h"
#include "platform/device_simulation.h"
#include "platform/view.h"
#include "testing/calls/call_test_support.h"
#include "testing/json_literal.h"
#include "testing/sound_bytes.h"

namespace doridoraz {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

class VideoCallTest : public CallTest {
 protected:
  void SetUp() override {
    CallTest::SetUp();
    host_->setChatType(2);
  }
  // The caller is always alice, so a callee list that contains alice triggers the self-call check.
  std::shared_ptr<VideoCall> outgoingVideoCall(const Strings& callees) {
    auto call = VideoCall::create();
    fill(*call);
    std::vector<Participant> participants;
    for (const std::string& callee : callees) {
      participants.push_back(user(callee));
    }
    call->setCallerParticipant(user("alice"));
    call->setCalleeParticipants(participants);
    host_->setCall(call);
    host_->setRtcState(3);
    return call;
  }
  // The fixed ids chan-in and call-in are what the answer records below are matched against.
  std::shared_ptr<VideoCall> incomingVideoCall() {
    auto call = VideoCall::create();
    fill(*call);
    call->setIsReceived(true);
    call->setChannelId("chan-in");
    call->setCallId("call-in");
    call->setCallerParticipant(user("carol"));
    host_->setCall(call);
    // Alerting is what raises onReceivingVideoCall and the callee ring tone in the tests below.
    moveTo(*call, kCallStateAlerting);
    return call;
  }
};

TEST_F(VideoCallTest, OutgoingVideoCallStartsItsMediaAndFilesNoRecordAtAnyStep) {
  setUpKit();
  // The delegate gets a tone, so the ring-back has something to play.
  callDelegate_.setTone(makeWavBytes(8000, 1, 8000));
  auto call = outgoingVideoCall({"bob"});
  // 7 lies outside 0 to 6, so the fallback 4 is applied, which the engine simulation records as
  // setVideoProfile(6,0).
  call->setResolutionType(7);
  call->start();
  env_.runUntilIdle();
  EXPECT_EQ(Strings{"ringtoneWithCaller"}, callDelegate_.events());
  EXPECT_EQ(1u, audioOutput()->playingSoundCount());
  EXPECT_EQ((Strings{"initMediaEngine()", "setChannelProfile(1,1,1)", "setVideoProfile(6,0)", "createChannel(norvel)"}),
            engine_.calls.entries());
  // Once the channel is created, start leaves the caller in connecting.
  EXPECT_EQ(kCallStateConnecting, call->callState());
  EXPECT_EQ((Strings{"startSturnInfoTimer", "userWillJoinChannelWithChannelId(chan-1)"}), host_->services());

  // Reaching routing sets both the session mode and the play mode to 3, as checked next.
  moveTo(*call, kCallStateRouting);
  env_.runUntilIdle();
  // A video call takes the loudspeaker.
  EXPECT_EQ(3, NorvelDeviceManager::shareInstance()->sessionMode());
  EXPECT_EQ(3, call->callPlayMode());
  moveTo(*call, kCallStateRinging);
  moveTo(*call, kCallStateActive);
  // Stopping an active call takes the hang-up branch, hence code 2000000 in the last event.
  call->stop();
  env_.runUntilIdle();
  EXPECT_EQ((Strings{"ringtoneWithCaller", "onCallConnected", "onPlayModeChanged 3", "onCallRinging", "onCallAnswered",
                     "onCallStopped 2000000 您已主动挂断！"}),
            callDelegate_.events());
  EXPECT_TRUE(actions().empty());
}

TEST_F(VideoCallTest, StartKeepsTheScreenOnAndItsChecksFileNoRecord) {
  // alice is both the caller and a callee, so the self-call check ends the call, but only after
  // the screen has been kept on.
  auto call = outgoingVideoCall({"bob", "alice"});
  ASSERT_FALSE(Application::shared().isIdleTimerDisabled());
  call->start();
  env_.runUntilIdle();
  EXPECT_TRUE(Application::shared().isIdleTimerDisabled());
  EXPECT_EQ(Strings{"onCallStopped 2000100 您在呼叫自己，无法进行拨打操作！"}, callDelegate_.events());

  callDelegate_.clear();
  // An empty callee list ends with the no-callee code instead.
  auto empty = outgoingVideoCall({});
  empty->start();
  env_.runUntilIdle();
  EXPECT_EQ(Strings{"onCallStopped 2000101 VOIP号码为空,无法进行拨打操作！"}, callDelegate_.events());
  EXPECT_TRUE(actions().empty());
  // Neither check reaches the media start, so the host does not record startSturnInfoTimer first.
  EXPECT_TRUE(host_->services().empty() || host_->services().front() != "startSturnInfoTimer");
}

TEST_F(VideoCallTest, ResolutionOutsideZeroToSixIsAppliedAsFour) {
  setUpKit();
  // Each case holds the type set, the index the log shows as applied and the expected
  // setVideoProfile records; index 6 yields no record in the engine simulation.
  const std::tuple<int64_t, int64_t, Strings> kCases[] = {
      {0, 0, {"setVideoProfile(11,0)"}}, {5, 5, {"setVideoProfile(9,0)"}},  {6, 6, {}},
      {7, 4, {"setVideoProfile(6,0)"}},  {-1, 4, {"setVideoProfile(6,0)"}},
  };
  auto call = outgoingVideoCall({"bob"});
  for (const auto& [type, applied, engine] : kCases) {
    SCOPED_TRACE(type);
    // Engine records are cleared per case, so engineCalls sees only this case's call.
    engine_.calls.clear();
    call->setResolutionType(type);
    call->setVideoResolution();
    EXPECT_EQ(engine, engineCalls("setVideoProfile"));
    // The log shows the applied index, so -1 and 7 both log 4.
    EXPECT_TRUE(logs_.contains("VideoCall setVideoResolution(),resolutionType = " + std::to_string(applied) + "\n"));
  }
}

TEST_F(VideoCallTest, AudioOnlyModeMutesTheCameraAndTellsTheServer) {
  setUpKit();
  connectSignaling();
  auto call = outgoingVideoCall({"bob"});
  // True then false gives a mute then an unmute, and two cs_rtc_mode messages in that order.
  call->disableVideoMode(true);
  call->disableVideoMode(false);
  EXPECT_EQ((Strings{"muteLocalVideoStream(1)", "muteLocalVideoStream(0)"}), engineCalls("muteLocalVideoStream"));
  std::vector<Json::Value> modes;
  for (const Json::Value& envelope : published()) {
    if (envelope["messageType"].asString() == "cs_rtc_mode") {
      modes.push_back(envelope);
    }
  }
  ASSERT_EQ(2u, modes.size());
  EXPECT_EQ("audio", modes[0]["body"]["mode"].asString());
  EXPECT_EQ("video", modes[1]["body"]["mode"].asString());
  // The mode message carries the call's sid as its uuid and is published on topic vexo_biz.
  EXPECT_EQ(*call->sid(), modes[0]["body"]["uuid"].asString());
  EXPECT_EQ("vexo_biz", modes[0]["topic"].asString());
  // disableVideoMode leaves isCameraOpened untouched.
  EXPECT_FALSE(call->isCameraOpened());

  // The camera switches tell the engine only.
  const size_t published = this->published().size();
  call->openCamera();
  EXPECT_TRUE(call->isCameraOpened());
  call->closeCamera();
  EXPECT_FALSE(call->isCameraOpened());
  // switchCamera adds no muteLocalVideoStream record; it appears only in the kit's API records.
  call->switchCamera();
  EXPECT_EQ((Strings{"muteLocalVideoStream(1)", "muteLocalVideoStream(0)", "muteLocalVideoStream(0)",
                     "muteLocalVideoStream(1)"}),
            engineCalls("muteLocalVideoStream"));
  // The kit switches the camera (the engine hears of it once the preview runs).
  size_t switches = 0;
  for (const std::string& record : kitDelegate_.apiRecords.entries()) {
    switches += record.find("VEXOEngineKit switchCamera") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(1u, switches);
  EXPECT_EQ(published, this->published().size());
}

TEST_F(VideoCallTest, RefusingAnIncomingVideoCallStopsItsRingToneAtOnce) {
  setUpKit();
  callDelegate_.setTone(makeWavBytes(8000, 1, 8000));
  // Alerting starts the callee ring tone, so one sound is playing before the stop.
  auto call = incomingVideoCall();
  env_.runUntilIdle();
  EXPECT_EQ((Strings{"onReceivingVideoCall", "ringtoneWithCallee"}), callDelegate_.events());
  ASSERT_EQ(1u, audioOutput()->playingSoundCount());
  // The refusal stops the tone synchronously, before the queue is run.
  call->stop();
  EXPECT_EQ(0u, audioOutput()->playingSoundCount());
  env_.runUntilIdle();
  EXPECT_TRUE(call->isRefused());
  const Strings answers = engineCalls("answer(");
  ASSERT_EQ(1u, answers.size());
  // The answer record starts with the channel, call id and caller, then 2 for the refusal (an
  // accept shows 1 below).
  EXPECT_EQ(0u, answers[0].rfind("answer(chan-in,call-in,carol,2,", 0));
  EXPECT_EQ(2u, callDelegate_.events().size());
  EXPECT_TRUE(actions().empty());
}

TEST_F(VideoCallTest, IncomingVideoCallIsAnsweredWithoutAPermissionCheck) {
  setUpKit();
  // Both permissions are denied, yet the incoming start answers, and no stop arrives even ten
  // seconds later.
  DeviceSimulation::shared().setMicrophoneAuthorizationStatus(AuthorizationStatus::kDenied);
  DeviceSimulation::shared().setCameraAuthorizationStatus(AuthorizationStatus::kDenied);
  auto call = incomingVideoCall();
  // 2 lies within range and is recorded as setVideoProfile(0,0).
  call->setResolutionType(2);
  call->start();
  env_.runUntilIdle();
  const Strings engine = engine_.calls.entries();
  // Four engine calls: three setup steps, then the accept answer.
  ASSERT_EQ(4u, engine.size());
  EXPECT_EQ((Strings{"initMediaEngine()", "setChannelProfile(1,1,1)", "setVideoProfile(0,0)"}),
            Strings(engine.begin(), engine.begin() + 3));
  EXPECT_EQ(1u, engineCalls("answer(chan-in,call-in,carol,1,").size());
  env_.fastForwardBy(10s);
  EXPECT_TRUE(callDelegate_.eventsStartingWith("onCallStopped").empty());
}

TEST_F(VideoCallTest, VideoCallerChecksTheMicrophoneThenTheCameraFiveSecondsAfterTheAnswer) {
  // The microphone is left authorised, so five seconds after the answer only the camera check
  // fails, with code 2000131.
  DeviceSimulation::shared().setCameraAuthorizationStatus(AuthorizationStatus::kNotDetermined);
  auto call = outgoingVideoCall({"bob"});
  moveTo(*call, kCallStateActive);
  env_.fastForwardBy(5s);
  env_.runUntilIdle();
  EXPECT_EQ(Strings{"onCallStopped 2000131 相机无权限，通话中断！"}, callDelegate_.eventsStartingWith("onCallStopped"));
  EXPECT_TRUE(call->macPhonePermissionIsOK());
  EXPECT_FALSE(call->cameraPermissionIsOK());

  // Both missing: the host hears the microphone.
  callDelegate_.clear();
  // With the camera still undetermined and the microphone restricted too, the microphone is
  // checked first and its code 2000130 is reported.
  DeviceSimulation::shared().setMicrophoneAuthorizationStatus(AuthorizationStatus::kRestricted);
  auto second = outgoingVideoCall({"bob"});
  moveTo(*second, kCallStateActive);
  env_.fastForwardBy(5s);
  env_.runUntilIdle();
  EXPECT_EQ(Strings{"onCallStopped 2000130 麦克风无权限，通话中断！"},
            callDelegate_.eventsStartingWith("onCallStopped"));
}

TEST_F(VideoCallTest, StopCancelsEachCalleeOrHangsUpAndFilesNoRecord) {
  setUpKit();
  // Two ringing callees with the host's action set give one cancelCallDevices on chan-1 per
  // callee.
  auto call = outgoingVideoCall({"bob", "carol"});
  call->setChannelId("chan-1");
  call->setCallState(kCallStateRinging);
  host_->setHasCalledAction(true);
  call->stop();
  EXPECT_EQ((Strings{"cancelCallDevices(chan-1,)", "cancelCallDevices(chan-1,)"}), engineCalls("cancelCallDevices"));
  EXPECT_EQ(kCallStateCancelling, call->callState());

  // Without the host's action the same ringing caller hangs up instead.
  host_->setHasCalledAction(false);
  call->setCallState(kCallStateRinging);
  call->stop();
  env_.runUntilIdle();
  EXPECT_EQ(Strings{"onCallStopped 2000000 您已主动挂断！"}, callDelegate_.events());
  EXPECT_TRUE(actions().empty());
}

TEST_F(VideoCallTest, UnbindingTakesTheHeldViewOutOfItsSuperview) {
  auto call = outgoingVideoCall({"bob"});
  // Unbinding with nothing bound logs nothing.
  call->unbindLocalRenderView();
  EXPECT_FALSE(logs_.contains("unbindLocalRenderView"));

  auto window = std::make_shared<View>();
  auto local = std::make_shared<View>();
  auto remote = std::make_shared<View>();
  window->addSubview(local);
  window->addSubview(remote);
  call->bindLocalRenderView(local);
  call->bindremoteRenderView(remote);
  EXPECT_EQ(local, call->localRenderView());
  call->unbindLocalRenderView();
  EXPECT_EQ(nullptr, call->localRenderView());
  EXPECT_EQ(nullptr, local->superview());
  // Unbinding the local view leaves the remote one in the window.
  EXPECT_EQ(remote, window->subviews().front());
  call->unbindremoteRenderView();
  EXPECT_TRUE(window->subviews().empty());
  for (const char* line : {"VideoCall bindLocalRenderView()", "VideoCall bindremoteRenderView()",
                           "VideoCall unbindLocalRenderView()", "VideoCall unbindremoteRenderView()"}) {
    EXPECT_TRUE(logs_.contains(line)) << line;
  }
  // The host drops its reference, so the reset releases the last one and runs the destructor; both
  // dealloc lines are expected.
  host_->setCall(nullptr);
  call.reset();
  EXPECT_TRUE(logs_.contains("VideoCall dealloc()"));
  EXPECT_TRUE(logs_.contains("VideoCall，dealloc()"));
}

// --- Stale and repeated operations.

TEST_F(VideoCallTest, OperationsOfAStaleVideoCallReachNothing) {
  setUpKit();
  connectSignaling();
  // Each case names an operation, whether it runs on an incoming call, and the warning it must log
  // when stale.
  struct Case {
    const char* name;
    bool incoming;
    std::function<void(VideoCall&)> operate;
    std::string warning;
  };
  const Case kCases[] = {
      {"outgoing start", false, [](VideoCall& call) { call.start(); },
       "主叫VideoCall，start(): the call has ended, ignored"},
      {"incoming start", true, [](VideoCall& call) { call.start(); },
       "被叫VideoCall，start(): the call has ended, ignored"},
      {"media start", false, [](VideoCall& call) { call.callerConnectMediaServer(); },
       "VideoCall callerConnectMediaServer(): the call has ended, ignored"},
      {"camera switch", false, [](VideoCall& call) { call.switchCamera(); },
       "VideoCall switchCamera(): the call has ended, ignored"},
      {"audio only", false, [](VideoCall& call) { call.disableVideoMode(true); },
       "VideoCall disableVideoMode(): the call has ended, ignored"},
      {"camera on", false, [](VideoCall& call) { call.openCamera(); },
       "VideoCall openCamera(): the call has ended, ignored"},
      {"camera off", false, [](VideoCall& call) { call.closeCamera(); },
       "VideoCall closeCamera(): the call has ended, ignored"},
      {"resolution", false, [](VideoCall& call) { call.setVideoResolution(); },
       "VideoCall setVideoResolution(): the call has ended, ignored"},
  };
  // Every staleness kind is combined with every operation.
  for (Staleness staleness : kStalenesses) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + ", " + nameOf(staleness));
      auto call = c.incoming ? incomingVideoCall() : outgoingVideoCall({"bob"});
      env_.runUntilIdle();
      makeStale(*call, staleness);
      const CallState state = call->callState();
      // The screen setting is reset to off, so a stale start that kept the screen on would show up
      // below.
      Application::shared().setIdleTimerDisabled(false);
      expectIgnored([&] { c.operate(*call); }, c.warning);
      EXPECT_EQ(state, call->callState());
      EXPECT_FALSE(call->isCameraOpened());
      EXPECT_FALSE(Application::shared().isIdleTimerDisabled());
    }
  }
}

TEST_F(VideoCallTest, AVideoCallStartsOnceAndItsStopAfterTheEndRefusesNothing) {
  setUpKit();
  auto call = outgoingVideoCall({"bob"});
  // The second start is refused: one channel is created and one "started already" line is logged.
  call->start();
  call->start();
  env_.runUntilIdle();
  EXPECT_EQ(Strings{"createChannel(norvel)"}, engineCalls("createChannel"));
  EXPECT_EQ(1u, logs_.count("主叫VideoCall，start(): the call has started already, ignored"));

  // An ended incoming call whose state a late event set back: its stop answers nothing to the engine.
  auto incoming = incomingVideoCall();
  env_.runUntilIdle();
  // The call is ended, then set back to alerting as a late event might, so its stop must answer
  // nothing to the engine and still end destroyed.
  makeStale(*incoming, Staleness::kEnded);
  incoming->setCallState(kCallStateAlerting);
  engine_.calls.clear();
  incoming->stop();
  env_.runUntilIdle();
  EXPECT_TRUE(engineCalls("answer(").empty());
  EXPECT_EQ(kCallStateDestroyed, incoming->callState());
  // Once a newer conversation has begun, its stop would let that conversation's screen sleep: only logged.
  Application::shared().setIdleTimerDisabled(true);
  makeStale(*incoming, Staleness::kFollowed);
  expectIgnored([&] { incoming->stop(); }, "VideoCall stop(): the call has ended, ignored");
  EXPECT_TRUE(Application::shared().isIdleTimerDisabled());
}

}  // namespace
}  // namespace doridoraz
