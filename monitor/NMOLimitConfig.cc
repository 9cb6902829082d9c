/*
 * Keeps the upload limiter's settings and request count in memory, backed by user defaults, and
 * decides whether the next request falls in a full window. Each getter reads its key lazily when
 * the cached value is empty, and each setter writes memory and defaults together. setReqCount is
 * the hub. Changes to the switch, the window length or the allowed count reset it. A reset clears
 * the first request date, while a count of 1 stamps it with now. checkRequestIsLimit compares that
 * date with the current local time.
 */
#include "monitor/NMOLimitConfig.h"

#include <cmath>
#include <ctime>

#include "platform/text_values.h"

namespace doridoraz {

namespace {

// The local calendar fields of a time in seconds since 1970; false when it cannot be converted.
bool localParts(double seconds, std::tm* parts) {
  // A non-finite value cannot become a time_t; returning false makes the window check treat it as
  // a different window.
  if (!std::isfinite(seconds)) {
    return false;
  }
  // Floor rather than truncation, so -0.5 s maps to -1, the second it lies in.
  const auto whole = static_cast<time_t>(std::floor(seconds));
  return ::localtime_r(&whole, parts) != nullptr;
}

}  // namespace

NMOLimitConfig::NMOLimitConfig(UserDefaults& defaults, const Clock* clock) : defaults_(defaults), clock_(clock) {}

// A null clock_ is resolved at each call, so the process clock is read fresh every time.
int64_t NMOLimitConfig::nowMs() const { return (clock_ != nullptr ? *clock_ : processClock()).nowMs(); }

bool NMOLimitConfig::isLimited() {
  // false is also the empty value, so the stored flag is read again on every call while memory
  // holds false.
  if (!isLimited_) {
    isLimited_ = defaults_.boolForKey(keyFor(kIsLimitedKey));
  }
  return isLimited_;
}

void NMOLimitConfig::setIsLimited(bool isLimited) {
  isLimited_ = isLimited;
  defaults_.setBool(keyFor(kIsLimitedKey), isLimited);
  if (!isLimited) {
    // Switching off drops the count and, through setReqCount(0), the first request date too.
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
  defaults_.setString(keyFor(kMsgKey), msg);
  msg_ = std::move(msg);
}

int64_t NMOLimitConfig::limitTimeHour() {
  // 0 counts as not loaded, so a stored 0 is read again on every call.
  if (limitTimeHour_ == 0) {
    limitTimeHour_ = defaults_.integerForKey(keyFor(kLimitTimeHourKey));
  }
  return limitTimeHour_;
}

void NMOLimitConfig::setLimitTimeHour(int64_t hours) {
  // Compares with the loaded value, so the same answer again keeps the count: 6 then 6 keeps it, 6
  // then 3 resets it to 0.
  if (hours != limitTimeHour()) {
    setReqCount(0);
  }
  limitTimeHour_ = hours;
  defaults_.setInteger(keyFor(kLimitTimeHourKey), hours);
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
  defaults_.setInteger(keyFor(kLimitCountKey), count);
}

int64_t NMOLimitConfig::reqCount() {
  if (reqCount_ == 0) {
    reqCount_ = defaults_.integerForKey(keyFor(kReqCountKey));
  }
  return reqCount_;
}

void NMOLimitConfig::setReqCount(int64_t count) {
  reqCount_ = count;
  defaults_.setInteger(keyFor(kReqCountKey), count);
  // A count of 1 marks the first counted request of a window, and its time opens the window;
  // higher counts leave the date as it is.
  if (count == 0) {
    setFirstReqDate(std::nullopt);
  } else if (count == 1) {
    setFirstReqDate(static_cast<double>(nowMs()) / 1000.0);
  }
}

double NMOLimitConfig::firstReqDate() {
  if (!firstReqDate_) {
    std::optional<Json::Value> stored = defaults_.objectForKey(keyFor(kFirstReqDateKey));
    // A missing or non-numeric value becomes kDistantPast, whose year no current time shares, so
    // it never counts as the same window.
    firstReqDate_ = stored && stored->isNumeric() ? stored->asDouble() : kDistantPast;
  }
  return *firstReqDate_;
}

void NMOLimitConfig::setFirstReqDate(std::optional<double> date) {
  firstReqDate_ = date;
  if (date) {
    defaults_.setDouble(keyFor(kFirstReqDateKey), *date);
  } else {
    // The key is removed rather than set to 0, so a later reload falls back to kDistantPast.
    defaults_.removeObjectForKey(keyFor(kFirstReqDateKey));
  }
}

void NMOLimitConfig::dictionaryToUpdateConfig(const Json::Value& dictionary) {
  if (!dictionary.isObject()) {
    return;
  }
  // A missing is_limited reads as false, which turns limiting off and resets the count.
  setIsLimited(jsonBoolValue(dictionary.get("is_limited", Json::Value())));
  const Json::Value& msg = dictionary.get("msg", Json::Value());
  setMsg(msg.isString() ? msg.asString() : std::string());
  setLimitTimeHour(jsonLongLongValue(dictionary.get("limit_time_hour", Json::Value())));
  setLimitCount(jsonLongLongValue(dictionary.get("limit_count", Json::Value())));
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
  // Limiting on with 0 allowed refuses every request without touching the count.
  if (limitCount() < 1) {
    return true;
  }
  std::tm first{};
  std::tm now{};
  // Same local date and same bucket of hours: with 6 h, 05:10 and 05:55 both give bucket 0 and
  // 06:01 gives 1, so a check at 06:01 resets the count.
  const bool sameWindow = localParts(firstReqDate(), &first) &&
                          localParts(static_cast<double>(nowMs()) / 1000.0, &now) && first.tm_year == now.tm_year &&
                          first.tm_mon == now.tm_mon && first.tm_mday == now.tm_mday &&
                          first.tm_hour / hours == now.tm_hour / hours;
  if (!sameWindow) {
    // setReqCount(0) also clears the first request date, so the next counted request opens a new
    // window.
    setReqCount(0);
  }
  // With 2 allowed, counts 0 and 1 pass and 2 is refused.
  return reqCount() >= limitCount();
}

Json::Value NMOLimitConfig::configToDictionary() {
  Json::Value detail(Json::objectValue);
  detail["is_limited"] = isLimited();
  detail["msg"] = msg();
  detail["limit_time_hour"] = Json::Int64{limitTimeHour()};
  detail["limit_count"] = Json::Int64{limitCount()};
  detail["already_request_count"] = Json::Int64{reqCount()};
  // kDistantPast when no window is open.
  detail["first_request_date"] = firstReqDate();
  return detail;
}

}  // namespace doridoraz
