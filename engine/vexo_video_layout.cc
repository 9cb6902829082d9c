#include "engine/vexo_video_layout.h"

namespace doridoraz {

namespace {

// -3 becomes -4 and 3 becomes 2: always the even number below.
int32_t evenBelow(int32_t value) { return value % 2 != 0 ? value - 1 : value; }

}  // namespace

VexoVideoLayoutItem vexoEvenLayoutItem(const VexoVideoLayoutItem& item) {
  VexoVideoLayoutItem even = item;
  even.x = evenBelow(item.x);
  even.y = evenBelow(item.y);
  even.width = evenBelow(item.width);
  even.height = evenBelow(item.height);
  return even;
}

}  // namespace doridoraz
