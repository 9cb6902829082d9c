#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "service/DoridoRAZ.h"
#include "testing/thread_trace.h"

namespace doridoraz {

// The host's service delegate for tests: each callback becomes one line, in order of the calls:
//   "available"
//   "unavailable <code> <message>"
//   "sent <sequence> ok|failed <code> <message, or (null)>"
//   "received <sequence> <source user> <timestamp> <content>"
// and a callback that does not run on the main queue adds the line "NOT ON MAIN". Any thread.
class RecordingServiceDelegate {
 public:
  RecordingServiceDelegate();

  std::vector<std::string> lines() { return trace_.entries(); }
  // The lines that start with prefix.
  std::vector<std::string> linesStartingWith(const std::string& prefix);
  // Waits (at most kThreadWaitDeadline) until count lines start with prefix; true when they do.
  bool waitFor(const std::string& prefix, size_t count = 1);

  const std::shared_ptr<DoridoRAZServiceDelegate> delegate = std::make_shared<DoridoRAZServiceDelegate>();

 private:
  void add(std::string line);

  ThreadTrace trace_;
};

}  // namespace doridoraz
