/*
 * Gives records their creation time and their diagnostic text. nowSeconds turns the process
 * clock's milliseconds into seconds with a fraction, which the record structs use as their default
 * date. Each description prints every field through a printf-style helper, with the date shown in
 * UTC to the whole second.
 */
#include "monitor/NMORecord.h"

#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <ctime>

#include "platform/clock.h"
#include "platform/printf_text.h"

namespace doridoraz {

namespace {

// A date as "2023-11-14 22:13:20 +0000" (UTC), or "(null)" when there is none.
std::string dateText(const std::optional<double>& date) {
  if (!date || !std::isfinite(*date)) {
    return "(null)";
  }
  // floor drops the fraction, so 12.5 and 12.9 both print as second 12, and -0.5 prints as second
  // -1.
  const auto seconds = static_cast<time_t>(std::floor(*date));
  std::tm parts{};
  // A seconds value that gmtime_r cannot convert also prints as no date.
  if (::gmtime_r(&seconds, &parts) == nullptr) {
    return "(null)";
  }
  char text[64];
  std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S +0000", &parts);
  return text;
}

// The attribute has the compiler check each call's arguments against its pattern, which keeps the
// PRId64 specifiers matched to the int64_t fields.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...) {
  va_list args;
  va_start(args, pattern);
  std::string text = vprintfText(pattern, args);
  va_end(args);
  return text;
}

}  // namespace

// Integer milliseconds divided by 1000.0, so 1234 ms gives 1.234 seconds.
double NMORecord::nowSeconds() { return static_cast<double>(processClock().nowMs()) / 1000.0; }

std::string NMOMonitorRecord::description() const {
  return format("NMOMonitorRecord[%p] : recordId = %" PRId64 ", date = %s, strategy = %" PRId64 ", urgency = %" PRId64
                ", uploadFlag = %" PRId64 ", uploadCount = %" PRId64 ", content = %s",
                static_cast<const void*>(this), recordId, dateText(date).c_str(), strategy, urgency, uploadFlag,
                uploadCount, content.c_str());
}

std::string NMOLoggerRecord::description() const {
  return format("NMOLoggerRecord[%p] : recordId = %" PRId64 ", date = %s, strategy = %" PRId64 ", uploadFlag = %" PRId64
                ", uploadCount = %" PRId64 ", level = %s, content = %s",
                static_cast<const void*>(this), recordId, dateText(date).c_str(), strategy, uploadFlag, uploadCount,
                level.c_str(), content.c_str());
}

}  // namespace doridoraz
