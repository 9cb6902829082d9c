/*
 * Implements a view's geometry and subview moves. Frame, bounds and center all end in
 * View::setFrame, which also keeps the layer's frame equal to the view's. Every subview change
 * goes through insertChild.
 */
#include "platform/view.h"

#include <utility>

namespace doridoraz {

View::View(Rect frame) : frame_(frame), layer_(std::make_shared<Layer>()) { layer_->setFrame(frame); }

void View::setFrame(Rect frame) {
  frame_ = frame;
  layer_->setFrame(frame);
}

void View::setBounds(Rect bounds) {
  const Point keptCenter = center();
  boundsOrigin_ = bounds.origin;
  // The call is qualified so no subclass override of setFrame runs here. The new frame is centered
  // on the old center: center (100,100) with size 200x100 gives origin (0,50).
  View::setFrame({{keptCenter.x - bounds.size.width / 2.0, keptCenter.y - bounds.size.height / 2.0}, bounds.size});
}

void View::setCenter(Point center) {
  View::setFrame({{center.x - frame_.size.width / 2.0, center.y - frame_.size.height / 2.0}, frame_.size});
}

bool View::addSubview(std::shared_ptr<View> view) { return insertChild(std::move(view), kAtEnd); }

bool View::insertSubview_atIndex(std::shared_ptr<View> view, size_t index) {
  return insertChild(std::move(view), index);
}

void View::bringSubviewToFront(const std::shared_ptr<View>& view) {
  // Without this check, insertChild would adopt a view from another superview, as addSubview does.
  if (view && view->superview().get() == this) {
    // The view stays alive: the caller holds it.
    insertChild(view, kAtEnd);
  }
}

std::shared_ptr<View> View::viewWithTag(int64_t tag) {
  if (tag_ == tag) {
    return weak_from_this().lock();  // null for a view not made with std::make_shared
  }
  for (const std::shared_ptr<View>& subview : subviews()) {
    if (std::shared_ptr<View> found = subview->viewWithTag(tag)) {
      return found;
    }
  }
  return nullptr;
}

}  // namespace doridoraz
