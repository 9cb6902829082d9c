#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "platform/export.h"

namespace doridoraz {

// The host's log sink. Empty members are operations the host does not implement.
struct LoggerDelegate {
  // Called on the thread that logs, before the logging call returns.
  std::function<void(const std::string& line)> outputLogString;
};

// The one log sink of the service side. Each line of level 0 (error) to 4 (verbose) is wrapped with its level and
// the logging thread ("errorTips:<text>,threadId=<thread>") and then goes two ways:
// - to the log store (ServiceLogStore), asynchronously on the global pool, when logLevel is not above the line's
//   level (as read when the store hand-off runs); not at all while no store is set;
// - to the host's delegate, synchronously on the logging thread, unless logOff, when the level passes the host's
//   threshold: logLevel 0 lets 0 through, 1 lets 0 and 1, 2 lets 0 to 2, 3 every level but 4, any other value every
//   level (levels compared as unsigned values).
// A line of another level is never stored and reaches the delegate unwrapped.
// Process-wide; any thread: the fields are atomics that the host sets, and the lines waiting for the store are
// guarded by waitingMu_.
class DORIDORAZ_EXPORT NVLogger {
 public:
  static NVLogger& shareInstance();

  NVLogger(const NVLogger&) = delete;
  NVLogger& operator=(const NVLogger&) = delete;

  void logLevel_withString(int64_t level, const std::string& text);
  // The library keeps no log file of its own: always the empty text.
  std::string getLogFile() const { return {}; }

  bool logOff() const { return logOff_.load(); }
  void setLogOff(bool logOff) { logOff_.store(logOff); }
  int64_t logLevel() const { return logLevel_.load(); }
  void setLogLevel(int64_t logLevel) { logLevel_.store(logLevel); }
  // Held weakly.
  std::shared_ptr<LoggerDelegate> delegate() const { return delegate_.load().lock(); }
  void setDelegate(const std::shared_ptr<LoggerDelegate>& delegate) { delegate_.store(delegate); }

  // The wrapped form of a line of level 0 to 4; the text itself for any other level.
  static std::string wrappedLine(int64_t level, const std::string& text, const std::string& thread);
  // Whether the host's delegate receives a line of level when the threshold is logLevel.
  static bool delegateReceives(int64_t logLevel, int64_t level);

 private:
  struct StoredLine {
    int64_t level;
    std::string line;
  };

  // Held by the hand-off task: tells, when the task goes, whether it ran.
  struct HandOffTicket {
    explicit HandOffTicket(NVLogger* owner) : logger(owner) {}
    ~HandOffTicket();
    NVLogger* const logger;
    bool ran = false;
  };

  NVLogger() = default;
  // Hands the lines waiting for the store to it, on the global pool.
  void storeWaitingLines();

  std::atomic<bool> logOff_{false};
  std::atomic<int64_t> logLevel_{0};
  std::atomic<std::weak_ptr<LoggerDelegate>> delegate_;

  // Lines on their way to the store: one task on the global pool at a time takes all that are waiting, so that a
  // burst of lines does not wake the pool for each line.
  std::mutex waitingMu_;
  // Guarded by waitingMu_.
  std::vector<StoredLine> waiting_;
  bool storing_ = false;
};

// Log levels of the SDK logger.
inline constexpr int64_t kLogError = 0;
inline constexpr int64_t kLogWarn = 1;
inline constexpr int64_t kLogInfo = 2;
inline constexpr int64_t kLogDebug = 3;
inline constexpr int64_t kLogVerbose = 4;

// Logs message through the SDK logger in the form every caller uses: "<source file> 第<line>行: <message>\n\n".
void nvLog(int64_t level, std::string_view message, std::source_location where = std::source_location::current());

}  // namespace doridoraz
