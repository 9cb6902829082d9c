/*
 * Table-driven gtest cases check each mapping on both sides of its boundaries. Absent optionals
 * are turned into the kNone sentinel, so EXPECT_EQ can compare every row as plain integers.
 * SCOPED_TRACE labels each row, so a failure names the input that caused it.
 */
#include "bridge/VEXOEngineKitMappings.h"

#include <gtest/gtest.h>

#include <string>

namespace doridoraz {
namespace {

// The sentinel is none of the profile values the cases expect, so an absent result can never match
// a real profile.
constexpr int kNone = -100;

int32_t valueOr(std::optional<VexoVideoProfile> profile) { return profile ? static_cast<int32_t>(*profile) : kNone; }

TEST(VEXOEngineKitMappingsTest, ResolutionIndexesMapToTheirVideoProfiles) {
  struct Case {
    int32_t resolution;
    int32_t profile;
  };
  // -1 and INT32_MIN exercise the unsigned wrap in the range check, and 6 is one past the end of
  // the table.
  constexpr Case kCases[] = {{-1, kNone}, {0, 11},    {1, 10},           {2, 0}, {3, 3}, {4, 6},
                             {5, 9},      {6, kNone}, {INT32_MIN, kNone}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.resolution);
    EXPECT_EQ(c.profile, valueOr(vexoKitProfileForResolution(c.resolution)));
  }
}

TEST(VEXOEngineKitMappingsTest, VideoProfileIndexesAboveElevenAreRefused) {
  struct Case {
    int32_t index;
    int32_t profile;
  };
  // 11 is the last index accepted and 12 the first refused.
  constexpr Case kCases[] = {{-1, kNone}, {0, 0}, {7, 7}, {11, 11}, {12, kNone}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(c.profile, valueOr(vexoKitVideoProfile(c.index)));
  }
}

TEST(VEXOEngineKitMappingsTest, ProfilesOutsideTheirTableKeepThePreviousOne) {
  struct Case {
    int32_t requested;
    int32_t previous;
    int32_t transport;
    int32_t channel;
  };
  // Each row feeds the same inputs to both functions. {2, 1, 3, 2} shows transport shifting 2 to 3
  // while channel keeps 2. In {3, 0, 0, 0}, a request of 3 is outside both ranges, so both return
  // the previous 0.
  constexpr Case kCases[] = {
      {0, 3, 1, 0}, {1, 3, 2, 1}, {2, 1, 3, 2}, {7, 2, 2, 2}, {-1, 1, 1, 1}, {3, 0, 0, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.requested) + " after " + std::to_string(c.previous));
    EXPECT_EQ(c.transport, vexoKitTransportProfile(c.requested, c.previous));
    EXPECT_EQ(c.channel, vexoKitChannelProfile(c.requested, c.previous));
  }
}

TEST(VEXOEngineKitMappingsTest, BroadcastRolesShiftByOneAndOthersBecomeZero) {
  EXPECT_EQ(1, vexoKitBroadcastRole(0));
  EXPECT_EQ(2, vexoKitBroadcastRole(1));
  // 2 is not shifted to 3; it falls to the default of 0.
  EXPECT_EQ(0, vexoKitBroadcastRole(2));
  EXPECT_EQ(0, vexoKitBroadcastRole(-1));
}

TEST(VEXOEngineKitMappingsTest, MediaIsGuaranteedFromTheFoundationVersionOfItsKind) {
  struct Case {
    double version;
    bool audio;
    bool video;
  };
  // The rows sit on either side of each threshold: 1140.10 and 1140.11 for audio, 1144.16 and
  // 1144.17 for video. The literals match the constants exactly, so the inclusive comparison
  // holds.
  constexpr Case kCases[] = {
      {1140.10, false, false}, {1140.11, true, false}, {1141.0, true, false},
      {1144.16, true, false},  {1144.17, true, true},  {1600.0, true, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(c.audio, vexoKitIsMediaGuaranteed(c.version, false));
    EXPECT_EQ(c.video, vexoKitIsMediaGuaranteed(c.version, true));
  }
}

TEST(VEXOEngineKitMappingsTest, OrientationRecordValuesAndPortraitFollowTheLandscapeOrientations) {
  struct Case {
    InterfaceOrientation orientation;
    const char* value;
    bool portrait;
  };
  // kUnknown and kPortraitUpsideDown show that any non-landscape orientation counts as portrait.
  constexpr Case kCases[] = {
      {InterfaceOrientation::kUnknown, "0", true},
      {InterfaceOrientation::kPortrait, "0", true},
      {InterfaceOrientation::kPortraitUpsideDown, "0", true},
      {InterfaceOrientation::kLandscapeRight, "1", false},
      {InterfaceOrientation::kLandscapeLeft, "2", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.orientation));
    EXPECT_EQ(c.value, vexoKitOrientationValue(c.orientation));
    EXPECT_EQ(c.portrait, vexoKitIsPortrait(c.orientation));
  }
}

TEST(VEXOEngineKitMappingsTest, CaptureOrientationFlipsOnlyBetweenZeroAndOneEighty) {
  // EXPECT_EQ compares an int with std::optional<int> through optional's comparison operators, and
  // an empty optional compares unequal.
  EXPECT_EQ(180, vexoKitFlippedCaptureOrientation(0));
  EXPECT_EQ(0, vexoKitFlippedCaptureOrientation(180));
  EXPECT_FALSE(vexoKitFlippedCaptureOrientation(90).has_value());
  // 90 and 270 stay absent rather than being mapped to another angle.
  EXPECT_FALSE(vexoKitFlippedCaptureOrientation(270).has_value());
}

}  // namespace
}  // namespace doridoraz
