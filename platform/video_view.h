#pragma once

#include <mutex>

namespace doridoraz {

// A 2-D scale of a view's content; -1 on an axis flips the picture along it.
struct ViewScale {
  double x = 1.0;
  double y = 1.0;

  bool operator==(const ViewScale&) const = default;
};

// A render view stand-in: the surface a media engine would draw one video into. The engine receives it as an opaque
// handle (its address); the library only sets its transform, which is how a local picture is mirrored.
// Owned by whoever shows it (shared); any thread, guarded by mu_.
class VideoView {
 public:
  VideoView() = default;
  VideoView(const VideoView&) = delete;
  VideoView& operator=(const VideoView&) = delete;

  ViewScale transform() const {
    std::lock_guard<std::mutex> lock(mu_);
    return transform_;
  }
  void setTransform(ViewScale scale) {
    std::lock_guard<std::mutex> lock(mu_);
    transform_ = scale;
  }

 private:
  mutable std::mutex mu_;
  // Guarded by mu_.
  ViewScale transform_;
};

}  // namespace doridoraz
