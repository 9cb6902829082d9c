#pragma once

#include <cstdint>

#include "platform/geometry.h"

namespace doridoraz {

// How a video is fitted into a view: the scale, the black bars and the display size the engine is given.
// Pure functions; any thread.

// The scale that fits a video of videoWidth x videoHeight into a view of viewWidth x viewHeight: the smaller of
// viewWidth / videoWidth and viewHeight / videoHeight. Not finite when a video side is 0; fitVideoIntoFrame guards
// against that, callers of this function alone must too.
double getRatioWithViewWidth_viewHeight_videoWidth_videoHeight(double viewWidth, double viewHeight, double videoWidth,
                                                               double videoHeight);

// A double as a whole number, cut toward zero and held to the int32_t range; NaN gives 0.
int32_t clampedInt32(double value);

// A video fitted into a frame, keeping its aspect, centred between black bars.
struct FittedVideo {
  // Width of the left bar and height of the top bar, in points.
  double blackBgLeftX = 0.0;
  double blackBgTopY = 0.0;
  // Where the picture lies in the frame's own coordinates: (left bar, top bar, fitted width, fitted height).
  Rect picture;
  // The fitted size as the whole numbers the engine takes (clampedInt32).
  int32_t displayWidth = 0;
  int32_t displayHeight = 0;
};

// The fitted geometry of a video of size video in a frame of size frame. A video with a width or height that is
// not a positive number (a size never set) fills the frame: no bars, the frame's own size.
FittedVideo fitVideoIntoFrame(Size frame, Size video);

}  // namespace doridoraz
