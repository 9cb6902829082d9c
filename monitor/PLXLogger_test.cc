/*
 * Tests the log fronts and the log-pull commands against the shared monitor services fixture. A
 * table of commands is checked against the device id "ME" without touching the store. Lines
 * written through each front are read back from the cache with their level and content. A command
 * naming this device uploads exactly one batch holding that day's lines of the named levels. While
 * the keychain item that holds the id cannot be read, no command pulls anything, and once it can
 * be read again the same command does.
 */
#include "monitor/PLXLogger.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "monitor/NMOCacheManager.h"
#include "monitor/NMOUtil.h"
#include "monitor/PLXCommonUtils.h"
#include "platform/keychain.h"
#include "testing/monitor/monitor_test_support.h"
#include "testing/scoped_temp_dir.h"

namespace doridoraz {
namespace {

using namespace std::chrono_literals;

// 2020-03-01 00:00:00 China Standard Time.
constexpr double kMarchFirst = 1582992000;

// Each test uses env_ to run queued work and move the clock, delegate_ to collect the uploaded log
// batches and facts_ to set host facts.
class PLXLoggerTest : public MonitorServicesTest {};

TEST_F(PLXLoggerTest, CommandsAreCheckedBeforeAnythingIsPulled) {
  struct Case {
    const char* name;
    const char* command;
    std::optional<PLXLogPull> pull;
  };
  // The pull every accepted March-first case should give: from kMarchFirst to kMarchFirst + 86400,
  // both ends included, with the levels in the order they were first named.
  const PLXLogPull infoAndError{kMarchFirst, kMarchFirst + 86400, {"info", "error"}};
  // Device ids must match one comma-separated entry exactly, with no spaces and in the same case.
  // Level names match in any case, and repeats and unknown names are dropped, so
  // "INFO,info,Error,bogus,…" still gives info then error. The leap day 2020-02-29 gives the day
  // before kMarchFirst, kMarchFirst - 86400 to kMarchFirst.
  const Case cases[] = {
      {"this device among several", R"({"date": "2020-03-01", "level": "info,error", "uniqueIds": "OTHER,ME,X"})",
       infoAndError},
      {"only another device", R"({"date": "2020-03-01", "level": "info,error", "uniqueIds": "OTHER"})", std::nullopt},
      {"space after the comma", R"({"date": "2020-03-01", "level": "info,error", "uniqueIds": "OTHER, ME"})",
       std::nullopt},
      {"ids in another case", R"({"date": "2020-03-01", "level": "info", "uniqueIds": "me"})", std::nullopt},
      {"ids as an array", R"({"date": "2020-03-01", "level": "info,error", "uniqueIds": ["ME"]})", std::nullopt},
      {"empty level", R"({"date": "2020-03-01", "level": "", "uniqueIds": "ME"})", std::nullopt},
      {"null level", R"({"date": "2020-03-01", "level": null, "uniqueIds": "ME"})", std::nullopt},
      {"missing date", R"({"level": "info", "uniqueIds": "ME"})", std::nullopt},
      {"level as a number", R"({"date": "2020-03-01", "level": 3, "uniqueIds": "ME"})", std::nullopt},
      {"levels known, repeated, in upper case or unknown",
       R"({"date": "2020-03-01", "level": "INFO,info,Error,bogus,info' OR '1'='1", "uniqueIds": "ME"})", infoAndError},
      {"only unknown levels", R"({"date": "2020-03-01", "level": "bogus,", "uniqueIds": "ME"})", std::nullopt},
      {"all five levels", R"({"date": "2020-03-01", "level": "verbose,debug,info,warn,error", "uniqueIds": "ME"})",
       PLXLogPull{kMarchFirst, kMarchFirst + 86400, {"verbose", "debug", "info", "warn", "error"}}},
      {"single-digit month and day", R"({"date": "2020-3-1", "level": "info,error", "uniqueIds": "ME"})", infoAndError},
      {"leap day", R"({"date": "2020-02-29", "level": "warn", "uniqueIds": "ME"})",
       PLXLogPull{kMarchFirst - 86400, kMarchFirst, {"warn"}}},
      {"no such day", R"({"date": "2019-02-29", "level": "warn", "uniqueIds": "ME"})", std::nullopt},
      {"month 13", R"({"date": "2020-13-01", "level": "warn", "uniqueIds": "ME"})", std::nullopt},
      {"other separators", R"({"date": "2020/03/01", "level": "warn", "uniqueIds": "ME"})", std::nullopt},
      {"two-digit year", R"({"date": "20-03-01", "level": "warn", "uniqueIds": "ME"})", std::nullopt},
      {"trailing text", R"({"date": "2020-03-01x", "level": "warn", "uniqueIds": "ME"})", std::nullopt},
      {"time of day", R"({"date": "2020-03-01 10:00", "level": "warn", "uniqueIds": "ME"})", std::nullopt},
      {"an array", R"(["2020-03-01", "info", "ME"])", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SCOPED_TRACE puts the case's name on any failing expectation; every case is asked for the
    // device "ME".
    EXPECT_EQ(c.pull, PLXLogger::logPullOfCommand(parsedJson(c.command), "ME"));
  }
  // A device without an id is not named by an empty entry of the list.
  EXPECT_FALSE(
      PLXLogger::logPullOfCommand(parsedJson(R"({"date": "2020-03-01", "level": "info", "uniqueIds": "A,"})"), ""));
}

// Fronts only queue their lines, so records are checked only after env_ has run the store's work.
TEST_F(PLXLoggerTest, EachFrontStoresItsLevel) {
  using Front = bool (*)(const std::string&, const std::optional<Json::Value>&);
  const std::pair<Front, const char*> fronts[] = {
      {&PLXLogger::verboseLogger_secDic, "verbose"}, {&PLXLogger::debugLogger_secDic, "debug"},
      {&PLXLogger::infoLogger_secDic, "info"},       {&PLXLogger::warnLogger_secDic, "warn"},
      {&PLXLogger::errorLogger_secDic, "error"},
  };
  for (const auto& [front, level] : fronts) {
    EXPECT_TRUE(front(std::string("a ") + level + " line", std::nullopt));
  }
  env_.runUntilIdle();
  // No date bounds, start id 0, at most 100 rows and an empty level list read back every stored
  // row. The loop below expects them in the order the fronts were called.
  const auto rows = NMOCacheManager::shareInstance()->getLoggerRecordsWithStartDate_endDate_startId_count_levels(
      std::nullopt, std::nullopt, 0, 100, {});
  ASSERT_EQ(std::size(fronts), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string level = fronts[i].second;
    EXPECT_EQ(level, rows[i].level);
    // A row's content is the record's JSON text; the line's level and text sit under its "u"
    // object.
    const std::optional<Json::Value> record = NMOUtil::jsonToDict(rows[i].content);
    ASSERT_TRUE(record);
    EXPECT_EQ(level, (*record)["u"]["level"].asString());
    EXPECT_EQ("a " + level + " line", (*record)["u"]["content"].asString());
  }

  // Once storing log lines is switched off, a front queues nothing and reports false.
  NMOConfig::sharedInstance().setLoggerIsSaveInDB(false);
  EXPECT_FALSE(PLXLogger::warnLogger_secDic("dropped", std::nullopt));
}

// The bundle id is set before the id is read, because the keychain item's name ends with it, as
// "RTC_UniqueId_com.example.host" shows below.
TEST_F(PLXLoggerTest, CommandForThisDevicePullsThatDaysLinesOfItsLevels) {
  facts_->set("rtcBundleId", "com.example.host");
  const std::string id = PLXCommonUtils::getUniqueID();
  // 2023-11-15, then the next day, China Standard Time.
  EXPECT_TRUE(PLXLogger::infoLogger_secDic("info 15th", std::nullopt));
  EXPECT_TRUE(PLXLogger::debugLogger_secDic("debug 15th", std::nullopt));
  EXPECT_TRUE(PLXLogger::errorLogger_secDic("error 15th", std::nullopt));
  // A day later, so "info 16th" falls outside the pulled day of 2023-11-15.
  env_.fastForwardBy(24h);
  EXPECT_TRUE(PLXLogger::infoLogger_secDic("info 16th", std::nullopt));
  env_.runUntilIdle();

  Json::Value order(Json::objectValue);
  order["date"] = "2023-11-15";
  order["level"] = "info,error";
  order["uniqueIds"] = "ANOTHER";
  PLXLogger::uploadLog(order);
  env_.runUntilIdle();
  // A command naming only another device uploads nothing.
  EXPECT_TRUE(delegate_.logBatches().empty());

  order["uniqueIds"] = "ANOTHER," + id;
  PLXLogger::uploadLog(order);
  env_.runUntilIdle();
  // "debug 15th" is left out by level and "info 16th" by date, so the one batch holds two lines in
  // the order they were stored.
  ASSERT_EQ(1u, delegate_.logBatches().size());
  const Json::Value batch = delegate_.logBatches()[0];
  ASSERT_EQ(2u, batch.size());
  EXPECT_EQ("info 15th", batch[0]["u"]["content"].asString());
  EXPECT_EQ("error 15th", batch[1]["u"]["content"].asString());
}

// While the keychain item cannot be read now (an I/O error), the device's id is not known: no command names the device,
// not even one with an empty entry in its list; once the item is read, a command naming the id it holds pulls.
TEST_F(PLXLoggerTest, ACommandWhileTheIdCannotBeReadNamesNoDevice) {
  facts_->set("rtcBundleId", "com.example.host");
  // An id saved before the first read stands for one left in the keychain by an earlier run of the
  // host.
  PLXCommonUtils::keyChainSave_data("RTC_UniqueId_com.example.host", "SAVED-BY-AN-EARLIER-RUN");
  EXPECT_TRUE(PLXLogger::infoLogger_secDic("info 15th", std::nullopt));
  env_.runUntilIdle();
  Json::Value order(Json::objectValue);
  order["date"] = "2023-11-15";
  order["level"] = "info";
  // The saved id is the only item in the keychain's folder, so items[0] is the file whose reads
  // are made to fail.
  const std::vector<std::string> items = folderEntries(*Keychain::standard().folder());
  ASSERT_EQ(1u, items.size());
  {
    FileFailingReads failing(*Keychain::standard().folder() + "/" + items[0]);
    // Lists with empty entries, an empty list and even the saved id itself all name no device
    // while the item cannot be read.
    for (const char* ids : {"A,", ",", "", "SAVED-BY-AN-EARLIER-RUN", "A,,SAVED-BY-AN-EARLIER-RUN"}) {
      SCOPED_TRACE(ids);
      order["uniqueIds"] = ids;
      PLXLogger::uploadLog(order);
      env_.runUntilIdle();
      EXPECT_TRUE(delegate_.logBatches().empty());
    }
  }
  // Outside the scope of failing, reads succeed again, and a list naming the saved id pulls that
  // day's info line.
  order["uniqueIds"] = "A,SAVED-BY-AN-EARLIER-RUN";
  PLXLogger::uploadLog(order);
  env_.runUntilIdle();
  ASSERT_EQ(1u, delegate_.logBatches().size());
  EXPECT_EQ("info 15th", delegate_.logBatches()[0][0]["u"]["content"].asString());
}

}  // namespace
}  // namespace doridoraz
