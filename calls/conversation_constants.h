#pragma once

#include <cstdint>

namespace doridoraz {

// Where the façade keeps the session id of the current call or room (user defaults).
inline constexpr char kSessionIdKey[] = "norvel_sid_str";

// The business id of the channels of calls.
inline constexpr char kBizId[] = "norvel";

// The engine's channel profile of a room, with or without video.
inline constexpr int32_t kRoomChannelProfile = 2;

}  // namespace doridoraz
