#pragma once

#include <optional>
#include <string>
#include <utility>

#include "platform/view.h"

namespace doridoraz {

// A view that shows one of the host application's images, named as the host names it ("girlPic"). Nothing is drawn,
// so only the name is kept; no image (the default) shows the background alone. Main queue only, like every view.
class ImageView : public View {
 public:
  explicit ImageView(std::optional<std::string> imageName = std::nullopt) : imageName_(std::move(imageName)) {}

  const std::optional<std::string>& imageName() const { return imageName_; }
  void setImageName(std::optional<std::string> name) { imageName_ = std::move(name); }

 private:
  std::optional<std::string> imageName_;
};

}  // namespace doridoraz
