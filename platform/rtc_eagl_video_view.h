#pragma once

#include <cstdint>
#include <utility>

#include "platform/geometry.h"
#include "platform/video_view.h"
#include "platform/view.h"

namespace doridoraz {

// The media engine's render view, as a stand-in: a view in the host's view tree that is also the surface the engine
// draws one video into (the engine kit takes it as a VideoView). The engine's two content-mode numbers are only
// kept. Made with std::make_shared; main queue only, like every view (the surface's transform is guarded on its own).
class RTCEAGLVideoView : public View, public VideoView {
 public:
  explicit RTCEAGLVideoView(Rect frame) : View(frame) {}

  // The numbers the media engine is given for how to fit its picture; 0 and 0 until set.
  void setContentModeExtern_mode(int32_t contentMode, int32_t mode) { contentModeExtern_ = {contentMode, mode}; }
  std::pair<int32_t, int32_t> contentModeExtern() const { return contentModeExtern_; }

 private:
  std::pair<int32_t, int32_t> contentModeExtern_{0, 0};
};

}  // namespace doridoraz
