#pragma once

#include <cstdint>
#include <string>

namespace doridoraz {

// Broadcast (push) settings handed to setBroadcastConfig. A plain value.
struct VexoEngineKitBroadcastConfig {
  // The push address.
  std::string rtmpUrl;
  int32_t bitrate = 0;
};

}  // namespace doridoraz
