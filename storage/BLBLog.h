#pragma once

#include <cstdint>
#include <source_location>
#include <string>
#include <type_traits>

#include "storage/rolling_file_logger.h"

namespace doridoraz {

// The storage client's log switch, off until the application turns it on. While it is off no line of the client
// is formatted or written anywhere, the console included. Any thread.
class BLBLog {
 public:
  // Switches the log on when the file system of the application's home has at least 5 MiB free: replaces every
  // logger of the log facility with the console logger and a new rolling file logger. With less space nothing
  // changes.
  static void enableLog();
  // Switches the log off; the loggers stay registered but receive nothing.
  static void disableLog();
  static bool isLogEnable();

  // The settings of the file logger that enableLog makes: the folder "BLBLogs" in the caches directory, the
  // process name as application name, the process clock, and the size, age, count and quota rules.
  static RollingFileLogger::Options defaultFileLoggerOptions();
  // Replaces those settings for later calls of enableLog (tests give a folder and a clock of their own).
  static void setFileLoggerOptions(RollingFileLogger::Options options);
};

// The format text of a log line and where it is written, taken from the call site.
struct BLBLogFormat {
  BLBLogFormat(const char* text, std::source_location location = std::source_location::current())  // NOLINT
      : text(text), location(location) {}
  const char* text;
  std::source_location location;
};

namespace blb_log_detail {

enum class Kind { kError, kWarning, kDebug, kVerbose };

// printf conversions for the arguments: texts as C strings, everything else as it is.
template <typename T>
auto printfArgument(const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    return value.c_str();
  } else {
    return value;
  }
}

std::string formatText(const char* format, ...);
void write(Kind kind, const BLBLogFormat& format, std::string text);

template <typename... Args>
void log(Kind kind, const BLBLogFormat& format, const Args&... args) {
  if (!BLBLog::isLogEnable()) {
    return;
  }
  if constexpr (sizeof...(Args) == 0) {
    write(kind, format, format.text);
  } else {
    write(kind, format, formatText(format.text, printfArgument(args)...));
  }
}

}  // namespace blb_log_detail

// The four kinds of line of the storage client, each written only while the log is on, with a printf format and
// its arguments (std::string and C strings for "%s"; cast 64-bit integers to long long or unsigned long long for
// "%lld" and "%llu"); nothing is formatted while it is off. The arguments themselves are made by the caller, log on
// or off: a call whose argument is costly to make (a description, a serialised dictionary) checks
// BLBLog::isLogEnable() first.
// An error line "[Error]: <text>" has reached every logger when the call returns.
template <typename... Args>
void blbLogError(BLBLogFormat format, const Args&... args) {
  blb_log_detail::log(blb_log_detail::Kind::kError, format, args...);
}
// "[Warning]: <text>", queued.
template <typename... Args>
void blbLogWarning(BLBLogFormat format, const Args&... args) {
  blb_log_detail::log(blb_log_detail::Kind::kWarning, format, args...);
}
// "[Debug]: <text>", queued.
template <typename... Args>
void blbLogDebug(BLBLogFormat format, const Args&... args) {
  blb_log_detail::log(blb_log_detail::Kind::kDebug, format, args...);
}
// "[Verbose]: <text>", queued.
template <typename... Args>
void blbLogVerbose(BLBLogFormat format, const Args&... args) {
  blb_log_detail::log(blb_log_detail::Kind::kVerbose, format, args...);
}

}  // namespace doridoraz
