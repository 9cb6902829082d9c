#pragma once

#include <memory>
#include <utility>

#include "platform/capture_session.h"
#include "platform/layer.h"

namespace doridoraz {

// How a preview fits the camera's picture into its frame.
enum class LayerVideoGravity {
  kResizeAspect,      // fitted, keeping the aspect (the platform's default)
  kResizeAspectFill,  // filled, keeping the aspect
  kResize,            // stretched
};

// A layer that would show what a capture session's camera sees; the host adds it to one of its views' layers.
// Nothing is shown. Made with std::make_shared; holds its session. Main queue only, like every layer.
class CaptureVideoPreviewLayer : public Layer {
 public:
  explicit CaptureVideoPreviewLayer(std::shared_ptr<CaptureSession> session) : session_(std::move(session)) {}

  const std::shared_ptr<CaptureSession>& session() const { return session_; }

  LayerVideoGravity videoGravity() const { return videoGravity_; }
  void setVideoGravity(LayerVideoGravity gravity) { videoGravity_ = gravity; }

 private:
  const std::shared_ptr<CaptureSession> session_;
  LayerVideoGravity videoGravity_ = LayerVideoGravity::kResizeAspect;
};

}  // namespace doridoraz
