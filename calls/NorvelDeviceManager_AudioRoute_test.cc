/*
 * Checks the device manager's audio route against the CallTest fixture's fake host, engine kit,
 * call delegate and log, using the process-wide manager, audio session and device simulation. Each
 * test starts with an outgoing internet call as the current voice call (chatType 0). Reports are
 * posted to the main queue, so every check comes after env_.runUntilIdle(). The shared manager
 * keeps sessionMode between tests, which is why each test sets it before acting.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "calls/AudioRoom.h"
#include "calls/NorvelDeviceManager.h"
#include "calls/VideoCall.h"
#include "calls/VideoRoom.h"
#include "platform/audio_session.h"
#include "platform/device_simulation.h"
#include "testing/calls/call_test_support.h"

namespace doridoraz {
namespace {

using Strings = std::vector<std::string>;

class AudioRouteTest : public CallTest {
 protected:
  void SetUp() override {
    CallTest::SetUp();
    setUpKit();
    call_ = outgoingCall(kCallTypeInternet, {"bob"});
    host_->setChatType(0);
  }
  // Uses the shared instance rather than a fresh manager, so that route changes handed over by an
  // observer reach the same object the checks read.
  NorvelDeviceManager& device() { return *NorvelDeviceManager::shareInstance(); }
  // How often the engine kit was asked for the loudspeaker or the earpiece.
  size_t speakerRequests() const {
    size_t count = 0;
    for (const std::string& record : kitDelegate_.apiRecords.entries()) {
      // Counts every record that names the speaker call, whatever value was asked, so each
      // loudspeaker or earpiece request adds exactly one.
      count += record.find("VEXOEngineKit setEnableSpeakerphone") != std::string::npos ? 1 : 0;
    }
    return count;
  }

  std::shared_ptr<Call> call_;
};

TEST_F(AudioRouteTest, SpeakerWishActsOnlyWithoutHeadphonesOrBluetoothInTheRoute) {
  struct Case {
    const char* output;  // null: only the built-in ones
    bool speaker;
    bool acts;
  };
  // Line-out is neither headphones nor one of the three Bluetooth kinds, so the wish still acts
  // with it in the route.
  const Case kCases[] = {
      {nullptr, true, true},
      {nullptr, false, true},
      {kAudioPortHeadphones, true, false},
      {kAudioPortBluetoothA2DP, true, false},
      {kAudioPortBluetoothLE, false, false},
      {kAudioPortBluetoothHFP, true, false},
      {kAudioPortLineOut, true, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.output ? c.output : "built-in") + (c.speaker ? " speaker" : " earpiece"));
    if (c.output) {
      AudioSession::shared().connectOutput(c.output);
    }
    // Drains work queued before the case, such as an earlier case's report, so that only what this
    // case causes is counted.
    env_.runUntilIdle();
    callDelegate_.clear();
    // 9 is none of the route values 0, 2 or 3, so reading it back shows that the wish was ignored.
    device().setSessionMode(9);
    const size_t requests = speakerRequests();
    const size_t lines = logs_.lines().size();

    device().audioSpeakerIsOn(c.speaker);
    env_.runUntilIdle();
    const int64_t mode = c.speaker ? 3 : 2;
    EXPECT_EQ(c.acts ? mode : 9, device().sessionMode());
    EXPECT_EQ(c.acts ? 1u : 0u, speakerRequests() - requests);
    EXPECT_EQ(c.acts ? Strings{"onPlayModeChanged " + std::to_string(mode)} : Strings{}, callDelegate_.events());
    EXPECT_EQ(c.acts ? 2u : 0u, logs_.lines().size() - lines);  // the choice and the report
    if (c.acts) {
      EXPECT_TRUE(logs_.contains(c.speaker ? "扬声器播放声音" : "听筒播放声音"));
      EXPECT_EQ(mode, call_->callPlayMode());
    }
    // Disconnecting restores the built-in route for the next case.
    if (c.output) {
      AudioSession::shared().disconnectOutput(c.output);
    }
  }
}

// Trace: connecting A2DP and then headphones are two new devices, and each sets 0 and reports it.
// Dropping A2DP asks for the earpiece, but audioSpeakerIsOn returns early while headphones remain.
// Dropping headphones sets 2 and reports it. That gives three reports in all.
TEST_F(AudioRouteTest, PlatformRouteChangesByReason) {
  // The façade observes the route and hands each change to the device manager.
  const uint64_t observer = AudioSession::shared().addRouteChangeObserver(
      [](const AudioRouteChangeNotification& change) { NorvelDeviceManager::shareInstance()->routeChange(change); });
  // The engine kit, which observes the route too, keeps the earpiece when a device goes.
  ASSERT_TRUE(kit_->setEnableSpeakerphone(false));
  device().setSessionMode(2);

  // A new device, Bluetooth included, is reported as the headset.
  AudioSession::shared().connectOutput(kAudioPortBluetoothA2DP);
  env_.runUntilIdle();
  EXPECT_EQ(0, device().sessionMode());
  EXPECT_TRUE(logs_.contains("耳机播放声音"));
  AudioSession::shared().connectOutput(kAudioPortHeadphones);
  // One device goes while another stays: the earpiece is not taken.
  AudioSession::shared().disconnectOutput(kAudioPortBluetoothA2DP);
  env_.runUntilIdle();
  EXPECT_EQ(0, device().sessionMode());
  // The last one goes: the earpiece.
  AudioSession::shared().disconnectOutput(kAudioPortHeadphones);
  env_.runUntilIdle();
  EXPECT_EQ(2, device().sessionMode());
  // Other reasons change nothing.
  AudioSession::shared().postRouteChange({kAudioRouteChangeReasonCategoryChange, {}});
  // An absent reason matches neither handled reason, just as a category change does.
  AudioSession::shared().postRouteChange({std::nullopt, {}});
  env_.runUntilIdle();
  EXPECT_EQ((Strings{"onPlayModeChanged 0", "onPlayModeChanged 0", "onPlayModeChanged 2"}), callDelegate_.events());
  AudioSession::shared().removeRouteChangeObserver(observer);
}

TEST_F(AudioRouteTest, ReportGoesToTheConversationOfTheCurrentKind) {
  // Each report a delegate hears, as "<kind> <mode>".
  Strings reports;
  auto roomReports = [&](RoomDelegate& delegate, const std::string& kind) {
    // Reads roomActionState when the callback runs, showing that reportToRoom set it to 1 before
    // handing the action on.
    delegate.onPlayModeChanged_withMode = [&reports, kind](const std::shared_ptr<Room>& room, int64_t mode) {
      reports.push_back(kind + " " + std::to_string(mode) + " action " + std::to_string(room->roomActionState()));
    };
  };
  auto audioRoom = AudioRoom::create();
  auto audioDelegate = std::make_shared<AudioRoomDelegate>();
  roomReports(*audioDelegate, "AudioRoom");
  audioRoom->setDelegate(audioDelegate);
  auto videoRoom = VideoRoom::create();
  auto videoDelegate = std::make_shared<VideoRoomDelegate>();
  roomReports(*videoDelegate, "VideoRoom");
  videoRoom->setDelegate(videoDelegate);
  host_->setAudioRoom(audioRoom);
  host_->setVideoRoom(videoRoom);
  device().setSessionMode(3);

  // A delegate without the callback: the call still keeps the mode, and nothing is logged.
  callDelegate_.remove("onPlayModeChanged");
  // reportToCall sets callPlayMode before it looks at the delegate, so the mode is kept even with
  // no callback to call.
  device().deviceRouteChange();
  env_.runUntilIdle();
  EXPECT_EQ(3, call_->callPlayMode());
  EXPECT_FALSE(logs_.contains("音频路由变更"));

  auto video = VideoCall::create();
  auto videoCallDelegate = std::make_shared<CallDelegate>();
  videoCallDelegate->onPlayModeChanged_withMode = [&](const std::shared_ptr<Call>&, int64_t mode) {
    reports.push_back("VideoCall " + std::to_string(mode));
  };
  video->setDelegate(videoCallDelegate);
  host_->setCall(video);
  // chatType 2 is a video call, which goes to host->call() just as a voice call does.
  host_->setChatType(2);
  device().deviceRouteChange();
  env_.runUntilIdle();
  EXPECT_TRUE(logs_.contains("VideoCall，音频路由变更"));

  // The kind is read when the report runs; a room takes the mode as its action state 1.
  for (int64_t chatType : {1, 3, 7}) {
    // 7 is no kind of conversation, so its report falls into the switch's default and adds
    // nothing.
    host_->setChatType(chatType);
    device().setSessionMode(chatType == 1 ? 0 : 2);
    device().deviceRouteChange();
    env_.runUntilIdle();
  }
  // Only the video call and the two rooms reported: the voice call had no callback, and chatType 7
  // reported nothing.
  EXPECT_EQ((Strings{"VideoCall 3", "AudioRoom 0 action 1", "VideoRoom 2 action 1"}), reports);
  EXPECT_TRUE(logs_.contains("AudioRoom，音频路由变更"));
  EXPECT_TRUE(logs_.contains("VideoRoom，音频路由变更"));
  EXPECT_EQ(0, audioRoom->multiAudioPlayMode());
  EXPECT_EQ(2, videoRoom->multiAudioPlayMode());

  // No call or room of the kind: nothing.
  host_->setCall(nullptr);
  host_->setAudioRoom(nullptr);
  // chatType 0 finds no call and 1 finds no audio room, so both posted reports return before
  // touching anything.
  for (int64_t chatType : {0, 1}) {
    host_->setChatType(chatType);
    device().deviceRouteChange();
  }
  env_.runUntilIdle();
  EXPECT_EQ(3u, reports.size());
}

// Both posted reports read sessionMode when they run, after the second set, so each reports 2 and
// the earlier 3 is never seen.
TEST_F(AudioRouteTest, TwoQuickChangesBothReportTheLaterMode) {
  device().setSessionMode(3);
  device().deviceRouteChange();
  device().setSessionMode(2);
  device().deviceRouteChange();
  env_.runUntilIdle();
  EXPECT_EQ((Strings{"onPlayModeChanged 2", "onPlayModeChanged 2"}), callDelegate_.events());
}

// With nothing extra in the route, audioSpeakerIsOn reaches the engine kit, and isAudioSpeakerOn
// only asks the kit; without a kit it is false.
TEST_F(AudioRouteTest, LoudspeakerIsOnAsTheEngineKitWantsIt) {
  ASSERT_TRUE(kit_->setEnableSpeakerphone(false));
  EXPECT_FALSE(device().isAudioSpeakerOn());
  device().audioSpeakerIsOn(true);
  EXPECT_TRUE(device().isAudioSpeakerOn());
  host_->setEngineKit(nullptr);
  EXPECT_FALSE(device().isAudioSpeakerOn());
}

TEST_F(AudioRouteTest, PermissionIsGrantedOnlyWhenAuthorized) {
  // The camera is set to authorized first, showing that each permission follows only its own
  // status; not determined, restricted and denied all count as not granted.
  for (auto status : {AuthorizationStatus::kNotDetermined, AuthorizationStatus::kRestricted,
                      AuthorizationStatus::kDenied, AuthorizationStatus::kAuthorized}) {
    SCOPED_TRACE(static_cast<int64_t>(status));
    const bool granted = status == AuthorizationStatus::kAuthorized;
    DeviceSimulation::shared().setMicrophoneAuthorizationStatus(status);
    DeviceSimulation::shared().setCameraAuthorizationStatus(AuthorizationStatus::kAuthorized);
    EXPECT_EQ(granted, device().macPhonePermissionIsOK());
    EXPECT_TRUE(device().cameraPermissionIsOK());
    DeviceSimulation::shared().setCameraAuthorizationStatus(status);
    EXPECT_EQ(granted, device().cameraPermissionIsOK());
  }
}

}  // namespace
}  // namespace doridoraz
