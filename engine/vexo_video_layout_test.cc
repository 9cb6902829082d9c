/*
 * A table-driven check of vexoEvenLayoutItem: odd values, already-even values, and negatives,
 * which round down, e.g. -3 to -4 and -7 to -8.
 */
#include "engine/vexo_video_layout.h"

#include <gtest/gtest.h>

namespace doridoraz {
namespace {

TEST(VexoVideoLayoutTest, OddPositionsAndSizesAreLoweredToEvenAndZKept) {
  struct Case {
    VexoVideoLayoutItem given;
    VexoVideoLayoutItem stored;
  };
  const Case cases[] = {
      {{3, 5, 7, 101, 99, "u1"}, {2, 4, 7, 100, 98, "u1"}},
      {{0, 2, 3, 640, 360, ""}, {0, 2, 3, 640, 360, ""}},
      {{-3, -1, -5, 1, -7, "u2"}, {-4, -2, -5, 0, -8, "u2"}},
  };
  for (const auto& c : cases) {
    // Each case has a different x, so x names the failing case.
    SCOPED_TRACE(c.given.x);
    EXPECT_EQ(c.stored, vexoEvenLayoutItem(c.given));
  }
}

}  // namespace
}  // namespace doridoraz
