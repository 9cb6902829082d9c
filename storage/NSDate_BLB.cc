/*
 * Keeps the process's clock skew and converts dates to and from HTTP date text. The skew is one
 * atomic value; blb_clockSkewFixedDate subtracts it from the process clock. Parsing reads the
 * fields with sscanf, checks the names, ranges and zone, and builds UTC with timegm less the
 * zone's offset. Formatting goes through gmtime_r and fixed English names, so the device's zone
 * and language play no part.
 */
#include "storage/NSDate_BLB.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <strings.h>

#include "platform/clock.h"

namespace doridoraz {

namespace {

// Seconds the device is ahead of the service; stored and read whole from any thread.
std::atomic<double> clockSkewSeconds{0.0};

// Indexed by tm_wday (0 is Sunday) and by tm_mon (0 is January).
constexpr const char* kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Case-insensitive; -1 when the name is not in the list.
int indexOfName(const char* name, const char* const* names, int count) {
  for (int i = 0; i < count; ++i) {
    if (strcasecmp(name, names[i]) == 0) {
      return i;
    }
  }
  return -1;
}

// Gregorian rule: 2000 is a leap year, 1900 is not.
bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is 0-based, so index 1 is February.
  return month == 1 && isLeapYear(year) ? 29 : kDays[month];
}

// Seconds east of GMT of a zone text: "GMT", "UTC", "UT", or "GMT"/"UTC" followed by +H, +HH, +HH:MM or +HHMM.
std::optional<int> zoneOffsetSeconds(const std::string& zone) {
  if (zone == "GMT" || zone == "UTC" || zone == "UT") {
    return 0;
  }
  // Five characters is the shortest offset form, "GMT+H"; any other zone name fails.
  if (zone.size() < 5 || (zone.compare(0, 3, "GMT") != 0 && zone.compare(0, 3, "UTC") != 0) ||
      (zone[3] != '+' && zone[3] != '-')) {
    return std::nullopt;
  }
  const int sign = zone[3] == '-' ? -1 : 1;
  std::string digits;
  for (size_t i = 4; i < zone.size(); ++i) {
    // A colon is skipped only as the third-last character, as in "+08:00"; anywhere else it fails
    // as a non-digit.
    if (zone[i] == ':' && i == zone.size() - 3) {
      continue;
    }
    if (zone[i] < '0' || zone[i] > '9') {
      return std::nullopt;
    }
    digits += zone[i];
  }
  int hours = 0;
  int minutes = 0;
  // One or two digits are whole hours; three digits, or more than four, are rejected.
  if (digits.size() <= 2) {
    hours = std::stoi(digits);
  } else if (digits.size() == 4) {
    hours = std::stoi(digits.substr(0, 2));
    minutes = std::stoi(digits.substr(2));
  } else {
    return std::nullopt;
  }
  if (hours > 18 || minutes > 59) {
    return std::nullopt;
  }
  // For example "GMT-0500" gives -(5*3600) = -18000.
  return sign * (hours * 3600 + minutes * 60);
}

}  // namespace

void blb_setClockSkew(double seconds) { clockSkewSeconds.store(seconds); }

double blb_clockSkew() { return clockSkewSeconds.load(); }

int64_t blb_clockSkewFixedDate() {
  // The skew is rounded to whole milliseconds: a skew of 30 gives now - 30000, and -1.5 gives now
  // + 1500.
  return processClock().nowMs() - static_cast<int64_t>(std::llround(clockSkewSeconds.load() * 1000.0));
}

std::optional<int64_t> blb_dateFromString(const std::string& text) {
  char dayName[4] = {};
  char monthName[4] = {};
  char zone[16] = {};
  int day = 0;
  int year = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int consumed = 0;
  // %n does not count toward the 8 conversions. It records how far parsing got, so trailing text
  // or a missing zone makes the call fail.
  if (std::sscanf(text.c_str(), "%3[A-Za-z], %2d %3[A-Za-z] %d %2d:%2d:%2d %15s%n", dayName, &day, monthName, &year,
                  &hour, &minute, &second, zone, &consumed) != 8 ||
      static_cast<size_t>(consumed) != text.size()) {
    return std::nullopt;
  }
  const int month = indexOfName(monthName, kMonthNames, 12);
  const std::optional<int> offset = zoneOffsetSeconds(zone);
  // The day name must be one of the seven names but is not compared with the date.
  if (indexOfName(dayName, kDayNames, 7) < 0 || month < 0 || !offset || year < 1 || year > 9999 || day < 1 ||
      day > daysInMonth(year, month) || hour > 23 || minute > 59 || second > 59 || hour < 0 || minute < 0 ||
      second < 0) {
    return std::nullopt;
  }
  struct tm parts {};
  parts.tm_year = year - 1900;
  parts.tm_mon = month;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  // timegm reads the fields as UTC whatever TZ is, and the zone offset is then removed: "08:00:00
  // GMT+08:00" gives 28800 - 28800 = 0 seconds after midnight.
  return (static_cast<int64_t>(timegm(&parts)) - *offset) * 1000;
}

std::string blb_asStringValue(int64_t dateMs) {
  int64_t seconds = dateMs / 1000;
  // Division truncates toward zero, so negative times step back one second: -1 ms gives -1 s,
  // 23:59:59 on the day before.
  if (dateMs % 1000 < 0) {
    --seconds;
  }
  const auto t = static_cast<time_t>(seconds);
  struct tm parts {};
  gmtime_r(&t, &parts);
  char text[64];
  // The fields are zero-padded to fixed widths, and the year to four digits.
  std::snprintf(text, sizeof(text), "%s, %02d %s %04d %02d:%02d:%02d GMT", kDayNames[parts.tm_wday], parts.tm_mday,
                kMonthNames[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return text;
}

}  // namespace doridoraz
