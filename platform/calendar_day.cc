/*
 * Turns a calendar date into the local midnight that begins it, in seconds since 1970. The date is
 * first checked against the month table and the leap-year rule, then std::mktime places it in the
 * device's time zone.
 */
#include "platform/calendar_day.h"

#include <ctime>

namespace doridoraz {

std::optional<double> localStartOfDay(int year, int month, int day) {
  // The table allows 29 February. The leap test below rejects it in other years, for example 1900,
  // which is divisible by 100 but not by 400.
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
  // -1 lets mktime decide whether summer time holds on that date.
  parts.tm_isdst = -1;
  const std::time_t start = std::mktime(&parts);
  if (start == static_cast<std::time_t>(-1)) {
    return std::nullopt;
  }
  return static_cast<double>(start);
}

}  // namespace doridoraz
