/*
 * Keeps a per-thread stack of sharings linked by enclosing_. A new sharing of the same string
 * object defers to the enclosing root, which redacts once, on the first request.
 */
#include "engine/log_redaction_shared.h"

#include <cassert>

#include "engine/log_redaction.h"

namespace doridoraz {

namespace {

// The innermost sharing that lives on this thread; each one links to the one it was made inside.
thread_local SharedLogRedaction* innermostSharing = nullptr;

}  // namespace

SharedLogRedaction* SharedLogRedaction::enclosingFor(const std::string& text, SharedLogRedaction* innermost) {
  for (SharedLogRedaction* sharing = innermost; sharing != nullptr; sharing = sharing->enclosing_) {
    if (&sharing->text_ == &text) {
      // Collapse to the root: when the found sharing itself defers, take its owner, so owner_
      // never points at a sharing that defers.
      return sharing->owner_ != nullptr ? sharing->owner_ : sharing;
    }
  }
  return nullptr;
}

SharedLogRedaction::SharedLogRedaction(const std::string& text)
    : text_(text), enclosing_(innermostSharing), owner_(enclosingFor(text, innermostSharing)) {
  innermostSharing = this;
}

SharedLogRedaction::~SharedLogRedaction() {
  // Sharings must end newest first.
  assert(innermostSharing == this);
  innermostSharing = enclosing_;
}

const std::string& SharedLogRedaction::redacted() {
  if (owner_ != nullptr) {
    return owner_->redacted();
  }
  if (!redacted_) {
    redacted_ = redactCredentialsForLog(text_);
  }
  return *redacted_;
}

}  // namespace doridoraz
