#pragma once

#include <json/value.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/user_defaults.h"

namespace doridoraz {

// The upload limiter's state: whether limiting is on, the window length in hours, the requests allowed per window
// and those counted in the current one. Every field but the prefix is kept in the user defaults under
// "NMO_Zelk_" + its key name, so a full window stays full across restarts.
//
// A getter returns the value in memory and, when that is empty (false, 0 or none), reads the stored value and keeps
// it. Not thread-safe: NMOUploadProtect serialises every use under its lock.
class NMOLimitConfig {
 public:
  static constexpr char kPrefix[] = "NMO_Zelk_";
  static constexpr char kIsLimitedKey[] = "NMO_IsLimited";
  static constexpr char kMsgKey[] = "NMO_Msg";
  static constexpr char kLimitTimeHourKey[] = "NMO_LimitTimeHour";
  static constexpr char kLimitCountKey[] = "NMO_LimitCount";
  static constexpr char kReqCountKey[] = "NMO_ReqCount";
  static constexpr char kFirstReqDateKey[] = "NMO_FirstReqDate";
  // The first request date when none is stored: 0001-01-01 00:00:00 UTC, in seconds since 1970.
  static constexpr double kDistantPast = -62135596800.0;

  // defaults must outlive the object. clock gives "now"; null means the process clock at each reading.
  explicit NMOLimitConfig(UserDefaults& defaults, const Clock* clock = nullptr);
  NMOLimitConfig(const NMOLimitConfig&) = delete;
  NMOLimitConfig& operator=(const NMOLimitConfig&) = delete;

  bool isLimited();
  // false also sets the request count to 0.
  void setIsLimited(bool isLimited);
  std::string msg();
  void setMsg(std::string msg);
  int64_t limitTimeHour();
  // A value other than the current one sets the request count to 0.
  void setLimitTimeHour(int64_t hours);
  int64_t limitCount();
  // A value other than the current one sets the request count to 0.
  void setLimitCount(int64_t count);
  int64_t reqCount();
  // 0 clears the first request date; 1 sets it to now, opening the window.
  void setReqCount(int64_t count);
  // Seconds since 1970; kDistantPast when there is none.
  double firstReqDate();
  // None clears it (the key is removed).
  void setFirstReqDate(std::optional<double> date);
  const std::string& prefix() const { return prefix_; }

  // Applies a limit answer: "is_limited" as a boolean, "msg" when it is a text (else the empty text),
  // "limit_time_hour" and "limit_count" as integers (a number, or a text read as a decimal integer; anything else
  // 0). Anything but an object changes nothing.
  void dictionaryToUpdateConfig(const Json::Value& dictionary);

  // Whether the next request is refused. A check outside the window of the first counted request resets the count.
  // Windows are aligned to the local calendar day: the same date and the same hour / limitTimeHour.
  bool checkRequestIsLimit();

  // "is_limited", "msg", "limit_time_hour", "limit_count", "already_request_count" and "first_request_date"
  // (seconds since 1970).
  Json::Value configToDictionary();

  // The user-defaults key of a field: the prefix followed by its key name.
  std::string keyFor(const char* keyName) const { return prefix_ + keyName; }

 private:
  int64_t nowMs() const;

  UserDefaults& defaults_;
  const Clock* const clock_;
  const std::string prefix_ = kPrefix;

  bool isLimited_ = false;
  std::optional<std::string> msg_;
  int64_t limitTimeHour_ = 0;
  int64_t limitCount_ = 0;
  int64_t reqCount_ = 0;
  std::optional<double> firstReqDate_;
};

}  // namespace doridoraz
