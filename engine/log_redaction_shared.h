#pragma once

#include <optional>
#include <string>

namespace doridoraz {

// The redacted copy (redactCredentialsForLog) of one received message, shared by the log lines that show the message
// on its way through the layers of one thread: the bridge's, the engine's and its signaling channel's. The copy is
// made once, when the first line that shows it asks for it, and never when no line does. A sharing made for a text
// while an enclosing one for the very same string (the same object, not merely equal text) lives on this thread
// uses the enclosing one's copy; any other makes its own. Lives on the stack of the thread that logs, inside the
// life of its text, and ends before any sharing made earlier on that thread.
class SharedLogRedaction {
 public:
  explicit SharedLogRedaction(const std::string& text);
  ~SharedLogRedaction();
  SharedLogRedaction(const SharedLogRedaction&) = delete;
  SharedLogRedaction& operator=(const SharedLogRedaction&) = delete;

  // The redacted copy of the text, made on the first call through any sharing of it.
  const std::string& redacted();

 private:
  // The sharing that keeps the copy for text among innermost and those it was made inside; null when none is for
  // text.
  static SharedLogRedaction* enclosingFor(const std::string& text, SharedLogRedaction* innermost);

  const std::string& text_;
  // This thread's innermost sharing when this one was made (null when none), put back when this one ends.
  SharedLogRedaction* const enclosing_;
  // The enclosing sharing for the same text, which makes and keeps the copy; null when this one does.
  SharedLogRedaction* const owner_;
  // The copy, once made; only where owner_ is null.
  std::optional<std::string> redacted_;
};

}  // namespace doridoraz
