/*
 * Keeps temporary credentials behind one mutex per token and reads the expiry text into
 * milliseconds since 1970. blbExpirationFromGMTText reads the date and time at fixed positions and
 * checks their ranges. It then reads the zone from position 19 on, counts days from 1970 with
 * daysFromCivil and subtracts the zone offset.
 */
#include "storage/BLBFederationToken.h"

#include <cstdio>

namespace doridoraz {

namespace {

// Reads exactly `digits` decimal digits starting at `at`. It is false when the text is too short
// or any character is not a digit, and value may then hold a partial number. For example, "2024-…"
// at 0 with 4 gives 2024.
bool readNumber(const std::string& text, size_t at, size_t digits, int& value) {
  if (at + digits > text.size()) {
    return false;
  }
  value = 0;
  for (size_t i = at; i < at + digits; ++i) {
    if (text[i] < '0' || text[i] > '9') {
      return false;
    }
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// Gregorian rule: 2000 is a leap year, 1900 is not, and 2024 is.
bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // month must be 1 to 12 to index kDays. The caller tests the month bounds earlier in the same
  // condition, so this is never reached with a bad month.
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian calendar).
int64_t daysFromCivil(int64_t year, int month, int day) {
  // Years are counted from March, so the leap day falls at the end of a year. Trace for
  // 1970-01-01: year becomes 1969, era 4, yearOfEra 369, dayOfYear 306, dayOfEra 135080. The
  // result is 584388 + 135080 − 719468 = 0.
  year -= month <= 2 ? 1 : 0;
  // Rounds toward minus infinity for negative years, so each era spans a full 400 years.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

// Seconds east of UTC of a zone text "Z", "+hhmm", "+hh:mm" (or "-").
std::optional<int> zoneOffsetSeconds(const std::string& zone) {
  if (zone == "Z") {
    return 0;
  }
  // "+hhmm" has 5 characters and "+hh:mm" has 6; any other length, apart from "Z", is refused.
  if (zone.size() != 5 && zone.size() != 6) {
    return std::nullopt;
  }
  if (zone[0] != '+' && zone[0] != '-') {
    return std::nullopt;
  }
  int hours = 0;
  int minutes = 0;
  const size_t minutesAt = zone.size() == 6 ? 4 : 3;
  if ((zone.size() == 6 && zone[3] != ':') || !readNumber(zone, 1, 2, hours) ||
      !readNumber(zone, minutesAt, 2, minutes) || hours > 23 || minutes > 59) {
    return std::nullopt;
  }
  const int offset = hours * 3600 + minutes * 60;
  // Example: "+08:00" gives 28800 and "-0530" gives -19800.
  return zone[0] == '-' ? -offset : offset;
}

}  // namespace

std::optional<int64_t> blbExpirationFromGMTText(const std::string& text) {
  int year, month, day, hour, minute, second;
  // At least 20 characters: 19 for the date and time, and at least one for the zone.
  if (text.size() < 20 || !readNumber(text, 0, 4, year) || text[4] != '-' || !readNumber(text, 5, 2, month) ||
      text[7] != '-' || !readNumber(text, 8, 2, day) || text[10] != 'T' || !readNumber(text, 11, 2, hour) ||
      text[13] != ':' || !readNumber(text, 14, 2, minute) || text[16] != ':' || !readNumber(text, 17, 2, second)) {
    return std::nullopt;
  }
  // The zone is everything after the seconds, so any trailing text makes the zone, and so the
  // whole text, unreadable.
  const std::optional<int> offset = zoneOffsetSeconds(text.substr(19));
  if (!offset || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 ||
      second > 59) {
    return std::nullopt;
  }
  // Example: "1970-01-02T00:00:00+01:00" gives 1 day × 86400 − 3600 = 82800 s, which is 82,800,000
  // ms.
  const int64_t seconds = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - *offset;
  return seconds * 1000;
}

std::string BLBFederationToken::tAccessKey() const {
  std::lock_guard<std::mutex> lock(mu_);
  return tAccessKey_;
}

void BLBFederationToken::setTAccessKey(std::string key) {
  std::lock_guard<std::mutex> lock(mu_);
  tAccessKey_ = std::move(key);
}

std::string BLBFederationToken::tSecretKey() const {
  std::lock_guard<std::mutex> lock(mu_);
  return tSecretKey_;
}

void BLBFederationToken::setTSecretKey(std::string secret) {
  std::lock_guard<std::mutex> lock(mu_);
  tSecretKey_ = std::move(secret);
}

std::string BLBFederationToken::tToken() const {
  std::lock_guard<std::mutex> lock(mu_);
  return tToken_;
}

void BLBFederationToken::setTToken(std::string token) {
  std::lock_guard<std::mutex> lock(mu_);
  tToken_ = std::move(token);
}

int64_t BLBFederationToken::expirationTimeInMilliSecond() const {
  std::lock_guard<std::mutex> lock(mu_);
  return expirationTimeInMilliSecond_;
}

void BLBFederationToken::setExpirationTimeInMilliSecond(int64_t ms) {
  std::lock_guard<std::mutex> lock(mu_);
  expirationTimeInMilliSecond_ = ms;
}

std::optional<std::string> BLBFederationToken::expirationTimeInGMTFormat() const {
  std::lock_guard<std::mutex> lock(mu_);
  return expirationTimeInGMTFormat_;
}

void BLBFederationToken::setExpirationTimeInGMTFormat(std::optional<std::string> text) {
  std::lock_guard<std::mutex> lock(mu_);
  expirationTimeInGMTFormat_ = std::move(text);
}

// Only the expiry text is read through the lock; the address comes from the object itself.
std::string BLBFederationToken::description() const {
  char address[32];
  std::snprintf(address, sizeof(address), "%p", static_cast<const void*>(this));
  return std::string("<BLBFederationToken: ") + address +
         ">{expirationTimeInGMTFormat: " + expirationTimeInGMTFormat().value_or("(null)") + "}";
}

}  // namespace doridoraz
