#pragma once

#include <cstdint>
#include <source_location>

#include "platform/export.h"

namespace doridoraz {

// The level of an engine log line. Other values may be passed; they are written as "UNKNOWN".
enum vlog_level : int32_t {
  kVlogTrace = 0,
  kVlogDebug = 10000,
  kVlogInfo = 20000,
  kVlogWarn = 30000,
  kVlogError = 40000,
  kVlogCritical = 50000,
  kVlogFatal = 60000,
  kVlogOff = 70000,
};

// The longest message and the longest line, without the terminating zero; longer ones are cut at the end.
constexpr int kVlogMaxTextBytes = 8191;

// The name a level carries in a line: "TRACE", "DEBUG", "INFO ", "WARN ", "ERROR", "CRITI", "FATAL", "OFF",
// or "UNKNOWN" for any other value.
const char* vlogLevelName(int32_t level);

}  // namespace doridoraz

// The engine log. Every line of the engine and of the bridge's native code goes through log_category_vlog, which
// drops lines below the threshold (20000 unless set), stamps date, time and level and writes the line
// "<yyyy-mm-dd> <hh:mm:ss.mmm> <level>: [VEXO] <message>\n" to standard output (console switch, on at start) and
// to the bridge's log callback (callback switch, off at start). Any thread: one recursive lock serialises the
// lines and both sinks, so a sink that logs again on the same thread does not deadlock; the callback runs on
// the logging thread under that lock.
extern "C" {
// Logs one line. file, line and function name the call site; tag (may be null) appears only in the form for
// function "printWebRTCLog": "<date> <time> <level> [<tag> <pid>:<tid>]: [WebRTC] <message without its last
// character>\n".
DORIDORAZ_EXPORT void log_category_vlog(const char* file, int line, const char* function, const char* tag,
                                        doridoraz::vlog_level level, const char* format, ...)
    __attribute__((format(printf, 6, 7)));
DORIDORAZ_EXPORT void VexoSetConsoleLogSwitch(bool on);
DORIDORAZ_EXPORT void vexo_set_output_log_level(doridoraz::vlog_level level);
DORIDORAZ_EXPORT void vexo_set_logcallback_available(bool available);
// Sets the log up if it is not yet; a threshold set before stays. Returns true.
DORIDORAZ_EXPORT bool vexo_log_initialize();
}

namespace doridoraz {

// A format text with the place it is written at, filled in by the compiler.
struct VexoLogFormat {
  // Implicit, so that vexoLog(level, "text %d", n) records the caller's file, line and function.
  VexoLogFormat(const char* text, std::source_location site = std::source_location::current())  // NOLINT
      : text(text), site(site) {}
  const char* text;
  std::source_location site;
};

// Logs one line through log_category_vlog with the caller's file, line and function and no tag.
template <typename... Args>
void vexoLog(vlog_level level, VexoLogFormat format, Args... args) {
  const auto& site = format.site;
  if constexpr (sizeof...(Args) == 0) {
    log_category_vlog(site.file_name(), static_cast<int>(site.line()), site.function_name(), nullptr, level, "%s",
                      format.text);
  } else {
    log_category_vlog(site.file_name(), static_cast<int>(site.line()), site.function_name(), nullptr, level,
                      format.text, args...);
  }
}

}  // namespace doridoraz
