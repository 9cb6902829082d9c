#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "platform/result.h"

namespace doridoraz {

// The log of a store whose writes may fail one after another (a full disk, a folder gone): the first failure of a run
// is logged in full, the ones after it only counted, and the first write that succeeds after them logs how many
// failed. A store that writes in a loop so says once that it cannot write, and once that it can again, instead of
// once a write. Any thread, guarded by mu_; the log line is written under it, so lines keep the order of the outcomes.
class WriteFailureLog {
 public:
  // Writes one line to the store's log. Must not call back into this object.
  using LogLine = std::function<void(const std::string& line)>;

  // Lines are "<subject>: <failure's message>" and "<subject>: written again after <n> failed writes", written with
  // logLine (none: the platform log).
  WriteFailureLog(std::string subject, LogLine logLine);
  WriteFailureLog(const WriteFailureLog&) = delete;
  WriteFailureLog& operator=(const WriteFailureLog&) = delete;

  void failed(const Result& failure);
  void succeeded();
  // Tells outcome to failed() or succeeded().
  void told(const Result& outcome);
  // Writes the line "<subject>: <text>", for what the store did that its readers of the log should know.
  void note(const std::string& text);

  // logLine, or the platform log when it is empty.
  static LogLine orPlatformLog(LogLine logLine);

 private:
  const std::string subject_;
  const LogLine logLine_;
  std::mutex mu_;
  // Guarded by mu_. The writes failed since the last one that succeeded.
  uint64_t failedInARow_ = 0;
};

}  // namespace doridoraz
