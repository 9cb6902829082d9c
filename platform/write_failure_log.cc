/*
 * Counts runs of failed writes: failed() logs only the first failure of a run and counts the rest,
 * succeeded() logs that count and resets it, and told() hands an outcome to one of them. Every
 * line goes out through logLine_ while mu_ is held.
 */
#include "platform/write_failure_log.h"

#include <utility>

#include "platform/platform_log.h"

namespace doridoraz {

WriteFailureLog::WriteFailureLog(std::string subject, LogLine logLine)
    : subject_(std::move(subject)), logLine_(orPlatformLog(std::move(logLine))) {}

WriteFailureLog::LogLine WriteFailureLog::orPlatformLog(LogLine logLine) {
  if (logLine) {
    return logLine;
  }
  return [](const std::string& line) { platformLog("%s", line.c_str()); };
}

void WriteFailureLog::failed(const Result& failure) {
  std::lock_guard<std::mutex> lock(mu_);
  // Post-increment: only the call that finds the count at 0 logs, so 3 failures give one line and
  // leave the count at 3.
  if (failedInARow_++ == 0) {
    logLine_(subject_ + ": " + failure.message());
  }
}

void WriteFailureLog::succeeded() {
  std::lock_guard<std::mutex> lock(mu_);
  // The exchange resets the count and returns the old one, so a success with no failures before it
  // logs nothing.
  if (const uint64_t failed = std::exchange(failedInARow_, 0); failed > 0) {
    logLine_(subject_ + ": written again after " + std::to_string(failed) +
             (failed == 1 ? " failed write" : " failed writes"));
  }
}

void WriteFailureLog::told(const Result& outcome) {
  if (outcome.ok()) {
    succeeded();
  } else {
    failed(outcome);
  }
}

void WriteFailureLog::note(const std::string& text) {
  std::lock_guard<std::mutex> lock(mu_);
  logLine_(subject_ + ": " + text);
}

}  // namespace doridoraz
