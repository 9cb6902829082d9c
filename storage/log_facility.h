#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace doridoraz {

class ThreadPoolQueue;

// The kinds of line, as flags.
inline constexpr int kLogFlagError = 1;
inline constexpr int kLogFlagWarning = 2;
inline constexpr int kLogFlagInfo = 4;
inline constexpr int kLogFlagDebug = 8;
inline constexpr int kLogFlagVerbose = 16;

// One line handed to the loggers: its text, its kind, where it was written and when.
struct LogMessage {
  std::string message;
  int flag = kLogFlagVerbose;
  std::string file;
  std::string function;
  int line = 0;
  int64_t timestampMs = 0;  // milliseconds since 1970-01-01 00:00 UTC
};

// Turns a message into the text a logger writes; nothing drops the line.
class LogFormatter {
 public:
  virtual ~LogFormatter() = default;
  virtual std::optional<std::string> formatLogMessage(const LogMessage& message) = 0;
};

// A destination of lines. The facility calls logMessage on its own queue, one line at a time; the formatter may be
// set from any thread.
class Logger {
 public:
  virtual ~Logger() = default;
  virtual void logMessage(const LogMessage& message) = 0;

  std::shared_ptr<LogFormatter> logFormatter() const;
  void setLogFormatter(std::shared_ptr<LogFormatter> formatter);

 protected:
  // The formatter's text when a formatter is set, otherwise the message's own text.
  std::optional<std::string> textOf(const LogMessage& message) const;

 private:
  mutable std::mutex mu_;
  // Guarded by mu_.
  std::shared_ptr<LogFormatter> formatter_;
};

// Hands each line to every registered logger, in order, on one queue of its own, so that loggers see one line at a
// time and lines keep their order. A synchronous line returns once every logger has it; other lines are queued.
// One per process; any thread.
class LogFacility {
 public:
  static LogFacility& shared();

  LogFacility();
  ~LogFacility();
  LogFacility(const LogFacility&) = delete;
  LogFacility& operator=(const LogFacility&) = delete;

  void addLogger(std::shared_ptr<Logger> logger);
  void removeAllLoggers();
  std::vector<std::shared_ptr<Logger>> allLoggers() const;

  void log(bool asynchronous, LogMessage message);
  // Waits until every line queued before the call has reached the loggers.
  void flush();

 private:
  void deliver(const LogMessage& message);

  std::unique_ptr<ThreadPoolQueue> queue_;
  mutable std::mutex mu_;
  // Guarded by mu_.
  std::vector<std::shared_ptr<Logger>> loggers_;
};

}  // namespace doridoraz
