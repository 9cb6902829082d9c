#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace doridoraz {

// The parent and ordered children of a node in a tree of views or layers: a node owns its children and points
// weakly to its parent. Node is the derived class (View, Layer), which must be made with std::make_shared for its
// children to know their parent. No lock: callers keep to one thread (the main queue).
template <typename Node>
class TreeNode : public std::enable_shared_from_this<Node> {
 public:
  TreeNode() = default;
  TreeNode(const TreeNode&) = delete;
  TreeNode& operator=(const TreeNode&) = delete;

 protected:
  // An index past every child: insertChild at the end.
  static constexpr size_t kAtEnd = SIZE_MAX;

  ~TreeNode() = default;

  std::shared_ptr<Node> parentNode() const { return parent_.lock(); }
  const std::vector<std::shared_ptr<Node>>& childNodes() const { return children_; }

  // Makes child the index-th child of this node (the last one when index is past the end), taking it from its
  // former parent first. Refused (false, nothing changed) for a null child, this node or one of its ancestors,
  // which would make a cycle.
  bool insertChild(std::shared_ptr<Node> child, size_t index) {
    if (!child || child->isSelfOrAncestorOf(self())) {
      return false;
    }
    child->detachFromParent();
    child->parent_ = this->weak_from_this();
    children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(std::min(index, children_.size())),
                     std::move(child));
    return true;
  }

  // Takes this node out of its parent's children; nothing without a parent. The parent's reference may have been
  // the last one, so the caller must not touch this node afterwards unless it holds a reference of its own.
  void detachFromParent() {
    std::shared_ptr<Node> parent = parent_.lock();
    parent_.reset();
    if (parent) {
      std::erase_if(parent->children_, [this](const std::shared_ptr<Node>& c) { return c.get() == self(); });
    }
  }

 private:
  const Node* self() const { return static_cast<const Node*>(this); }

  bool isSelfOrAncestorOf(const Node* node) const {
    std::shared_ptr<const Node> held;  // keeps each ancestor alive while it is looked at
    for (const Node* above = node; above != nullptr; above = held.get()) {
      if (above == self()) {
        return true;
      }
      held = above->parent_.lock();
    }
    return false;
  }

  std::weak_ptr<Node> parent_;
  std::vector<std::shared_ptr<Node>> children_;
};

}  // namespace doridoraz
