/*
 * Exercises the kit's audio routing and its application-state records against the shared audio
 * session and application singletons. Each test builds a fresh kit through setUpKit and then
 * drives the session or the application by connecting outputs, posting route changes, rotating or
 * moving to the background. It then checks the resulting port override, the stored speaker wish
 * and the api or state records that the delegate collected. Because the session is shared, tests
 * undo what they change, such as connected outputs and forced override failures. Queued main-queue
 * work only runs when env_.runUntilIdle is called.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/VEXOEngineKit.h"
#include "platform/app_lifecycle.h"
#include "platform/audio_session.h"
#include "testing/bridge/VEXOEngineKit_test_support.h"

namespace doridoraz::kittest {
namespace {

using Strings = std::vector<std::string>;

class VEXOEngineKitAudioRouteTest : public KitTest {
 protected:
  void SetUp() override { setUpKit(); }

  // The records of the route-change handler, by the reason named at their end.
  Strings routeRecords() const {
    Strings out;
    // Collected records begin with a separator, hence the leading "|". A CategoryChange record
    // yields just "CategoryChange".
    const std::string prefix = "|VEXOEngineKit audioRouteChangeListenerCallback AVAudioSessionRouteChangeReason";
    for (const std::string& record : delegate_.apiRecords.entries()) {
      const size_t at = record.find(prefix);
      if (at != std::string::npos) {
        out.push_back(record.substr(at + prefix.size()));
      }
    }
    return out;
  }

  // A reference to the process-wide session, so its outputs and failure switch outlive each test.
  AudioSession& session_ = AudioSession::shared();
};

TEST_F(VEXOEngineKitAudioRouteTest, HeadphonesWinOverTheLoudspeaker) {
  // Profile 1 without video sets the wish off, so the refused request below can be told apart from
  // the default wish, which is on.
  ASSERT_TRUE(kit_->setChannelProfile_isVideoCall(1, false));  // a voice chat: no loudspeaker wanted
  session_.connectOutput(kAudioPortHeadphones);
  EXPECT_TRUE(kit_->isHeadPhoneEnable());

  // Refused because of the headphones: the call returns false, the wish stays off and no override
  // is applied.
  EXPECT_FALSE(kit_->setEnableSpeakerphone(true));
  EXPECT_FALSE(kit_->isSpeakerphoneEnabled());
  EXPECT_EQ(AudioPortOverride::kNone, session_.outputAudioPortOverride());

  // Bluetooth is not headphones.
  session_.disconnectOutput(kAudioPortHeadphones);
  // A Bluetooth output does not block the request, so the speaker override goes through.
  session_.connectOutput(kAudioPortBluetoothA2DP);
  EXPECT_FALSE(kit_->isHeadPhoneEnable());
  EXPECT_TRUE(kit_->setEnableSpeakerphone(true));
  EXPECT_EQ(AudioPortOverride::kSpeaker, session_.outputAudioPortOverride());
  session_.disconnectOutput(kAudioPortBluetoothA2DP);
}

TEST_F(VEXOEngineKitAudioRouteTest, HostsChoiceOutlastsTheChannelProfile) {
  // After set-up the wish is on. Profile 1 copies its video flag into the wish until
  // setEnableSpeakerphone is called, and after that it leaves the wish alone. Profile 2 never sets
  // it.
  EXPECT_TRUE(kit_->isSpeakerphoneEnabled());  // from set-up
  ASSERT_TRUE(kit_->setChannelProfile_isVideoCall(1, false));
  EXPECT_FALSE(kit_->isSpeakerphoneEnabled());
  ASSERT_TRUE(kit_->setChannelProfile_isVideoCall(1, true));
  EXPECT_TRUE(kit_->isSpeakerphoneEnabled());

  EXPECT_TRUE(kit_->setEnableSpeakerphone(false));
  ASSERT_TRUE(kit_->setChannelProfile_isVideoCall(1, true));
  EXPECT_FALSE(kit_->isSpeakerphoneEnabled());
  ASSERT_TRUE(kit_->setChannelProfile_isVideoCall(2, true));  // only a chat sets the wish
  EXPECT_FALSE(kit_->isSpeakerphoneEnabled());

  // A new set-up starts from the default wish again.
  kit_->destroy();
  // Destroying and setting up again clears the host's choice, so profile 1 with video turns the
  // wish back on.
  setUpKit();
  ASSERT_TRUE(kit_->setChannelProfile_isVideoCall(1, true));
  EXPECT_TRUE(kit_->isSpeakerphoneEnabled());
}

TEST_F(VEXOEngineKitAudioRouteTest, RouteFollowsHeadphonesInAndOutDuringAVideoCall) {
  ASSERT_TRUE(kit_->setChannelProfile_isVideoCall(1, true));
  // Joining in a video call applies the stored wish, so the loudspeaker override is set.
  kit_->onJoinChannelSuccess_time("chan-1", 30);
  EXPECT_EQ(AudioPortOverride::kSpeaker, session_.outputAudioPortOverride());

  // Connecting headphones leads to a NewDeviceAvailable record and drops the override.
  // Disconnecting them leads to OldDeviceUnavailable, which restores the override from the wish.
  session_.connectOutput(kAudioPortHeadphones);
  EXPECT_EQ(AudioPortOverride::kNone, session_.outputAudioPortOverride());
  EXPECT_EQ(Strings{kAudioPortHeadphones}, session_.currentRouteOutputs());

  session_.disconnectOutput(kAudioPortHeadphones);
  EXPECT_EQ(AudioPortOverride::kSpeaker, session_.outputAudioPortOverride());

  // Changing the category yields the third expected record, CategoryChange.
  session_.setCategory(kAudioCategoryPlayAndRecord);
  session_.postRouteChange({std::nullopt, {}});  // no reason: nothing
  session_.postRouteChange({9, {}});             // a reason of no interest: nothing
  // The exact list shows that the missing and the unknown reasons above added no records.
  EXPECT_EQ((Strings{"NewDeviceAvailable", "OldDeviceUnavailable", "CategoryChange"}), routeRecords());
}

TEST_F(VEXOEngineKitAudioRouteTest, RefusedRouteKeepsTheWish) {
  // Forces the session's override to fail. The wish is still stored, and the switch is reset at
  // the end so later tests on the shared session are unaffected.
  session_.setOverrideFails(true);
  EXPECT_FALSE(kit_->setEnableSpeakerphone(true));
  EXPECT_TRUE(kit_->isSpeakerphoneEnabled());
  EXPECT_FALSE(kit_->switchAudioCategaryWithSpeaker(false));
  session_.setOverrideFails(false);
}

TEST_F(VEXOEngineKitAudioRouteTest, BackgroundAndForegroundAreReportedInThePlatformsOrder) {
  // Background then foreground produces four records. runUntilIdle lets queued work reach the kit,
  // and every record carries the user and the manual clock's time.
  Application::shared().enterBackground();
  Application::shared().enterForeground();
  env_.runUntilIdle();
  const std::string stamp = "|user-1|" + std::to_string(env_.manualClock().nowMs());
  EXPECT_EQ((Strings{"fgbg|0" + stamp, "fgbg|3" + stamp, "fgbg|2" + stamp, "fgbg|1" + stamp}),
            delegate_.stateRecords.entries());
}

TEST_F(VEXOEngineKitAudioRouteTest, RotationIsReportedAndTurnsTheLocalMirror) {
  auto view = std::make_shared<VideoView>();
  ASSERT_TRUE(kit_->setLocalView(view));
  const std::string stamp = "|user-1|" + std::to_string(env_.manualClock().nowMs());
  struct Case {
    InterfaceOrientation orientation;
    const char* record;
    ViewScale scale;
  };
  // Each case pairs an orientation with its expected record and the local view's scale. Both
  // landscape cases expect {1,-1}, and upside-down portrait expects {-1,1}.
  const std::vector<Case> cases = {
      {InterfaceOrientation::kLandscapeLeft, "stabar|2", {1, -1}},
      {InterfaceOrientation::kLandscapeRight, "stabar|1", {1, -1}},
      {InterfaceOrientation::kPortraitUpsideDown, "stabar|0", {-1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    // Cleared so each case sees only its own record.
    delegate_.stateRecords.clear();
    Application::shared().rotate(c.orientation);
    // Runs the queued setLocalViewMirrorOrNot so the view's transform is current before it is
    // checked.
    env_.runUntilIdle();
    EXPECT_EQ(Strings{c.record + stamp}, delegate_.stateRecords.entries());
    EXPECT_EQ(c.scale, view->transform());
  }
}

}  // namespace
}  // namespace doridoraz::kittest
