/*
 * Maps the engine's enums to the values passed on. A channel profile gives a callType text and a
 * media value, and a transport profile gives the media engine's number. A video profile gives a
 * capture size from a twelve-entry table, and a user status gives a leave reason. Also builds the
 * error text for joining while already in a channel.
 */
#include "engine/vexo_engine_enums.h"

#include <array>
#include <utility>

namespace doridoraz {

namespace {

// Indexed by profile; profile 7 has no size. Profile 4 is 368 x 360 and profile 6 repeats profile 3.
constexpr std::array<std::optional<VexoVideoSize>, 12> kVideoProfiles = {{
    VexoVideoSize{288, 288, 20},
    VexoVideoSize{288, 288, 25},
    VexoVideoSize{368, 640, 15},
    VexoVideoSize{368, 640, 20},
    VexoVideoSize{368, 360, 20},
    VexoVideoSize{368, 640, 25},
    VexoVideoSize{368, 640, 20},
    std::nullopt,
    VexoVideoSize{720, 1280, 20},
    VexoVideoSize{720, 1280, 25},
    VexoVideoSize{272, 480, 12},
    VexoVideoSize{176, 320, 10},
}};

// The only server user status reported as a plain leave; every other status maps to kOther.
constexpr int32_t kUserStatusLeft = 3;

}  // namespace

std::string vexoJoinWhileInChannelText(const std::string& currentChannelId) {
  return "joinChannel fail, should leaveChannel " + currentChannelId + " first";
}

std::optional<std::string> vexoChannelProfileCallType(VexoChannelProfile profile) {
  switch (profile) {
    case VexoChannelProfile::kLive:
      return "live";
    case VexoChannelProfile::kChat:
      return "chat";
    case VexoChannelProfile::kConference:
      return "conference";
  }
  // Reached only for values outside the three members: a cast can put any int32_t in the enum, and
  // the switch returns for each named member.
  return std::nullopt;
}

std::optional<int32_t> vexoChannelProfileMediaValue(VexoChannelProfile profile) {
  switch (profile) {
    case VexoChannelProfile::kLive:
      return 1;
    case VexoChannelProfile::kChat:
      return 0;
    case VexoChannelProfile::kConference:
      return 2;
  }
  return std::nullopt;
}

int32_t vexoMediaTransportProfile(VexoTransportProfile profile) {
  switch (profile) {
    case VexoTransportProfile::kTransport1:
    case VexoTransportProfile::kTransport2:
      // 1 and 2 pass through unchanged; 3 and any other value, e.g. 0, 7 or -2, go through default
      // and become 3.
      return static_cast<int32_t>(profile);
    default:
      return static_cast<int32_t>(VexoTransportProfile::kTransport3);
  }
}

std::optional<VexoVideoSize> vexoVideoProfileSize(VexoVideoProfile profile, bool swap) {
  const auto index = static_cast<int32_t>(profile);
  // Checked before indexing: negatives and 12 upward give nullopt, as does the empty entry at 7.
  if (index < 0 || index >= static_cast<int32_t>(kVideoProfiles.size()) || !kVideoProfiles[index]) {
    return std::nullopt;
  }
  VexoVideoSize size = *kVideoProfiles[index];
  // With swap, profile 4's 368 x 360 becomes 360 x 368; fps is kept.
  if (swap) {
    std::swap(size.width, size.height);
  }
  return size;
}

VexoUserLeftChannelReason vexoUserLeftChannelReason(int32_t userStatus) {
  return userStatus == kUserStatusLeft ? VexoUserLeftChannelReason::kStatusLeft : VexoUserLeftChannelReason::kOther;
}

}  // namespace doridoraz
