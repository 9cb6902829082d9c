#include "engine/vexo_log.h"

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "engine/vexo_log_wanted.h"
#include "engine/vexo_platform.h"
#include "platform/clock.h"

namespace doridoraz {

namespace {

constexpr const char* kWebRtcFunction = "printWebRTCLog";

struct LogState {
  // Single words, written without the lock and read under it.
  std::atomic<int32_t> threshold{kVlogInfo};
  std::atomic<bool> console{true};
  std::atomic<bool> callback{false};

  std::recursive_mutex mu;
  // Guarded by mu: shared buffers, so that a line allocates nothing but the callback's copy.
  char date[16] = {};
  char time[32] = {};
  // The second that date and time (up to its milliseconds) were worked out for; -1 before the first line.
  int64_t stampedSecond = -1;
  char message[kVlogMaxTextBytes + 1] = {};
  char line[kVlogMaxTextBytes + 1] = {};
};

LogState& logState() {
  // Created with its default threshold on first use, by whichever call comes first, so that a threshold set
  // before the first line is kept. Kept for the life of the process: threads may log while statics go.
  static LogState* state = new LogState();
  return *state;
}

// Formats into buffer, cutting at the end what does not fit; buffer is always zero-terminated.
__attribute__((format(printf, 3, 4))) void formatCut(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, size, format, args);
  va_end(args);
}

// The date and time texts of now, in local time. The local time is worked out once a second; within the second
// only the milliseconds change.
void stampLocked(LogState& state) {
  // The real clock: log lines carry real time even under a test's mock clock.
  const int64_t nowMs = SystemClock().nowMs();
  const int64_t second = nowMs / 1000;
  const int millis = static_cast<int>(nowMs % 1000);
  if (second != state.stampedSecond) {
    const time_t seconds = static_cast<time_t>(second);
    struct tm local {};
    localtime_r(&seconds, &local);
    formatCut(state.date, sizeof(state.date), "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    formatCut(state.time, sizeof(state.time), "%02d:%02d:%02d.000", local.tm_hour, local.tm_min, local.tm_sec);
    state.stampedSecond = second;
  }
  // The time text ends in the three digits of the milliseconds.
  char* const digits = state.time + std::strlen(state.time) - 3;
  digits[0] = static_cast<char>('0' + millis / 100);
  digits[1] = static_cast<char>('0' + millis / 10 % 10);
  digits[2] = static_cast<char>('0' + millis % 10);
}

// Writes "<date> <time> <name>: [VEXO] <message>\n" into the line buffer, formatting the message straight after
// its prefix. Cutting the message at the end of the buffer gives the same line as formatting it whole and then
// cutting the line.
void formatNormalLineLocked(LogState& state, const char* name, const char* format, va_list args) {
  char* const line = state.line;
  const size_t capacity = sizeof(state.line);
  const int prefix = std::snprintf(line, capacity, "%s %s %s: [VEXO] ", state.date, state.time, name);
  if (prefix < 0 || static_cast<size_t>(prefix) >= capacity) {
    return;  // The prefix alone fills the line: it stays cut there.
  }
  const int message = std::vsnprintf(line + prefix, capacity - static_cast<size_t>(prefix), format, args);
  const size_t used = static_cast<size_t>(prefix) + (message < 0 ? 0 : static_cast<size_t>(message));
  if (used + 1 < capacity) {
    line[used] = '\n';
    line[used + 1] = '\0';
  }
}

}  // namespace

const char* vlogLevelName(int32_t level) {
  switch (level) {
    case kVlogTrace:
      return "TRACE";
    case kVlogDebug:
      return "DEBUG";
    case kVlogInfo:
      return "INFO ";
    case kVlogWarn:
      return "WARN ";
    case kVlogError:
      return "ERROR";
    case kVlogCritical:
      return "CRITI";
    case kVlogFatal:
      return "FATAL";
    case kVlogOff:
      return "OFF";
    default:
      return "UNKNOWN";
  }
}

}  // namespace doridoraz

namespace doridoraz {

bool vexoLogWanted(vlog_level level) {
  const LogState& state = logState();
  return level >= state.threshold.load() && (state.console.load() || state.callback.load());
}

}  // namespace doridoraz

using doridoraz::LogState;
using doridoraz::logState;

extern "C" void log_category_vlog(const char* /*file*/, int /*line*/, const char* function, const char* tag,
                                  doridoraz::vlog_level level, const char* format, ...) {
  LogState& state = logState();
  std::lock_guard<std::recursive_mutex> lock(state.mu);
  if (format == nullptr || level < state.threshold.load()) {
    return;
  }
  const bool toConsole = state.console.load();
  const bool toCallback = state.callback.load();
  if (!toConsole && !toCallback) {
    return;  // Nobody would see the line: spare the formatting.
  }
  doridoraz::stampLocked(state);
  const char* name = doridoraz::vlogLevelName(level);
  va_list args;
  va_start(args, format);
  if (function != nullptr && std::strcmp(function, doridoraz::kWebRtcFunction) == 0) {
    std::vsnprintf(state.message, sizeof(state.message), format, args);
    // These messages end in their own line end, which the line's format replaces.
    if (const size_t length = std::strlen(state.message); length > 0) {
      state.message[length - 1] = '\0';
    }
    // Only this form names the process and thread, so only it pays for asking the system for them.
    const auto processId = static_cast<unsigned>(getpid());
    const auto threadId = static_cast<unsigned long>(gettid());
    doridoraz::formatCut(state.line, sizeof(state.line), "%s %s %s [%s %u:%lu]: [WebRTC] %s\n", state.date, state.time,
                         name, tag != nullptr ? tag : "", processId, threadId, state.message);
  } else {
    doridoraz::formatNormalLineLocked(state, name, format, args);
  }
  va_end(args);
  if (toConsole) {
    std::fprintf(stdout, "%s\n", state.line);
    std::fflush(stdout);
  }
  if (toCallback) {
    doridoraz::VexoPlatform::on_vexo_log_callback(static_cast<uint32_t>(level), std::string(state.line));
  }
}

extern "C" void VexoSetConsoleLogSwitch(bool on) { logState().console.store(on); }

extern "C" void vexo_set_output_log_level(doridoraz::vlog_level level) { logState().threshold.store(level); }

extern "C" void vexo_set_logcallback_available(bool available) { logState().callback.store(available); }

extern "C" bool vexo_log_initialize() {
  logState();
  return true;
}
