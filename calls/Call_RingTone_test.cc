/*
 * Tests a call's ring tone, its audio session and its pending time-outs and permission checks,
 * driving the fixture's simulated clock with runUntilIdle and fastForwardBy. They watch what the
 * call leaves behind: events on the call delegate, sounds on the audio output, engine and host
 * calls, and weak pointers that show whether anything still holds the call. Each test builds its
 * calls through outgoingCall and moveTo.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "calls/Call.h"
#include "platform/app_lifecycle.h"
#include "platform/audio_output.h"
#include "platform/audio_player.h"
#include "platform/audio_session.h"
#include "platform/device_simulation.h"
#include "testing/calls/call_test_support.h"
#include "testing/sound_bytes.h"

namespace doridoraz {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

using CallRingToneTest = CallTest;

// A telephone call's start skips the ring-back question, and startPlay returns early for any call
// type but the internet one, whatever tone data is set.
TEST_F(CallRingToneTest, TelephoneCallAsksForNoRingBackTone) {
  callDelegate_.setTone(makeWavBytes(8000, 1, 8000));
  auto call = outgoingCall(kCallTypePstn, {"+8613800000000"});
  call->start();
  env_.runUntilIdle();
  EXPECT_TRUE(callDelegate_.eventsStartingWith("ringtone").empty());
  EXPECT_EQ(0u, audioOutput()->playingSoundCount());
  // Even with a tone at hand, a telephone call plays none.
  call->setRingToneData(makeWavBytes(8000, 1, 8000));
  call->startPlay();
  EXPECT_EQ(0u, audioOutput()->playingSoundCount());
}

// AudioPlayer::create fails on these bytes, so alertingPlayer stays null, yet the start still
// reaches the connecting state and asks the host to join the channel.
TEST_F(CallRingToneTest, ToneThatDoesNotDecodeGivesNoPlayerAndTheCallGoesOn) {
  setUpKit();
  callDelegate_.setTone("RIFF....not a sound");
  auto call = outgoingCall(kCallTypeInternet, {"bob"});
  call->start();
  env_.runUntilIdle();
  EXPECT_EQ(Strings{"ringtoneWithCaller"}, callDelegate_.events());
  EXPECT_EQ(nullptr, call->alertingPlayer());
  EXPECT_EQ(0u, audioOutput()->playingSoundCount());
  EXPECT_EQ(kCallStateConnecting, call->callState());
  EXPECT_EQ("userWillJoinChannelWithChannelId(chan-1)", host_->services().back());
}

// alertingPlayer caches its player, so a second call returns the same one. After stopPlay the tone
// data is still set, so the next call builds a new player.
TEST_F(CallRingToneTest, PlayerIsMadeOnceAndStopPlayDropsIt) {
  auto call = outgoingCall(kCallTypeInternet, {"bob"});
  EXPECT_EQ(nullptr, call->alertingPlayer());
  call->setRingToneData(makeWavBytes(8000, 1, 8000));
  const std::shared_ptr<AudioPlayer> player = call->alertingPlayer();
  ASSERT_NE(nullptr, player);
  EXPECT_EQ(player, call->alertingPlayer());
  call->startPlay();
  EXPECT_TRUE(player->isPlaying());
  EXPECT_EQ(-1, player->numberOfLoops());
  env_.fastForwardBy(60s);
  EXPECT_TRUE(player->isPlaying());  // loops until stopped
  call->stopPlay();
  EXPECT_FALSE(player->isPlaying());
  // stopPlay lowers the volume to kStopVolume before stopping.
  EXPECT_FLOAT_EQ(0.1f, player->volume());
  EXPECT_NE(player, call->alertingPlayer());
}

// handleAudioSession adds the default-to-speaker option only when the device manager reports the
// speaker on, so the two option values differ.
TEST_F(CallRingToneTest, EnteringTheBackgroundSetsTheAudioSessionWhileTheCallLives) {
  setUpKit();
  auto call = outgoingCall(kCallTypeInternet, {"bob"});
  ASSERT_TRUE(kit_->setEnableSpeakerphone(false));
  Application::shared().enterBackground();
  env_.runUntilIdle();
  EXPECT_EQ(kAudioCategoryPlayAndRecord, AudioSession::shared().category());
  EXPECT_EQ(7u, AudioSession::shared().categoryOptions());

  ASSERT_TRUE(kit_->setEnableSpeakerphone(true));
  Application::shared().enterBackground();
  env_.runUntilIdle();
  EXPECT_EQ(15u, AudioSession::shared().categoryOptions());

  // A released call no longer listens.
  AudioSession::shared().setCategory(kAudioCategorySoloAmbient);
  // Once both the host and the test drop the call, nothing reacts to entering the background, and
  // the category set just before stays.
  host_->setCall(nullptr);
  call.reset();
  Application::shared().enterBackground();
  env_.runUntilIdle();
  EXPECT_EQ(kAudioCategorySoloAmbient, AudioSession::shared().category());
}

// setCallTimeout(30) sets a local time-out of 30 + 3 = 33 s. At 33 s the ringing time-out calls
// stop. With the request sent and the outgoing call still ringing, stop takes the cancel branch,
// which cancels each callee on the engine, and the time-out then ends the call with 2000108.
TEST_F(CallRingToneTest, RingingTimeOutFollowsTheCallTimeOutAndCancelsTheSentRequest) {
  setUpKit();
  auto call = outgoingCall(kCallTypeInternet, {"bob"});
  call->setChannelId("chan-1");
  call->setCallTimeout(30);
  host_->setHasCalledAction(true);
  moveTo(*call, kCallStateRinging);
  env_.runUntilIdle();
  env_.fastForwardBy(33s - 1ms);
  EXPECT_TRUE(engineCalls("cancelCallDevices").empty());
  env_.fastForwardBy(1ms);
  env_.runUntilIdle();
  EXPECT_EQ(Strings{"cancelCallDevices(chan-1,)"}, engineCalls("cancelCallDevices"));
  EXPECT_EQ(Strings{"onCallStopped 2000108 呼叫超时，请稍后重拨!"}, callDelegate_.eventsStartingWith("onCallStopped"));
}

// The delay is read when the time-out is armed, so a later setCallTimeout does not move it. The
// first call's time-out fires between 47 s and 48 s.
TEST_F(CallRingToneTest, RingingTimeOutIsTheOneOfItsArmingAndOneStopPlayCancelsThemAll) {
  auto call = outgoingCall(kCallTypeInternet, {"bob"});
  moveTo(*call, kCallStateRinging);
  call->setCallTimeout(30);  // too late for the one armed
  env_.fastForwardBy(47s);
  EXPECT_TRUE(callDelegate_.eventsStartingWith("onCallStopped").empty());
  env_.fastForwardBy(1s);
  EXPECT_EQ(1u, callDelegate_.eventsStartingWith("onCallStopped").size());

  // Armed twice (the engine's ringing event and the server's ring message), answered: nothing fires.
  callDelegate_.clear();
  auto second = outgoingCall(kCallTypeInternet, {"bob"});
  moveTo(*second, kCallStateRinging);
  env_.fastForwardBy(1s);
  // Each move to ringing arms another hold. The test expects the answer to cancel both, because
  // stopPlay empties every hold in armedTimeouts_.
  moveTo(*second, kCallStateRinging);
  moveTo(*second, kCallStateActive);
  env_.fastForwardBy(120s);
  EXPECT_TRUE(callDelegate_.eventsStartingWith("onCallStopped").empty());
  EXPECT_EQ(kCallStateActive, second->callState());
}

// Ringing, the call waits on its time-out; answered, on its microphone check. Neither keeps an ended call.
TEST_F(CallRingToneTest, AnEndedCallIsLetGoAtOnceThoughItsTimeOutOrPermissionCheckIsPending) {
  // After stop the test expects the call to be gone at once, without advancing the clock. In the
  // ringing pass a time-out is still armed, and in the active pass a permission check is still
  // waiting.
  for (int32_t reached : {kCallStateRinging, kCallStateActive}) {
    SCOPED_TRACE(reached);
    callDelegate_.clear();
    auto call = outgoingCall(kCallTypeInternet, {"bob"});
    moveTo(*call, reached);
    env_.runUntilIdle();
    call->stop();
    std::weak_ptr<Call> weak = letGo(call);
    env_.runUntilIdle();
    EXPECT_EQ(1u, callDelegate_.eventsStartingWith("onCallStopped").size());
    EXPECT_TRUE(weak.expired());
  }
}

// An undetermined microphone status fails the check. Until the delayed check runs, its hold is the
// only owner of the call; it ends the call with 2000130 and then releases it.
TEST_F(CallRingToneTest, ALiveCallThatEveryoneDroppedIsStillCheckedForTheMicrophoneAndThenLetGo) {
  DeviceSimulation::shared().setMicrophoneAuthorizationStatus(AuthorizationStatus::kNotDetermined);
  auto call = outgoingCall(kCallTypeInternet, {"bob"});
  moveTo(*call, kCallStateActive);
  env_.runUntilIdle();
  std::weak_ptr<Call> weak = letGo(call);
  env_.runUntilIdle();
  EXPECT_FALSE(weak.expired());
  env_.fastForwardBy(5s);
  env_.runUntilIdle();
  EXPECT_EQ(Strings{"onCallStopped 2000130 麦克风无权限，通话中断！"},
            callDelegate_.eventsStartingWith("onCallStopped"));
  EXPECT_TRUE(weak.expired());
}

// The first call keeps its permission and runs 10 s without stopping. For the second, the test
// expects the check exactly 5 s after the answer: nothing has happened at 5 s − 1 ms.
TEST_F(CallRingToneTest, CallerChecksTheMicrophoneFiveSecondsAfterTheAnswer) {
  auto allowed = outgoingCall(kCallTypeInternet, {"bob"});
  moveTo(*allowed, kCallStateActive);
  env_.fastForwardBy(10s);
  EXPECT_TRUE(callDelegate_.eventsStartingWith("onCallStopped").empty());
  EXPECT_TRUE(allowed->macPhonePermissionIsOK());

  DeviceSimulation::shared().setMicrophoneAuthorizationStatus(AuthorizationStatus::kNotDetermined);
  auto call = outgoingCall(kCallTypeInternet, {"bob"});
  moveTo(*call, kCallStateActive);
  env_.fastForwardBy(5s - 1ms);
  EXPECT_TRUE(callDelegate_.eventsStartingWith("onCallStopped").empty());
  env_.fastForwardBy(1ms);
  env_.runUntilIdle();
  EXPECT_EQ(Strings{"onCallStopped 2000130 麦克风无权限，通话中断！"},
            callDelegate_.eventsStartingWith("onCallStopped"));
}

}  // namespace
}  // namespace doridoraz
