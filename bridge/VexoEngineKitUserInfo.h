#pragma once

#include <string>

namespace doridoraz {

// One user of a channel as the engine kit reports it: the value of the dictionary of onChannelUserList, keyed by
// user id. A plain value.
struct VexoEngineKitUserInfo {
  std::string appId;
  std::string deviceId;
  std::string networkType;
  std::string os;
  std::string osVersion;
};

}  // namespace doridoraz
