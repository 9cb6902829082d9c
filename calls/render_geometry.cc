/*
 * Fits a video into a frame by the smaller of the two side scales, so one side fills the frame and
 * the other leaves equal bars; the fitted size is then held to the int32_t range for the engine.
 */
#include "calls/render_geometry.h"

#include <cmath>
#include <limits>

namespace doridoraz {

double getRatioWithViewWidth_viewHeight_videoWidth_videoHeight(double viewWidth, double viewHeight, double videoWidth,
                                                               double videoHeight) {
  const double widthRatio = viewWidth / videoWidth;
  const double heightRatio = viewHeight / videoHeight;
  // The smaller scale keeps the whole picture inside the view: for a 1280x720 view and a 368x640
  // video the scales are about 3.48 and 1.125, so 1.125 is returned.
  return heightRatio < widthRatio ? heightRatio : widthRatio;
}

int32_t clampedInt32(double value) {
  if (std::isnan(value)) {
    return 0;
  }
  constexpr double kMax = std::numeric_limits<int32_t>::max();
  constexpr double kMin = std::numeric_limits<int32_t>::min();
  // Compared as doubles, so anything at or past the limit, infinity included, gives the limit
  // instead of an out-of-range conversion; the same holds below kMin.
  if (value >= kMax) {
    return std::numeric_limits<int32_t>::max();
  }
  if (value <= kMin) {
    return std::numeric_limits<int32_t>::min();
  }
  return static_cast<int32_t>(value);
}

FittedVideo fitVideoIntoFrame(Size frame, Size video) {
  FittedVideo fitted;
  // "> 0" is false for NaN too.
  if (!(video.width > 0.0) || !(video.height > 0.0)) {
    fitted.picture = makeRect(0.0, 0.0, frame.width, frame.height);
  } else {
    const double ratio =
        getRatioWithViewWidth_viewHeight_videoWidth_videoHeight(frame.width, frame.height, video.width, video.height);
    const double width = video.width * ratio;
    const double height = video.height * ratio;
    // Half of the leftover goes to each side: 1280 - 414 = 866, so the left bar is 433 points.
    fitted.blackBgLeftX = (frame.width - width) * 0.5;
    fitted.blackBgTopY = (frame.height - height) * 0.5;
    fitted.picture = makeRect(fitted.blackBgLeftX, fitted.blackBgTopY, width, height);
  }
  fitted.displayWidth = clampedInt32(fitted.picture.width());
  fitted.displayHeight = clampedInt32(fitted.picture.height());
  return fitted;
}

}  // namespace doridoraz
