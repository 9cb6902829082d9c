/*
 * Checks the enum helpers against fixed tables. It covers video profile indices -1 to 12 plus
 * 1000, the swap flag and the default size. It also covers the channel profile mappings, the
 * transport fallback to 3, the single leaving user status, and the error texts and numbers hosts
 * receive.
 */
#include "engine/vexo_engine_enums.h"

#include <gtest/gtest.h>

#include <optional>

namespace doridoraz {
namespace {

// profile is a raw integer so out-of-range values can be cast in; a nullopt size means the profile
// is refused.
struct ProfileCase {
  int32_t profile;
  std::optional<VexoVideoSize> size;
};

TEST(VexoEngineEnumsTest, VideoProfileTableGivesCaptureSizes) {
  // -1, 7, 12 and 1000 cover below the table, its gap and above it.
  const ProfileCase cases[] = {
      {-1, std::nullopt},
      {0, VexoVideoSize{288, 288, 20}},
      {1, VexoVideoSize{288, 288, 25}},
      {2, VexoVideoSize{368, 640, 15}},
      {3, VexoVideoSize{368, 640, 20}},
      {4, VexoVideoSize{368, 360, 20}},
      {5, VexoVideoSize{368, 640, 25}},
      {6, VexoVideoSize{368, 640, 20}},
      {7, std::nullopt},
      {8, VexoVideoSize{720, 1280, 20}},
      {9, VexoVideoSize{720, 1280, 25}},
      {10, VexoVideoSize{272, 480, 12}},
      {11, VexoVideoSize{176, 320, 10}},
      {12, std::nullopt},
      {1000, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    // With swap off, each size must match the table entry as stored.
    EXPECT_EQ(c.size, vexoVideoProfileSize(static_cast<VexoVideoProfile>(c.profile), false));
  }
}

TEST(VexoEngineEnumsTest, SwapExchangesWidthAndHeight) {
  EXPECT_EQ((VexoVideoSize{360, 368, 20}), vexoVideoProfileSize(static_cast<VexoVideoProfile>(4), true));
  // A missing profile stays missing with swap set; only present sizes are exchanged.
  EXPECT_EQ(std::nullopt, vexoVideoProfileSize(static_cast<VexoVideoProfile>(7), true));
  EXPECT_EQ((VexoVideoSize{360, 640, 20}), kVexoDefaultVideoSize);
}

TEST(VexoEngineEnumsTest, ChannelProfilesMapToCallTypeAndMediaValue) {
  struct Case {
    int32_t profile;
    std::optional<std::string> callType;
    std::optional<int32_t> mediaValue;
  };
  // 3 and -1 fall outside the switch cases and reach both nullopt returns.
  const Case cases[] = {{0, "live", 1},
                        {1, "chat", 0},
                        {2, "conference", 2},
                        {3, std::nullopt, std::nullopt},
                        {-1, std::nullopt, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    const auto profile = static_cast<VexoChannelProfile>(c.profile);
    EXPECT_EQ(c.callType, vexoChannelProfileCallType(profile));
    EXPECT_EQ(c.mediaValue, vexoChannelProfileMediaValue(profile));
  }
}

TEST(VexoEngineEnumsTest, TransportProfilesOtherThanOneAndTwoBecomeThree) {
  // Pairs of the value given and the value handed on: 0, 7 and -2 all fall through to 3.
  const std::pair<int32_t, int32_t> cases[] = {{1, 1}, {2, 2}, {3, 3}, {0, 3}, {7, 3}, {-2, 3}};
  for (const auto& [given, handed] : cases) {
    SCOPED_TRACE(given);
    EXPECT_EQ(handed, vexoMediaTransportProfile(static_cast<VexoTransportProfile>(given)));
  }
}

TEST(VexoEngineEnumsTest, OnlyUserStatusThreeIsAPlainLeave) {
  EXPECT_EQ(VexoUserLeftChannelReason::kStatusLeft, vexoUserLeftChannelReason(3));
  // -3 shows that only the exact value 3 counts as a plain leave.
  for (int32_t status : {0, 1, 2, 4, -3}) {
    EXPECT_EQ(VexoUserLeftChannelReason::kOther, vexoUserLeftChannelReason(status));
  }
}

TEST(VexoEngineEnumsTest, ErrorTextsAreTheHostsTexts) {
  // The channel id is placed as given between the fixed texts.
  EXPECT_EQ("joinChannel fail, should leaveChannel 7f3a first", vexoJoinWhileInChannelText("7f3a"));
  EXPECT_STREQ("Generate local sdp & candidate timeout", kVexoLocalSdpTimeoutText);
  EXPECT_STREQ("Receive SDP & candidate timeout", kVexoRemoteSdpTimeoutText);
  EXPECT_STREQ("Creat PeerConnection Failed", kVexoPeerConnectionFailedText);
  EXPECT_EQ(2000, kVexoJoinWarningCode);
  // Fixes each error event's number, since hosts receive the number as onError's first argument.
  const std::pair<VexoErrorEvent, int32_t> values[] = {
      {VexoErrorEvent::kJoinWhileInChannel, 3}, {VexoErrorEvent::kJoinRefused, 4},
      {VexoErrorEvent::kLocalSdpTimeout, 5},    {VexoErrorEvent::kRemoteSdpTimeout, 6},
      {VexoErrorEvent::kLeaveFailed, 9},        {VexoErrorEvent::kPeerConnectionFailed, 12},
      {VexoErrorEvent::kKickFailed, 13},        {VexoErrorEvent::kCancelCallFailed, 15}};
  for (const auto& [event, value] : values) {
    EXPECT_EQ(value, static_cast<int32_t>(event));
  }
}

}  // namespace
}  // namespace doridoraz
