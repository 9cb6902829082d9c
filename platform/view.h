#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/export.h"
#include "platform/geometry.h"
#include "platform/layer.h"
#include "platform/tree_node.h"

namespace doridoraz {

// A colour with red, green, blue and alpha components from 0.0 to 1.0.
struct Color {
  double red = 0.0;
  double green = 0.0;
  double blue = 0.0;
  double alpha = 1.0;

  static constexpr Color black() { return {0.0, 0.0, 0.0, 1.0}; }
  static constexpr Color white() { return {1.0, 1.0, 1.0, 1.0}; }
  static constexpr Color clear() { return {0.0, 0.0, 0.0, 0.0}; }

  bool operator==(const Color&) const = default;
};

// How a view fits its content into its bounds, numbered as the platform numbers them.
enum class ViewContentMode : int64_t {
  kScaleToFill = 0,      // stretched to the bounds
  kScaleAspectFit = 1,   // scaled to fit, keeping the aspect; the rest stays empty
  kScaleAspectFill = 2,  // scaled to fill, keeping the aspect; the overflow is cut off
};

// A view stand-in for the views that the library hands to the host or takes from it: its geometry, tag, visibility,
// colours, border and content mode, and its place in a tree of views. Nothing renders; the tree only records what
// would be on screen and in which order (the last subview on top). Made with std::make_shared; a view owns its
// subviews and its layer and points weakly to its superview.
//
// Main queue only, as on the platform; no lock. Subclasses (render views) may react to frame changes.
class DORIDORAZ_EXPORT View : public TreeNode<View> {
 public:
  View() : View(Rect{}) {}
  explicit View(Rect frame);
  virtual ~View() = default;

  // The view's rectangle in its superview. Setting it moves the view and resizes its bounds.
  Rect frame() const { return frame_; }
  virtual void setFrame(Rect frame);
  // The view's own coordinate space: an origin of its own and the frame's size. Setting it keeps the center.
  Rect bounds() const { return {boundsOrigin_, frame_.size}; }
  void setBounds(Rect bounds);
  // The middle of the frame, in the superview. Setting it moves the frame and keeps its size.
  Point center() const { return frame_.center(); }
  void setCenter(Point center);

  // 0 until set.
  int64_t tag() const { return tag_; }
  void setTag(int64_t tag) { tag_ = tag; }

  bool isHidden() const { return hidden_; }
  void setHidden(bool hidden) { hidden_ = hidden; }

  // None (see-through) until set.
  std::optional<Color> backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(std::optional<Color> color) { backgroundColor_ = color; }

  // 0 and opaque black until set, as on the platform.
  double borderWidth() const { return borderWidth_; }
  void setBorderWidth(double width) { borderWidth_ = width; }
  Color borderColor() const { return borderColor_; }
  void setBorderColor(Color color) { borderColor_ = color; }

  // kScaleToFill until set.
  ViewContentMode contentMode() const { return contentMode_; }
  void setContentMode(ViewContentMode mode) { contentMode_ = mode; }

  // Whether subviews are cut off at the bounds; false until set.
  bool clipsToBounds() const { return clipsToBounds_; }
  void setClipsToBounds(bool clips) { clipsToBounds_ = clips; }

  // The view's layer, where a host may add layers of its own (a camera preview).
  const std::shared_ptr<Layer>& layer() const { return layer_; }

  std::shared_ptr<View> superview() const { return parentNode(); }
  // Back to front.
  const std::vector<std::shared_ptr<View>>& subviews() const { return childNodes(); }

  // Puts view on top of the subviews, taking it from its former superview (a subview already here moves to the
  // top). Refused (false, nothing changed) for a null view, this view or one of its superviews.
  bool addSubview(std::shared_ptr<View> view);
  // Puts view at index among the subviews (on top when index is past the end), taking it from its former
  // superview first. Refused as addSubview.
  bool insertSubview_atIndex(std::shared_ptr<View> view, size_t index);
  // Moves view, when it is a subview of this view, to the top; nothing otherwise.
  void bringSubviewToFront(const std::shared_ptr<View>& view);
  // Takes this view out of its superview; nothing without one. The superview's reference may have been the last.
  void removeFromSuperview() { detachFromParent(); }

  // This view when its tag is tag, else the first view with that tag among its subviews, depth first, back to
  // front; null when there is none.
  std::shared_ptr<View> viewWithTag(int64_t tag);

 private:
  Rect frame_;
  Point boundsOrigin_;
  int64_t tag_ = 0;
  bool hidden_ = false;
  std::optional<Color> backgroundColor_;
  double borderWidth_ = 0.0;
  Color borderColor_ = Color::black();
  ViewContentMode contentMode_ = ViewContentMode::kScaleToFill;
  bool clipsToBounds_ = false;
  const std::shared_ptr<Layer> layer_;
};

}  // namespace doridoraz
