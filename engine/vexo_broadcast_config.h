#pragma once

#include <cstdint>
#include <string>

namespace doridoraz {

// Broadcast (push) settings.
struct VexoBroadcastConfig {
  std::string rtmpUrl;  // the push address
  int32_t bitrate = 0;
};

}  // namespace doridoraz
