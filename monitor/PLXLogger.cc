#include "monitor/PLXLogger.h"

#include <algorithm>
#include <cctype>
#include <ctime>

#include "monitor/NMOLogger.h"
#include "monitor/NMORecord.h"
#include "monitor/PLXCommonUtils.h"
#include "monitor/PLXUploadInfoBuilder.h"

namespace doridoraz {

namespace {

constexpr double kSecondsPerDay = 86400;

std::vector<std::string> splitAtCommas(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    parts.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos) {
      return parts;
    }
    start = comma + 1;
  }
}

// The entry as text: a missing or null entry is the empty text; none for any other kind.
std::optional<std::string> textEntry(const Json::Value& command, const char* name) {
  const Json::Value* value = command.find(name, name + std::char_traits<char>::length(name));
  if (value == nullptr || value->isNull()) {
    return std::string();
  }
  if (!value->isString()) {
    return std::nullopt;
  }
  return value->asString();
}

// The known level names among names, lower case, each once, in the order first named. The levels reach the
// cache's query as bound values; naming only known ones keeps a command from asking for anything else.
std::vector<std::string> knownLevels(const std::vector<std::string>& names) {
  static const char* const kKnown[] = {NMO_LOGGER_LEVEL_VERBOSE, NMO_LOGGER_LEVEL_DEBUG, NMO_LOGGER_LEVEL_INFO,
                                       NMO_LOGGER_LEVEL_WARN, NMO_LOGGER_LEVEL_ERROR};
  std::vector<std::string> levels;
  for (std::string name : names) {
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    const bool known = std::any_of(std::begin(kKnown), std::end(kKnown), [&](const char* k) { return name == k; });
    if (known && std::find(levels.begin(), levels.end(), name) == levels.end()) {
      levels.push_back(std::move(name));
    }
  }
  return levels;
}

// Reads digits [from, to) of text as a number; false when one is no digit.
bool readNumber(const std::string& text, size_t from, size_t to, int& number) {
  number = 0;
  for (size_t i = from; i < to; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
      return false;
    }
    number = number * 10 + (text[i] - '0');
  }
  return from < to;
}

// Midnight at the start of the day "yyyy-MM-dd" (month and day of one or two digits) in the device's time zone;
// none when text is no day of the calendar.
std::optional<double> startOfDay(const std::string& date) {
  const size_t firstDash = date.find('-');
  const size_t secondDash = firstDash == std::string::npos ? firstDash : date.find('-', firstDash + 1);
  int year = 0;
  int month = 0;
  int day = 0;
  if (firstDash != 4 || secondDash == std::string::npos || secondDash - firstDash > 3 || date.size() - secondDash > 3 ||
      !readNumber(date, 0, 4, year) || !readNumber(date, firstDash + 1, secondDash, month) ||
      !readNumber(date, secondDash + 1, date.size(), day)) {
    return std::nullopt;
  }
  static constexpr int kDaysInMonth[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > kDaysInMonth[month - 1] ||
      (month == 2 && day == 29 && !leap)) {
    return std::nullopt;
  }
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_isdst = -1;
  const std::time_t start = std::mktime(&parts);
  if (start == static_cast<std::time_t>(-1)) {
    return std::nullopt;
  }
  return static_cast<double>(start);
}

// Builds the log record of a line at level and hands it to the store's front of that level.
bool storeLine(bool (*front)(const Json::Value&), const char* level, const std::string& log,
               const std::optional<Json::Value>& secDic) {
  return front(PLXUploadInfoBuilder::buildLoggerWithContent_level_securityDic(log, level, secDic));
}

}  // namespace

bool PLXLogger::verboseLogger_secDic(const std::string& log, const std::optional<Json::Value>& secDic) {
  return storeLine(&NMOLogger::verboseDictionary, NMO_LOGGER_LEVEL_VERBOSE, log, secDic);
}

bool PLXLogger::debugLogger_secDic(const std::string& log, const std::optional<Json::Value>& secDic) {
  return storeLine(&NMOLogger::debugDictionary, NMO_LOGGER_LEVEL_DEBUG, log, secDic);
}

bool PLXLogger::infoLogger_secDic(const std::string& log, const std::optional<Json::Value>& secDic) {
  return storeLine(&NMOLogger::infoDictionary, NMO_LOGGER_LEVEL_INFO, log, secDic);
}

bool PLXLogger::warnLogger_secDic(const std::string& log, const std::optional<Json::Value>& secDic) {
  return storeLine(&NMOLogger::warnDictionary, NMO_LOGGER_LEVEL_WARN, log, secDic);
}

bool PLXLogger::errorLogger_secDic(const std::string& log, const std::optional<Json::Value>& secDic) {
  return storeLine(&NMOLogger::errorDictionary, NMO_LOGGER_LEVEL_ERROR, log, secDic);
}

void PLXLogger::uploadLog(const Json::Value& command) {
  if (!command.isObject()) {
    return;
  }
  if (std::optional<PLXLogPull> pull = logPullOfCommand(command, PLXCommonUtils::getUniqueID())) {
    uploadLogWithStartDate_endDate_levels(pull->startDate, pull->endDate, std::move(pull->levels));
  }
}

void PLXLogger::uploadLogWithStartDate_endDate_levels(std::optional<double> startDate, std::optional<double> endDate,
                                                      std::vector<std::string> levels) {
  NMOLogger::uploadLoggerRecordsWithStartDate_endDate_levels(startDate, endDate, std::move(levels));
}

std::optional<PLXLogPull> PLXLogger::logPullOfCommand(const Json::Value& command, const std::string& uniqueId) {
  if (!command.isObject()) {
    return std::nullopt;
  }
  const std::optional<std::string> date = textEntry(command, "date");
  const std::optional<std::string> level = textEntry(command, "level");
  const std::optional<std::string> uniqueIds = textEntry(command, "uniqueIds");
  if (!date || !level || !uniqueIds || date->empty() || level->empty()) {
    return std::nullopt;
  }
  // A device without an id is named by no command, not by an empty entry of the list.
  const std::vector<std::string> ids = splitAtCommas(*uniqueIds);
  if (uniqueId.empty() || std::find(ids.begin(), ids.end(), uniqueId) == ids.end()) {
    return std::nullopt;
  }
  std::vector<std::string> levels = knownLevels(splitAtCommas(*level));
  if (levels.empty()) {
    return std::nullopt;
  }
  const std::optional<double> start = startOfDay(*date);
  if (!start) {
    return std::nullopt;
  }
  return PLXLogPull{*start, *start + kSecondsPerDay, std::move(levels)};
}

}  // namespace doridoraz
