#pragma once

#include <string>

namespace doridoraz {

// One user of a channel, as the channel's user list reports it.
struct VexoNativeEngineUserInfo {
  std::string appkey;
  std::string userId;
  std::string deviceId;
  std::string networkType;
  std::string os;
  std::string osVersion;
};

}  // namespace doridoraz
