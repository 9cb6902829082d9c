#pragma once

#include <json/value.h>

#include <optional>
#include <string>
#include <vector>

namespace doridoraz {

// The day of log lines that a log-pull command asks for: from its start (midnight in the device's time zone) to
// 86,400 s later, both ends included, at the levels named (lower case, each once, only the five known names).
// Dates are seconds since 1970.
struct PLXLogPull {
  double startDate = 0;
  double endDate = 0;
  std::vector<std::string> levels;

  bool operator==(const PLXLogPull&) const = default;
};

// The level fronts through which the SDK logger stores each log line as a log record, and the handler of log-pull
// commands. Class operations only; any thread.
class PLXLogger {
 public:
  PLXLogger() = delete;

  // Build a log record of the line (with secDic, when given, encrypted into "s") at the front's level and hand it
  // to the log store; true when it was queued for storing, false when storing log lines is switched off.
  static bool verboseLogger_secDic(const std::string& log, const std::optional<Json::Value>& secDic);
  static bool debugLogger_secDic(const std::string& log, const std::optional<Json::Value>& secDic);
  static bool infoLogger_secDic(const std::string& log, const std::optional<Json::Value>& secDic);
  static bool warnLogger_secDic(const std::string& log, const std::optional<Json::Value>& secDic);
  static bool errorLogger_secDic(const std::string& log, const std::optional<Json::Value>& secDic);

  // Applies a log-pull command ({"date": "yyyy-MM-dd", "level": "info,error", "uniqueIds": "id1,id2"}): when it
  // names this device, starts the upload of that day's lines of those levels. Anything else is ignored, and so is
  // every command while the device's unique id cannot be read: no entry of the list names a device without an id.
  static void uploadLog(const Json::Value& command);
  // Starts the upload of the lines dated in the range (each bound inclusive, only when given) at levels.
  static void uploadLogWithStartDate_endDate_levels(std::optional<double> startDate, std::optional<double> endDate,
                                                    std::vector<std::string> levels);

  // The pull that command orders of the device whose unique id is uniqueId; none when command is no object, one of
  // its three entries is no text (a missing or null entry counts as empty), "date" or "level" is empty, uniqueId is
  // empty or not exactly one of the comma-separated "uniqueIds", no known level is named, or the date is not a day
  // of the calendar.
  static std::optional<PLXLogPull> logPullOfCommand(const Json::Value& command, const std::string& uniqueId);
};

}  // namespace doridoraz
