#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "platform/geometry.h"
#include "platform/tree_node.h"

namespace doridoraz {

// A layer stand-in: a rectangle in its superlayer, with sublayers drawn in order (the last on top). Nothing is
// drawn; the tree only records where each layer would be. Made with std::make_shared; a layer owns its sublayers
// and points weakly to its superlayer.
// Main queue only, like the views that hold layers; no lock.
class Layer : public TreeNode<Layer> {
 public:
  Layer() = default;
  virtual ~Layer() = default;

  Rect frame() const { return frame_; }
  void setFrame(Rect frame) { frame_ = frame; }

  // Puts layer on top of the sublayers, taking it from its former superlayer. Refused (false, nothing changed) for
  // a null layer, this layer or one of its superlayers.
  bool addSublayer(std::shared_ptr<Layer> layer) { return insertChild(std::move(layer), kAtEnd); }
  // Takes this layer out of its superlayer; nothing without one.
  void removeFromSuperlayer() { detachFromParent(); }

  std::shared_ptr<Layer> superlayer() const { return parentNode(); }
  const std::vector<std::shared_ptr<Layer>>& sublayers() const { return childNodes(); }

 private:
  Rect frame_;
};

}  // namespace doridoraz
