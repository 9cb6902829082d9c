#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>

namespace doridoraz {

// One tile of a mixed-video layout. A plain value.
struct VexoEngineKitVideoLayoutItem {
  int32_t x = 0;
  int32_t y = 0;
  int32_t z = 0;
  int32_t width = 0;
  int32_t height = 0;
};

// The dictionary handed to setVideoLayout: the keys "frameWidth" and "frameHeight" name a number, every other key is
// a user id and names that user's tile. Enumerated in key order.
using VexoEngineKitVideoLayoutValue = std::variant<int64_t, VexoEngineKitVideoLayoutItem>;
using VexoEngineKitVideoLayout = std::map<std::string, VexoEngineKitVideoLayoutValue>;

}  // namespace doridoraz
