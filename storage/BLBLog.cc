/*
 * Holds the process-wide log switch and the file logger settings, and turns each blbLog call into
 * a LogMessage for the shared LogFacility. enableLog takes the settings given to
 * setFileLoggerOptions, or the defaults, then rebuilds the facility's loggers. write tags each
 * line with its kind's prefix and flag and with the call site; errors reach the loggers at once,
 * the other kinds are queued.
 */
#include "storage/BLBLog.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <mutex>
#include <optional>

#include "platform/async_task.h"
#include "platform/data_root.h"
#include "platform/printf_text.h"
#include "storage/BLBNSLogger.h"
#include "storage/BLBUtil.h"

namespace doridoraz {

namespace {

std::atomic<bool> logEnabled{false};

std::mutex optionsMu;
// Guarded by optionsMu. Never destroyed: transfers may still log while the process exits.
std::optional<RollingFileLogger::Options>& fileLoggerOptions = *new std::optional<RollingFileLogger::Options>();

struct KindInfo {
  int flag;
  const char* prefix;
};

// The kVerbose case breaks to the shared return below, so it and any value outside the four kinds
// map to verbose.
KindInfo infoOf(blb_log_detail::Kind kind) {
  switch (kind) {
    case blb_log_detail::Kind::kError:
      return {kLogFlagError, "[Error]: "};
    case blb_log_detail::Kind::kWarning:
      return {kLogFlagWarning, "[Warning]: "};
    case blb_log_detail::Kind::kDebug:
      return {kLogFlagDebug, "[Debug]: "};
    case blb_log_detail::Kind::kVerbose:
      break;
  }
  return {kLogFlagVerbose, "[Verbose]: "};
}

}  // namespace

RollingFileLogger::Options BLBLog::defaultFileLoggerOptions() {
  RollingFileLogger::Options options;
  options.folder = StorePath(StorePath::Folder::kCaches, "BLBLogs");
  // No bundle identifier on this platform: the process name, as the application name falls back to.
  options.applicationName = program_invocation_short_name != nullptr ? program_invocation_short_name : "";
  options.clock = &processClock();
  return options;
}

void BLBLog::setFileLoggerOptions(RollingFileLogger::Options options) {
  std::lock_guard<std::mutex> lock(optionsMu);
  fileLoggerOptions = std::move(options);
}

void BLBLog::enableLog() {
  // With too little free space this returns before the switch is touched, so an earlier state, on
  // or off, stays.
  if (!BLBUtil::hasPhoneFreeSpace()) {
    return;
  }
  RollingFileLogger::Options options;
  {
    std::lock_guard<std::mutex> lock(optionsMu);
    // The settings are copied under the lock and the loggers built after it, so a concurrent
    // setFileLoggerOptions affects only later calls.
    options = fileLoggerOptions ? *fileLoggerOptions : defaultFileLoggerOptions();
  }
  logEnabled.store(true);
  LogFacility& facility = LogFacility::shared();
  // Removing every logger first keeps a second enableLog from adding a second console or file
  // logger; each call makes a fresh file logger.
  facility.removeAllLoggers();
  facility.addLogger(BLBNSLogger::sharedInstance());
  facility.addLogger(std::make_shared<RollingFileLogger>(std::move(options)));
  // Exceptions that the storage client's task continuations catch are written while the log is on.
  setContinuationExceptionObserver([](const std::string& text) {
    // blbLogError checks the switch on each call, so this observer stays installed after
    // disableLog but writes nothing.
    blbLogError("exception caught in a task continuation: %s", text);
  });
}

void BLBLog::disableLog() { logEnabled.store(false); }

bool BLBLog::isLogEnable() { return logEnabled.load(); }

namespace blb_log_detail {

std::string formatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vprintfText(format, args);
  va_end(args);
  return text;
}

void write(Kind kind, const BLBLogFormat& format, std::string text) {
  const KindInfo info = infoOf(kind);
  LogMessage message;
  // The prefix goes before the formatted text, e.g. "[Warning]: count 3".
  message.message = info.prefix + text;
  message.flag = info.flag;
  message.file = format.location.file_name();
  message.function = format.location.function_name();
  message.line = static_cast<int>(format.location.line());
  message.timestampMs = processClock().nowMs();
  // The first argument is false only for errors, which the facility hands to every logger before
  // returning; other kinds are queued until it processes or flushes them.
  LogFacility::shared().log(kind != Kind::kError, std::move(message));
}

}  // namespace blb_log_detail

}  // namespace doridoraz
