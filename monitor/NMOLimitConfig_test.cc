/*
 * Tests the limiter both through NMOUploadProtect and directly. They cover window alignment to the
 * local day, storage under prefixed keys across a restart, lenient reading of limit answers, count
 * resets when settings change, and the detail dictionary. Each test uses its own defaults file in
 * a temporary folder and a manual clock, so every step sets its own time.
 */
#include "monitor/NMOLimitConfig.h"

#include <gtest/gtest.h>

#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "monitor/NMOUploadProtect.h"
#include "testing/monitor/monitor_test_support.h"

namespace doridoraz {
namespace {

// Milliseconds since 1970 of a local time on 2024-01-<day>.
int64_t localMs(int day, int hour, int minute) {
  std::tm parts{};
  parts.tm_year = 2024 - 1900;
  parts.tm_mon = 0;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  // -1 lets mktime decide daylight saving, so the result is the intended local wall time in any
  // zone.
  parts.tm_isdst = -1;
  // mktime gives seconds; the clock works in milliseconds.
  return static_cast<int64_t>(std::mktime(&parts)) * 1000;
}

// msg is fixed, while the other three values are taken as given so tests can pass any JSON type.
Json::Value limitConfigAnswer(const Json::Value& isLimited, const Json::Value& hours, const Json::Value& count) {
  Json::Value answer(Json::objectValue);
  answer["is_limited"] = isLimited;
  answer["msg"] = "limited for now";
  answer["limit_time_hour"] = hours;
  answer["limit_count"] = count;
  return answer;
}

// One check that counts when let through; true when it was refused.
bool countedCheck(NMOUploadProtect& protect) {
  bool limited = false;
  // The callback's first argument tells whether the request was refused; the other two are
  // ignored.
  protect.checkRequestLimit([&](bool isLimited, bool&, const Json::Value&) { limited = isLimited; });
  return limited;
}

class NMOLimitConfigTest : public ::testing::Test {
 protected:
  // One file per name keeps cases and tests from sharing stored state.
  std::string defaultsPath(const std::string& name) const { return folder_.path() + "/" + name + ".json"; }

  TempFolder folder_;
  // Starts at 2024-01-15 05:10 local time; tests move it forward with setNowMs.
  ManualClock clock_{localMs(15, 5, 10)};
};

TEST_F(NMOLimitConfigTest, WindowsAreAlignedToTheLocalDay) {
  struct Step {
    int day, hour, minute;
    bool limited;
    int64_t countAfter;
  };
  struct Case {
    const char* name;
    int64_t hours;
    int64_t allowed;
    std::vector<Step> steps;
  };
  // Each step sets the clock, runs one counted check and expects the refusal and the count after
  // it. For example, with 6 h and 2 allowed, 05:10 and 05:50 count 1 and 2, 05:55 is refused at 2,
  // and 06:01 starts a new window at 1. With 5 h and 0 h nothing is refused and the count grows.
  // With none allowed every check is refused and nothing is counted.
  const std::vector<Case> cases = {
      {"6 h, 2 allowed",
       6,
       2,
       {{15, 5, 10, false, 1}, {15, 5, 50, false, 2}, {15, 5, 55, true, 2}, {15, 6, 1, false, 1}}},
      {"24 h is the calendar day", 24, 1, {{15, 0, 5, false, 1}, {15, 23, 59, true, 1}, {16, 0, 0, false, 1}}},
      {"1 h", 1, 1, {{15, 9, 0, false, 1}, {15, 9, 59, true, 1}, {15, 10, 0, false, 1}}},
      {"the same hours on another day", 6, 1, {{15, 5, 0, false, 1}, {16, 5, 0, false, 1}}},
      {"5 h does not divide the day", 5, 1, {{15, 1, 0, false, 1}, {15, 1, 1, false, 2}, {15, 1, 2, false, 3}}},
      {"0 h", 0, 1, {{15, 1, 0, false, 1}, {15, 1, 1, false, 2}}},
      {"none allowed", 6, 0, {{15, 1, 0, true, 0}, {15, 2, 0, true, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh defaults file and clock per case, so no count carries over between cases.
    UserDefaults defaults(defaultsPath(c.name));
    ManualClock clock;
    NMOUploadProtect protect(defaults, &clock);
    protect.setLimitConfig(limitConfigAnswer(true, Json::Int64{c.hours}, Json::Int64{c.allowed}));
    for (const Step& step : c.steps) {
      SCOPED_TRACE(std::to_string(step.day) + " " + std::to_string(step.hour) + ":" + std::to_string(step.minute));
      clock.setNowMs(localMs(step.day, step.hour, step.minute));
      EXPECT_EQ(step.limited, countedCheck(protect));
      EXPECT_EQ(step.countAfter, protect.zelkLimitConfig().reqCount());
    }
  }
}

TEST_F(NMOLimitConfigTest, StateIsStoredUnderPrefixedKeys) {
  {
    UserDefaults defaults(defaultsPath("keys"));
    NMOUploadProtect protect(defaults, &clock_);
    protect.setLimitConfig(limitConfigAnswer(true, 6, 2));
    EXPECT_FALSE(countedCheck(protect));
  }
  UserDefaults reread(defaultsPath("keys"));
  // The prefix is fixed, so keyFor gives the same key on any config.
  EXPECT_EQ("NMO_Zelk_NMO_IsLimited", NMOLimitConfig(reread).keyFor(NMOLimitConfig::kIsLimitedKey));
  EXPECT_TRUE(reread.boolForKey("NMO_Zelk_NMO_IsLimited"));
  EXPECT_EQ("limited for now", reread.stringForKey("NMO_Zelk_NMO_Msg").value_or(""));
  EXPECT_EQ(6, reread.integerForKey("NMO_Zelk_NMO_LimitTimeHour"));
  EXPECT_EQ(2, reread.integerForKey("NMO_Zelk_NMO_LimitCount"));
  EXPECT_EQ(1, reread.integerForKey("NMO_Zelk_NMO_ReqCount"));
  // The first counted request stamps the clock's time in seconds.
  EXPECT_EQ(static_cast<double>(clock_.nowMs()) / 1000.0, reread.doubleForKey("NMO_Zelk_NMO_FirstReqDate"));

  // A count back to 0 removes the first request date.
  NMOLimitConfig config(reread, &clock_);
  config.setReqCount(0);
  EXPECT_FALSE(reread.objectForKey("NMO_Zelk_NMO_FirstReqDate").has_value());
  // With the key gone, the getter falls back to kDistantPast.
  EXPECT_EQ(NMOLimitConfig::kDistantPast, config.firstReqDate());
}

TEST_F(NMOLimitConfigTest, FullWindowStaysFullAfterARestart) {
  {
    UserDefaults defaults(defaultsPath("restart"));
    NMOUploadProtect protect(defaults, &clock_);
    protect.setLimitConfig(limitConfigAnswer(true, 6, 2));
    EXPECT_FALSE(countedCheck(protect));
    clock_.setNowMs(localMs(15, 5, 50));
    EXPECT_FALSE(countedCheck(protect));
  }
  // A new defaults object and protect read the same file, as after a restart, with empty in-memory
  // caches.
  UserDefaults defaults(defaultsPath("restart"));
  NMOUploadProtect protect(defaults, &clock_);
  clock_.setNowMs(localMs(15, 5, 55));
  // 05:55 falls in the same 6 h window as the two stored counts, so the request is refused and the
  // count stays 2.
  EXPECT_TRUE(countedCheck(protect));
  EXPECT_EQ(2, protect.zelkLimitConfig().reqCount());
  clock_.setNowMs(localMs(15, 6, 1));
  // 06:01 opens the next window: the count resets and this request counts as 1.
  EXPECT_FALSE(countedCheck(protect));
  EXPECT_EQ(1, protect.zelkLimitConfig().reqCount());
}

TEST_F(NMOLimitConfigTest, LimitAnswerValuesAreReadLeniently) {
  struct BoolCase {
    Json::Value value;
    bool expected;
  };
  // Numbers are true when nonzero. Texts such as "yes", "True" and " +0007" read as true, and
  // "no", "0" and "false" as false. Null and arrays read as false.
  const std::vector<BoolCase> bools = {
      {true, true},
      {false, false},
      {1, true},
      {0, false},
      {0.5, true},
      {"1", true},
      {"yes", true},
      {"True", true},
      {" +0007", true},
      {"no", false},
      {"0", false},
      {"false", false},
      {Json::Value(), false},
      {Json::Value(Json::arrayValue), false},
  };
  UserDefaults defaults(defaultsPath("lenient"));
  NMOLimitConfig config(defaults, &clock_);
  for (const BoolCase& c : bools) {
    SCOPED_TRACE(c.value.toStyledString());
    // Hours and count stay at 1 so only is_limited changes between rounds.
    config.dictionaryToUpdateConfig(limitConfigAnswer(c.value, 1, 1));
    EXPECT_EQ(c.expected, config.isLimited());
  }

  struct IntegerCase {
    Json::Value value;
    int64_t expected;
  };
  // 6.9 truncates to 6, " 12abc" keeps its leading digits, and a value beyond the int64 range
  // clamps to the maximum.
  const std::vector<IntegerCase> integers = {
      {6, 6},
      {6.9, 6},
      {"6", 6},
      {" 12abc", 12},
      {"-3", -3},
      {"x", 0},
      {Json::Value(), 0},
      {Json::Value(Json::objectValue), 0},
      {"99999999999999999999", std::numeric_limits<int64_t>::max()},
  };
  for (const IntegerCase& c : integers) {
    SCOPED_TRACE(c.value.toStyledString());
    // The same value goes to both fields, which are read the same way.
    config.dictionaryToUpdateConfig(limitConfigAnswer(true, c.value, c.value));
    EXPECT_EQ(c.expected, config.limitTimeHour());
    EXPECT_EQ(c.expected, config.limitCount());
  }

  Json::Value noMessage = limitConfigAnswer(true, 1, 1);
  // A non-text msg is stored as the empty text.
  noMessage["msg"] = 5;
  config.dictionaryToUpdateConfig(noMessage);
  EXPECT_EQ("", config.msg());
}

TEST_F(NMOLimitConfigTest, ChangesOfTheSettingsResetTheCount) {
  UserDefaults defaults(defaultsPath("reset"));
  NMOUploadProtect protect(defaults, &clock_);
  NMOLimitConfig& state = protect.zelkLimitConfig();
  protect.setLimitConfig(limitConfigAnswer(true, 6, 5));
  ASSERT_FALSE(countedCheck(protect));
  ASSERT_FALSE(countedCheck(protect));

  // An identical answer changes no field, so the two counted requests remain.
  protect.setLimitConfig(limitConfigAnswer(true, 6, 5));
  EXPECT_EQ(2, state.reqCount()) << "the same answer again keeps the count";

  protect.setLimitConfig(limitConfigAnswer(true, 6, 4));
  EXPECT_EQ(0, state.reqCount()) << "a new limit_count resets it";

  ASSERT_FALSE(countedCheck(protect));
  // Only limit_time_hour changes, from 6 to 3.
  protect.setLimitConfig(limitConfigAnswer(true, 3, 4));
  EXPECT_EQ(0, state.reqCount()) << "a new limit_time_hour resets it";

  ASSERT_FALSE(countedCheck(protect));
  Json::Value withoutSwitch = limitConfigAnswer(true, 3, 4);
  withoutSwitch.removeMember("is_limited");
  // Without is_limited the switch is read as false: limiting goes off and the count resets.
  protect.setLimitConfig(withoutSwitch);
  EXPECT_FALSE(state.isLimited());
  EXPECT_EQ(0, state.reqCount()) << "a missing is_limited switches limiting off";

  // Each of these answers is expected to change nothing: is_limited stays on, the count stays 1
  // and the hours stay 6.
  for (const Json::Value& ignored :
       {Json::Value(Json::arrayValue), Json::Value("is_limited"), Json::Value(Json::objectValue), Json::Value()}) {
    protect.setLimitConfig(limitConfigAnswer(true, 6, 1));
    // Each round restores a 6 h, 1-allowed config and a zero count, then counts one request before
    // the ignored answer.
    state.setReqCount(0);
    ASSERT_FALSE(countedCheck(protect));
    protect.setLimitConfig(ignored);
    EXPECT_TRUE(state.isLimited());
    EXPECT_EQ(1, state.reqCount());
    EXPECT_EQ(6, state.limitTimeHour());
  }
}

TEST_F(NMOLimitConfigTest, DetailDictionaryDescribesTheState) {
  UserDefaults defaults(defaultsPath("detail"));
  NMOUploadProtect protect(defaults, &clock_);
  protect.setLimitConfig(limitConfigAnswer(true, 6, 2));
  ASSERT_FALSE(countedCheck(protect));
  // The detail reflects one counted request: already_request_count 1 and the clock's time as
  // first_request_date.
  Json::Value detail = protect.zelkLimitConfig().configToDictionary();
  EXPECT_TRUE(detail["is_limited"].asBool());
  EXPECT_EQ("limited for now", detail["msg"].asString());
  EXPECT_EQ(6, detail["limit_time_hour"].asInt64());
  EXPECT_EQ(2, detail["limit_count"].asInt64());
  EXPECT_EQ(1, detail["already_request_count"].asInt64());
  EXPECT_EQ(static_cast<double>(clock_.nowMs()) / 1000.0, detail["first_request_date"].asDouble());
}

}  // namespace
}  // namespace doridoraz
