/*
 * Checks the fit of a video into a frame against worked cases, the smaller-scale rule on its own,
 * and the clamping of fitted sizes to the int32_t range, including NaN, infinities and a frame too
 * large for it.
 */
#include "calls/render_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace doridoraz {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(RenderGeometryTest, FitsTheMixedVideoBetweenBlackBars) {
  struct Case {
    Size frame;
    Size video;
    double left;
    double top;
    double width;
    double height;
    int32_t displayWidth;
    int32_t displayHeight;
  };
  // Second case traced: 640 x 360 / 368 is about 626.09, so displayHeight is 626 and the top bar
  // is about (800 - 626.09) / 2 = 86.96.
  const Case kCases[] = {
      // Wider than the video: scale 1.125, bars left and right.
      {{1280, 720}, {368, 640}, 433.0, 0.0, 414.0, 720.0, 414, 720},
      // Taller: scale 360 / 368, bars above and below; the display size is cut toward zero.
      {{360, 800}, {368, 640}, 0.0, (800.0 - 640.0 * 360.0 / 368.0) / 2.0, 360.0, 640.0 * 360.0 / 368.0, 360, 626},
      // Exactly the video's aspect: no bars.
      {{720, 1280}, {360, 640}, 0.0, 0.0, 720.0, 1280.0, 720, 1280},
      // A size never set, or not a size at all, fills the frame.
      {{1280, 720}, {0, 0}, 0.0, 0.0, 1280.0, 720.0, 1280, 720},
      {{1280, 720}, {368, 0}, 0.0, 0.0, 1280.0, 720.0, 1280, 720},
      {{1280, 720}, {0, 640}, 0.0, 0.0, 1280.0, 720.0, 1280, 720},
      {{1280, 720}, {-368, 640}, 0.0, 0.0, 1280.0, 720.0, 1280, 720},
      {{1280, 720}, {368, -640}, 0.0, 0.0, 1280.0, 720.0, 1280, 720},
      {{1280, 720}, {kNaN, 640}, 0.0, 0.0, 1280.0, 720.0, 1280, 720},
      {{320.5, 480.9}, {0, 0}, 0.0, 0.0, 320.5, 480.9, 320, 480},
  };
  // The trace names the frame and video sizes, so a failing expectation shows which case it came
  // from.
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.frame.width) + "x" + std::to_string(c.frame.height) + " with " +
                 std::to_string(c.video.width) + "x" + std::to_string(c.video.height));
    const FittedVideo fitted = fitVideoIntoFrame(c.frame, c.video);
    EXPECT_DOUBLE_EQ(c.left, fitted.blackBgLeftX);
    EXPECT_DOUBLE_EQ(c.top, fitted.blackBgTopY);
    // The picture's origin must equal the bar sizes, since the bars are the picture's offset
    // within the frame.
    EXPECT_DOUBLE_EQ(c.left, fitted.picture.minX());
    EXPECT_DOUBLE_EQ(c.top, fitted.picture.minY());
    EXPECT_DOUBLE_EQ(c.width, fitted.picture.width());
    EXPECT_DOUBLE_EQ(c.height, fitted.picture.height());
    // Display sizes are compared exactly: they are whole numbers cut toward zero, as 480.9 becomes
    // 480.
    EXPECT_EQ(c.displayWidth, fitted.displayWidth);
    EXPECT_EQ(c.displayHeight, fitted.displayHeight);
  }
}

TEST(RenderGeometryTest, RatioIsTheSmallerOfTheTwoScales) {
  EXPECT_DOUBLE_EQ(1.125, getRatioWithViewWidth_viewHeight_videoWidth_videoHeight(1280, 720, 368, 640));
  EXPECT_DOUBLE_EQ(360.0 / 368.0, getRatioWithViewWidth_viewHeight_videoWidth_videoHeight(360, 800, 368, 640));
  // A video larger than the view gives a scale below one: 360 / 720 and 640 / 1280 are both 0.5.
  EXPECT_DOUBLE_EQ(0.5, getRatioWithViewWidth_viewHeight_videoWidth_videoHeight(360, 640, 720, 1280));
}

TEST(RenderGeometryTest, WholeNumbersAreHeldToTheRangeTheEngineTakes) {
  struct Case {
    double value;
    int32_t whole;
  };
  // Values at or past either limit, fractions beyond it included, clamp to the limit; fractions
  // inside are cut toward zero, so -2.9 gives -2, not -3.
  const Case kCases[] = {
      {0.0, 0},
      {2.9, 2},
      {-2.9, -2},
      {2147483647.0, INT32_MAX},
      {2147483647.9, INT32_MAX},
      {1e12, INT32_MAX},
      {kInf, INT32_MAX},
      {-2147483648.0, INT32_MIN},
      {-2147483648.9, INT32_MIN},
      {-1e12, INT32_MIN},
      {-kInf, INT32_MIN},
      {kNaN, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(c.whole, clampedInt32(c.value));
  }
  // A frame too large for the engine's numbers gives the largest display size, never a wrapped one.
  const FittedVideo huge = fitVideoIntoFrame({1e12, 1e12}, {368, 640});
  // The scale is 1e12 / 640 = 1.5625e9, so the picture is 5.75e11 by 1e12, both past INT32_MAX
  // before clamping.
  EXPECT_EQ(INT32_MAX, huge.displayWidth);
  EXPECT_EQ(INT32_MAX, huge.displayHeight);
}

}  // namespace
}  // namespace doridoraz
