/*
 * Tests AudioSession on a fresh instance per test rather than the process-wide shared() one, so no
 * state carries over between tests. SetUp registers one observer that records every notification,
 * and reasons() turns them into reason codes, so each test can compare the sequence of
 * notifications with the changes it made.
 */
#include "platform/audio_session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace doridoraz {
namespace {

using Outputs = std::vector<std::string>;

class AudioSessionTest : public testing::Test {
 protected:
  void SetUp() override {
    // The id is kept so a test can remove this observer.
    observer_ =
        session_.addRouteChangeObserver([this](const AudioRouteChangeNotification& n) { notifications_.push_back(n); });
  }

  // -1 marks a notification with no reason, as postRouteChange can deliver.
  std::vector<int64_t> reasons() const {
    std::vector<int64_t> out;
    for (const auto& n : notifications_) {
      out.push_back(n.reason.value_or(-1));
    }
    return out;
  }

  AudioSession session_;
  uint64_t observer_ = 0;
  std::vector<AudioRouteChangeNotification> notifications_;
};

TEST_F(AudioSessionTest, HeadphonesPluggedInAndOutChangeTheRouteWithTheirReasons) {
  EXPECT_EQ(Outputs{kAudioPortBuiltInReceiver}, session_.currentRouteOutputs());

  session_.connectOutput(kAudioPortHeadphones);
  EXPECT_EQ(Outputs{kAudioPortHeadphones}, session_.currentRouteOutputs());
  // Repeated connects and disconnects of the same type post nothing, so the four calls give only
  // two notifications.
  session_.connectOutput(kAudioPortHeadphones);  // already in: no change
  session_.disconnectOutput(kAudioPortHeadphones);
  session_.disconnectOutput(kAudioPortHeadphones);  // already out: no change
  EXPECT_EQ(Outputs{kAudioPortBuiltInReceiver}, session_.currentRouteOutputs());

  ASSERT_EQ(
      (std::vector<int64_t>{kAudioRouteChangeReasonNewDeviceAvailable, kAudioRouteChangeReasonOldDeviceUnavailable}),
      reasons());
  // previousOutputs is the route before each change: the receiver before plugging in, the
  // headphones before pulling out.
  EXPECT_EQ(Outputs{kAudioPortBuiltInReceiver}, notifications_[0].previousOutputs);
  EXPECT_EQ(Outputs{kAudioPortHeadphones}, notifications_[1].previousOutputs);
}

TEST_F(AudioSessionTest, LoudspeakerOverrideHoldsUntilTheRouteOrCategoryChanges) {
  ASSERT_TRUE(session_.overrideOutputAudioPort(AudioPortOverride::kSpeaker).ok());
  EXPECT_EQ(Outputs{kAudioPortBuiltInSpeaker}, session_.currentRouteOutputs());

  // Connecting Bluetooth clears the speaker override and becomes the route.
  session_.connectOutput(kAudioPortBluetoothA2DP);
  EXPECT_EQ(AudioPortOverride::kNone, session_.outputAudioPortOverride());
  EXPECT_EQ(Outputs{kAudioPortBluetoothA2DP}, session_.currentRouteOutputs());

  ASSERT_TRUE(session_.overrideOutputAudioPort(AudioPortOverride::kSpeaker).ok());
  session_.setCategory(kAudioCategoryPlayAndRecord);
  EXPECT_EQ(AudioPortOverride::kNone, session_.outputAudioPortOverride());
  EXPECT_EQ(kAudioCategoryPlayAndRecord, session_.category());
  // Setting the current category again posts no notification.
  session_.setCategory(kAudioCategoryPlayAndRecord);  // unchanged: no notification

  EXPECT_EQ((std::vector<int64_t>{kAudioRouteChangeReasonNewDeviceAvailable, kAudioRouteChangeReasonCategoryChange}),
            reasons());
}

TEST_F(AudioSessionTest, OptionsChangeWithoutARouteChangeWhileTheCategoryStays) {
  session_.setCategory_withOptions(kAudioCategoryPlayAndRecord,
                                   kAudioCategoryOptionMixWithOthers | kAudioCategoryOptionAllowBluetooth);
  // Options combine as bits: MixWithOthers 1 plus AllowBluetooth 4 gives 5.
  EXPECT_EQ(5u, session_.categoryOptions());
  // The same category with new options stores 13 but posts nothing.
  session_.setCategory_withOptions(kAudioCategoryPlayAndRecord, 13);
  EXPECT_EQ(13u, session_.categoryOptions());
  // setCategory passes options 0, so changing category clears them; this call and the first give
  // the two category-change reasons.
  session_.setCategory(kAudioCategorySoloAmbient);
  EXPECT_EQ(0u, session_.categoryOptions());
  EXPECT_EQ((std::vector<int64_t>{kAudioRouteChangeReasonCategoryChange, kAudioRouteChangeReasonCategoryChange}),
            reasons());
}

TEST_F(AudioSessionTest, RefusedOverrideFailsAndChangesNothing) {
  session_.setOverrideFails(true);
  const Result refused = session_.overrideOutputAudioPort(AudioPortOverride::kSpeaker);
  // A refused override reports code -1 with a message and leaves the override unchanged.
  EXPECT_EQ(-1, refused.code());
  EXPECT_FALSE(refused.message().empty());
  EXPECT_EQ(AudioPortOverride::kNone, session_.outputAudioPortOverride());

  session_.setOverrideFails(false);
  EXPECT_TRUE(session_.overrideOutputAudioPort(AudioPortOverride::kSpeaker).ok());
}

TEST_F(AudioSessionTest, RemovedObserverHearsNothingMore) {
  // A notification with no reason, recorded before the observer is removed.
  session_.postRouteChange({std::nullopt, {}});
  session_.removeRouteChangeObserver(observer_);
  EXPECT_EQ(0u, session_.routeChangeObserverCount());
  session_.connectOutput(kAudioPortHeadphones);
  // Only the posted notification was recorded; the connect after removal reached no observer.
  ASSERT_EQ(1u, notifications_.size());
  EXPECT_FALSE(notifications_[0].reason.has_value());
}

}  // namespace
}  // namespace doridoraz
