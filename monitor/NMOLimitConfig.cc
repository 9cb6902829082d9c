#include "monitor/NMOLimitConfig.h"

#include <cctype>
#include <cmath>
#include <ctime>
#include <limits>

namespace doridoraz {

namespace {

constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();

size_t skipSpaces(const std::string& text) {
  size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])) != 0) {
    ++at;
  }
  return at;
}

// A text read as a boolean: true when, after leading spaces, a sign and leading zeros, it starts with Y, y, T, t or
// a digit 1 to 9.
bool textAsBool(const std::string& text) {
  size_t at = skipSpaces(text);
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    ++at;
  }
  while (at < text.size() && text[at] == '0') {
    ++at;
  }
  if (at == text.size()) {
    return false;
  }
  const char c = text[at];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

// A text read as a decimal integer: leading spaces, an optional sign, then digits up to the first other character;
// 0 when there are none; clamped to the 64-bit range.
int64_t textAsInteger(const std::string& text) {
  size_t at = skipSpaces(text);
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  uint64_t magnitude = 0;
  const uint64_t limit = negative ? uint64_t{1} << 63 : static_cast<uint64_t>(kInt64Max);
  for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) != 0; ++at) {
    const auto digit = static_cast<uint64_t>(text[at] - '0');
    if (magnitude > (limit - digit) / 10) {
      return negative ? kInt64Min : kInt64Max;
    }
    magnitude = magnitude * 10 + digit;
  }
  if (negative) {
    return magnitude == (uint64_t{1} << 63) ? kInt64Min : -static_cast<int64_t>(magnitude);
  }
  return static_cast<int64_t>(magnitude);
}

bool boolOf(const Json::Value& value) {
  switch (value.type()) {
    case Json::booleanValue:
      return value.asBool();
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue:
      return value.asDouble() != 0.0;
    case Json::stringValue:
      return textAsBool(value.asString());
    default:
      return false;
  }
}

int64_t integerOf(const Json::Value& value) {
  switch (value.type()) {
    case Json::booleanValue:
      return value.asBool() ? 1 : 0;
    case Json::intValue:
      return value.asInt64();
    case Json::uintValue:
      return value.asUInt64() > static_cast<uint64_t>(kInt64Max) ? kInt64Max : static_cast<int64_t>(value.asUInt64());
    case Json::realValue: {
      const double number = value.asDouble();
      if (std::isnan(number)) {
        return 0;
      }
      if (number >= 9223372036854775808.0) {
        return kInt64Max;
      }
      return number <= static_cast<double>(kInt64Min) ? kInt64Min : static_cast<int64_t>(number);
    }
    case Json::stringValue:
      return textAsInteger(value.asString());
    default:
      return 0;
  }
}

// The local calendar fields of a time in seconds since 1970; false when it cannot be converted.
bool localParts(double seconds, std::tm* parts) {
  if (!std::isfinite(seconds)) {
    return false;
  }
  const auto whole = static_cast<time_t>(std::floor(seconds));
  return ::localtime_r(&whole, parts) != nullptr;
}

}  // namespace

NMOLimitConfig::NMOLimitConfig(UserDefaults& defaults, const Clock* clock) : defaults_(defaults), clock_(clock) {}

int64_t NMOLimitConfig::nowMs() const { return (clock_ != nullptr ? *clock_ : processClock()).nowMs(); }

bool NMOLimitConfig::isLimited() {
  if (!isLimited_) {
    isLimited_ = defaults_.boolForKey(keyFor(kIsLimitedKey));
  }
  return isLimited_;
}

void NMOLimitConfig::setIsLimited(bool isLimited) {
  isLimited_ = isLimited;
  (void)defaults_.setBool(keyFor(kIsLimitedKey), isLimited);
  if (!isLimited) {
    setReqCount(0);
  }
}

std::string NMOLimitConfig::msg() {
  if (!msg_) {
    msg_ = defaults_.stringForKey(keyFor(kMsgKey));
  }
  return msg_.value_or("");
}

void NMOLimitConfig::setMsg(std::string msg) {
  (void)defaults_.setString(keyFor(kMsgKey), msg);
  msg_ = std::move(msg);
}

int64_t NMOLimitConfig::limitTimeHour() {
  if (limitTimeHour_ == 0) {
    limitTimeHour_ = defaults_.integerForKey(keyFor(kLimitTimeHourKey));
  }
  return limitTimeHour_;
}

void NMOLimitConfig::setLimitTimeHour(int64_t hours) {
  if (hours != limitTimeHour()) {
    setReqCount(0);
  }
  limitTimeHour_ = hours;
  (void)defaults_.setInteger(keyFor(kLimitTimeHourKey), hours);
}

int64_t NMOLimitConfig::limitCount() {
  if (limitCount_ == 0) {
    limitCount_ = defaults_.integerForKey(keyFor(kLimitCountKey));
  }
  return limitCount_;
}

void NMOLimitConfig::setLimitCount(int64_t count) {
  if (count != limitCount()) {
    setReqCount(0);
  }
  limitCount_ = count;
  (void)defaults_.setInteger(keyFor(kLimitCountKey), count);
}

int64_t NMOLimitConfig::reqCount() {
  if (reqCount_ == 0) {
    reqCount_ = defaults_.integerForKey(keyFor(kReqCountKey));
  }
  return reqCount_;
}

void NMOLimitConfig::setReqCount(int64_t count) {
  reqCount_ = count;
  (void)defaults_.setInteger(keyFor(kReqCountKey), count);
  if (count == 0) {
    setFirstReqDate(std::nullopt);
  } else if (count == 1) {
    setFirstReqDate(static_cast<double>(nowMs()) / 1000.0);
  }
}

double NMOLimitConfig::firstReqDate() {
  if (!firstReqDate_) {
    std::optional<Json::Value> stored = defaults_.objectForKey(keyFor(kFirstReqDateKey));
    firstReqDate_ = stored && stored->isNumeric() ? stored->asDouble() : kDistantPast;
  }
  return *firstReqDate_;
}

void NMOLimitConfig::setFirstReqDate(std::optional<double> date) {
  firstReqDate_ = date;
  if (date) {
    (void)defaults_.setDouble(keyFor(kFirstReqDateKey), *date);
  } else {
    (void)defaults_.removeObjectForKey(keyFor(kFirstReqDateKey));
  }
}

void NMOLimitConfig::dictionaryToUpdateConfig(const Json::Value& dictionary) {
  if (!dictionary.isObject()) {
    return;
  }
  setIsLimited(boolOf(dictionary.get("is_limited", Json::Value())));
  const Json::Value& msg = dictionary.get("msg", Json::Value());
  setMsg(msg.isString() ? msg.asString() : std::string());
  setLimitTimeHour(integerOf(dictionary.get("limit_time_hour", Json::Value())));
  setLimitCount(integerOf(dictionary.get("limit_count", Json::Value())));
}

bool NMOLimitConfig::checkRequestIsLimit() {
  if (!isLimited()) {
    return false;
  }
  const int64_t hours = limitTimeHour();
  // A window that does not divide the day cannot be placed on it: no refusal rather than a failure.
  if (hours < 1 || 24 % hours != 0) {
    return false;
  }
  if (limitCount() < 1) {
    return true;
  }
  std::tm first{};
  std::tm now{};
  const bool sameWindow = localParts(firstReqDate(), &first) &&
                          localParts(static_cast<double>(nowMs()) / 1000.0, &now) && first.tm_year == now.tm_year &&
                          first.tm_mon == now.tm_mon && first.tm_mday == now.tm_mday &&
                          first.tm_hour / hours == now.tm_hour / hours;
  if (!sameWindow) {
    setReqCount(0);
  }
  return reqCount() >= limitCount();
}

Json::Value NMOLimitConfig::configToDictionary() {
  Json::Value detail(Json::objectValue);
  detail["is_limited"] = isLimited();
  detail["msg"] = msg();
  detail["limit_time_hour"] = Json::Int64{limitTimeHour()};
  detail["limit_count"] = Json::Int64{limitCount()};
  detail["already_request_count"] = Json::Int64{reqCount()};
  detail["first_request_date"] = firstReqDate();
  return detail;
}

}  // namespace doridoraz
