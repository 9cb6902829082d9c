#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace doridoraz {

// One tile of a mixed-video layout.
struct VexoVideoLayoutItem {
  int32_t x = 0;
  int32_t y = 0;
  int32_t z = 0;
  int32_t width = 0;
  int32_t height = 0;
  std::string userId;  // the user shown in the tile

  bool operator==(const VexoVideoLayoutItem&) const = default;
};

// A mixed-video layout request.
struct VexoVideoLayout {
  std::vector<VexoVideoLayoutItem> items;
  int32_t backgroundColor = 0;  // 0 from the engine kit
  int32_t frameWidth = 0;
  int32_t frameHeight = 0;
};

// The tile as the engine stores it: odd x, y, width and height lowered by one to the even number below;
// z and the user id unchanged.
VexoVideoLayoutItem vexoEvenLayoutItem(const VexoVideoLayoutItem& item);

}  // namespace doridoraz
