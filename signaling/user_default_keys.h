#pragma once

#include <string>

namespace doridoraz {

// Keys in user defaults that the service keeps: the signed-in user id, the custom account id (each the empty text
// for a missing value), and the session id of the current call or room.
inline constexpr char kLoginRtcIdKey[] = "norvel_login_rtcid";
inline constexpr char kLoginCustomIdKey[] = "norvel_login_customid";
inline constexpr char kSessionIdKey[] = "norvel_sid_str";

// The text kept under key in the user defaults; the empty text when none is kept. Any thread.
std::string storedText(const char* key);

}  // namespace doridoraz
