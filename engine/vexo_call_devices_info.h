#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace doridoraz {

// One device to call.
struct VexoCallDeviceInfo {
  std::string deviceId;
  std::string appkey;
};

// A device call request.
struct VexoCallDevicesInfo {
  std::string channelId;
  int32_t allowVideo = 0;  // filled in by the engine from its current channel
  std::string callType;    // filled in by the engine
  std::string outerBizId;  // filled in by the engine
  std::string ext;         // passed through to the peer
  std::vector<VexoCallDeviceInfo> devices;
};

}  // namespace doridoraz
