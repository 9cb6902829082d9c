/*
 * Tests the record cache against real SQLite files in temporary folders. The fixture builds a
 * cache named Test over a mock time environment, so the asynchronous forms and the scheduled size
 * checks run only when env_.runUntilIdle() drains the cache queue. Table-driven cases cover the
 * queries, the size cap, the retry policy, bursts, damaged or linked files, failing reads and
 * index opens, killed child processes, and files removed from under a running cache. Many tests
 * capture stderr and count its lines, so how many lines an operation writes to the platform log is
 * part of what is checked.
 */
#include "monitor/NMOCacheManager.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "monitor/NMOUploadManager.h"
#include "platform/data_root.h"
#include "platform/sqlite_database.h"
#include "testing/data_root_folder.h"
#include "testing/folder_shared_with_child.h"
#include "testing/mock_time.h"
#include "testing/monitor/monitor_test_support.h"
#include "testing/no_free_descriptors.h"
#include "testing/scoped_temp_dir.h"
#include "testing/sqlite_file_faults.h"
#include "testing/test_deadline.h"
#include "testing/unprivileged_child.h"

namespace doridoraz {
namespace {

// Builds a monitor record with the given content and urgency; every other field keeps the value a
// new record gets, so its date is the mock clock's time.
NMOMonitorRecord monitorRecord(std::string content, int64_t urgency = NMOMonitorRecord::kOrdinary) {
  NMOMonitorRecord record;
  record.content = std::move(content);
  record.urgency = urgency;
  return record;
}

// Builds a log record; content is always "{}", so tests that need records they can tell apart set
// content afterwards.
NMOLoggerRecord loggerRecord(std::string level, double date, int64_t uploadFlag = 0) {
  NMOLoggerRecord record;
  record.level = std::move(level);
  record.date = date;
  record.uploadFlag = uploadFlag;
  record.content = "{}";
  return record;
}

// Members are built in declaration order, so env_ exists before folder_ and cache_; they are
// destroyed in reverse, so the cache goes before its folder and the time environment.
class NMOCacheManagerTest : public ::testing::Test {
 protected:
  // Reads from startId 0 with count 1000, so it sees every row only while a table holds at most
  // 1000; the tests stay below that.
  std::vector<NMOMonitorRecord> allMonitors() { return allMonitors(*cache_); }
  static std::vector<NMOMonitorRecord> allMonitors(NMOCacheManager& cache) {
    return cache.getMonitorRecordsWithStartId_count(0, 1000);
  }
  // No date bounds, no uploadFlag filter and no levels, so this is every log row up to 1000.
  std::vector<NMOLoggerRecord> allLogs() {
    return cache_->getLoggerRecordsWithStartDate_endDate_startId_count_levels(std::nullopt, std::nullopt, 0, 1000, {});
  }
  static uint64_t fileSize(const std::string& path) { return std::filesystem::file_size(path); }
  // A size that could not be measured fails the test here and returns 0, so a following ASSERT_GE
  // fails too instead of dereferencing a failed Expected.
  uint64_t databaseSize() {
    Expected<uint64_t> size = cache_->databaseSize();
    EXPECT_TRUE(size.ok()) << size.result().message();
    return size.ok() ? *size : 0;
  }

  MockTimeEnvironment env_;
  TempFolder folder_;
  std::shared_ptr<NMOCacheManager> cache_ = NMOCacheManager::create(folder_.path(), "Test");
};

// An empty prefix gives the "RTC" name, and the path is the folder joined with the prefixed name.
TEST_F(NMOCacheManagerTest, FileNameComesFromThePrefix) {
  EXPECT_EQ("RTCNMODatabase.sqlite", NMOCacheManager::databaseFileName(""));
  EXPECT_EQ("DoridoRAZNMODatabase.sqlite", NMOCacheManager::databaseFileName("DoridoRAZ"));
  EXPECT_EQ(folder_.path() + "/TestNMODatabase.sqlite", cache_->databasePath());
  // rfind(text, 0) is 0 only when the queue name starts with text: the prefix and a dot, then
  // "NMODB.cache." and the cache's description; with an empty prefix the name starts at "NMODB".
  EXPECT_EQ(0u, cache_->queue().name().rfind("Test.NMODB.cache.<NMOCacheManager: 0x", 0)) << cache_->queue().name();
  EXPECT_EQ(0u,
            NMOCacheManager::create(folder_.path(), "")->queue().name().rfind("NMODB.cache.<NMOCacheManager: 0x", 0));
}

// The prefix is set before shareInstance() runs here; the file shows up only once a store has
// written it, and a second call returns the same instance.
TEST_F(NMOCacheManagerTest, DefaultCacheUsesThePrefixSetBeforeItsFirstUse) {
  NMOCacheManager::setDatabaseNamePrefix("DoridoRAZ");
  auto cache = NMOCacheManager::shareInstance();
  EXPECT_EQ(foundFolder(documentsDirectory()) + "/DoridoRAZNMODatabase.sqlite", cache->databasePath());
  ASSERT_TRUE(cache->cacheMonitor(monitorRecord("{}")));
  EXPECT_TRUE(std::filesystem::exists(foundFolder(documentsDirectory()) + "/DoridoRAZNMODatabase.sqlite"));
  EXPECT_EQ(cache, NMOCacheManager::shareInstance());
}

// The default cache is used first, so the later prefix is ignored and the file keeps the
// empty-prefix name.
TEST_F(NMOCacheManagerTest, DefaultCacheKeepsItsNameWhenThePrefixComesLate) {
  ASSERT_TRUE(NMOCacheManager::shareInstance()->cacheMonitor(monitorRecord("{}")));
  NMOCacheManager::setDatabaseNamePrefix("DoridoRAZ");
  EXPECT_EQ(foundFolder(documentsDirectory()) + "/RTCNMODatabase.sqlite",
            NMOCacheManager::shareInstance()->databasePath());
}

// The default cache, first used while the data root cannot be reached for a moment, finds its file at the next use:
// the records an earlier run kept are there, and new ones are stored there again.
TEST_F(NMOCacheManagerTest, DefaultCacheFindsItsFileAgainAfterAPassingFailureAtItsFirstUse) {
  // A separate cache on the default file stores one record, as an earlier run would have.
  const std::string documents = foundFolder(documentsDirectory());
  ASSERT_TRUE(NMOCacheManager::create(documents, "")->cacheMonitor(monitorRecord(R"({"run": "earlier"})")));
  std::shared_ptr<NMOCacheManager> cache;
  {
    // While outOfDescriptors lives no file can be opened, so the first use cannot reach the data
    // root: the read is empty and the store answers false.
    NoFreeDescriptors outOfDescriptors;
    cache = NMOCacheManager::shareInstance();
    EXPECT_TRUE(allMonitors(*cache).empty());
    EXPECT_FALSE(cache->cacheMonitor(monitorRecord(R"({"run": "lost"})")));
  }
  // Once descriptors are back, the next operation finds the file and sees the earlier run's
  // record; the lost store is not there.
  EXPECT_EQ(documents + "/RTCNMODatabase.sqlite", cache->databasePath());
  std::vector<NMOMonitorRecord> kept = allMonitors(*cache);
  ASSERT_EQ(1u, kept.size());
  EXPECT_EQ(R"({"run": "earlier"})", kept[0].content);
  ASSERT_TRUE(cache->cacheMonitor(monitorRecord(R"({"run": "this"})")));
  // A fresh cache on the same file counts the earlier record and this one: 2.
  EXPECT_EQ(2u, allMonitors(*NMOCacheManager::create(documents, "")).size());
}

// The mask 0777 drops the file-type bits, leaving the permission bits, which must be read and
// write for the owner only.
TEST_F(NMOCacheManagerTest, DatabaseFileIsOwnerOnly) {
  ASSERT_TRUE(cache_->cacheMonitor(monitorRecord("{}")));
  struct stat info {};
  ASSERT_EQ(0, ::stat(cache_->databasePath().c_str(), &info));
  EXPECT_EQ(0600u, info.st_mode & 0777);
}

// Row ids start at 1 in the order stored; the urgent record reads its strategy back as 2, and a
// record with no date comes back with none.
TEST_F(NMOCacheManagerTest, RowsRoundTrip) {
  NMOMonitorRecord monitor = monitorRecord(R"({"a":"中文"})", NMOMonitorRecord::kUrgent);
  monitor.date = 1700000000.125;
  monitor.uploadFlag = 1;
  monitor.uploadCount = 2;
  ASSERT_TRUE(cache_->cacheMonitor(monitor));
  NMOMonitorRecord undated = monitorRecord("x");
  undated.date = std::nullopt;
  ASSERT_TRUE(cache_->cacheMonitor(undated));

  std::vector<NMOMonitorRecord> monitors = allMonitors();
  ASSERT_EQ(2u, monitors.size());
  EXPECT_EQ(1, monitors[0].recordId);
  EXPECT_EQ(1700000000.125, monitors[0].date.value_or(0));
  EXPECT_EQ(2, monitors[0].strategy);
  EXPECT_EQ(NMOMonitorRecord::kUrgent, monitors[0].urgency);
  EXPECT_EQ(1, monitors[0].uploadFlag);
  EXPECT_EQ(2, monitors[0].uploadCount);
  EXPECT_EQ(R"({"a":"中文"})", monitors[0].content);
  EXPECT_EQ(2, monitors[1].recordId);
  EXPECT_EQ(std::nullopt, monitors[1].date);

  // The level constant is stored lowered, so it reads back as "warn".
  NMOLoggerRecord log = loggerRecord(NMO_LOGGER_LEVEL_WARN, 1700000001.5, 1);
  log.uploadCount = 4;
  log.content = "line";
  ASSERT_TRUE(cache_->cacheLogger(log));
  std::vector<NMOLoggerRecord> logs = allLogs();
  ASSERT_EQ(1u, logs.size());
  EXPECT_EQ(1, logs[0].recordId);
  EXPECT_EQ(1700000001.5, logs[0].date.value_or(0));
  EXPECT_EQ("warn", logs[0].level);
  EXPECT_EQ(1, logs[0].uploadFlag);
  EXPECT_EQ(4, logs[0].uploadCount);
  EXPECT_EQ("line", logs[0].content);
}

// A new record's date is the clock's milliseconds in seconds: a clock at 1500 ms gives 1.5.
TEST_F(NMOCacheManagerTest, NewRecordsAreStampedWithTheProcessClock) {
  NMOMonitorRecord record;
  EXPECT_EQ(static_cast<double>(env_.manualClock().nowMs()) / 1000.0, record.date.value_or(0));
  EXPECT_EQ(NMOMonitorRecord::kOrdinary, record.urgency);
  EXPECT_EQ("info", NMOLoggerRecord().level);
}

// None of these empty calls opens the database, so the file does not exist afterwards.
TEST_F(NMOCacheManagerTest, EmptyWritesAnswerNoWithoutTouchingTheDatabase) {
  EXPECT_FALSE(cache_->monitorRecordDao().insertRecords({}));
  EXPECT_FALSE(cache_->deleteMonitor({}));
  EXPECT_FALSE(cache_->deleteLogger({}));
  EXPECT_FALSE(cache_->updateLogger({}));
  EXPECT_FALSE(std::filesystem::exists(cache_->databasePath()));
  // The retry policy with nothing to do has nothing that failed.
  EXPECT_TRUE(cache_->updateMonitor({}));
}

// Ids 1 and 4 are ordinary, 2 is urgent and never failed, 3 is urgent with one failed pass. The
// high-priority query leaves out 3, puts 2 first, then 1 and 4; with count 2 it stops at {2, 1}.
// The startId query ignores urgency: ids above 2 are 3 and 4.
TEST_F(NMOCacheManagerTest, HighPriorityQueryGivesNeverFailedUrgentFirst) {
  ASSERT_TRUE(cache_->cacheMonitor(monitorRecord("1")));
  ASSERT_TRUE(cache_->cacheMonitor(monitorRecord("2", NMOMonitorRecord::kUrgent)));
  NMOMonitorRecord failed = monitorRecord("3", NMOMonitorRecord::kUrgent);
  failed.uploadCount = 1;
  ASSERT_TRUE(cache_->cacheMonitor(failed));
  ASSERT_TRUE(cache_->cacheMonitor(monitorRecord("4")));
  EXPECT_EQ((std::vector<int64_t>{2, 1, 4}),
            recordIdsOf(cache_->getHighPriorityAndNotUploadedMonitorRecordsWithCount(20)));
  EXPECT_EQ((std::vector<int64_t>{2, 1}), recordIdsOf(cache_->getHighPriorityAndNotUploadedMonitorRecordsWithCount(2)));
  EXPECT_EQ((std::vector<int64_t>{3, 4}), recordIdsOf(cache_->getMonitorRecordsWithStartId_count(2, 20)));
}

// Ids 1 to 7 get uploadFlag 0,1,0,1,0,1,0, so the flagged ids are 2, 4 and 6.
TEST_F(NMOCacheManagerTest, StartIdQueriesWalkForwardInIdOrder) {
  for (int i = 0; i < 7; ++i) {
    NMOMonitorRecord record = monitorRecord("{}");
    record.uploadFlag = i % 2;
    ASSERT_TRUE(cache_->cacheMonitor(record));
  }
  // Ids above 2, at most 3: 3, 4, 5. Flag 1 from 0, at most 2: 2, 4. Flag 1 above 4: 6. Above 6 no
  // flagged id is left.
  EXPECT_EQ((std::vector<int64_t>{3, 4, 5}), recordIdsOf(cache_->getMonitorRecordsWithStartId_count(2, 3)));
  EXPECT_EQ((std::vector<int64_t>{2, 4}), recordIdsOf(cache_->getMonitorRecordsWithStartId_count_uploadFlag(0, 2, 1)));
  EXPECT_EQ((std::vector<int64_t>{6}), recordIdsOf(cache_->getMonitorRecordsWithStartId_count_uploadFlag(4, 20, 1)));
  EXPECT_TRUE(cache_->getMonitorRecordsWithStartId_count_uploadFlag(6, 20, 1).empty());
}

// buildLogQuery takes the table, the start and end dates, startId, count, the flag and the levels;
// each absent condition is left out of the text, and every value goes into args in the order of
// its placeholder.
TEST(NMOLoggerRecordDaoTest, LogQueryIsAssembledWithEveryValueBound) {
  using Query = NMOLoggerRecordDao::Query;
  // No dates and no levels: only the cursor, the flag and the limit, bound as 5, 0, 20.
  Query bare = NMOLoggerRecordDao::buildLogQuery("logger_record_table", std::nullopt, std::nullopt, 5, 20, 0, {});
  EXPECT_EQ("SELECT * FROM logger_record_table WHERE recordId > ? AND uploadFlag = ? ORDER BY recordId LIMIT ?",
            bare.sql);
  EXPECT_EQ((SqliteValues{int64_t{5}, int64_t{0}, int64_t{20}}), bare.args);

  // No flag here, so no uploadFlag clause; the two levels are joined by OR in parentheses, and the
  // hostile level text stays a bound value, never part of the SQL.
  Query full = NMOLoggerRecordDao::buildLogQuery("logger_record_table", 100.0, 200.0, 0, 20, std::nullopt,
                                                 {"info", "x' OR 1=1 --"});
  EXPECT_EQ(
      "SELECT * FROM logger_record_table WHERE recordId > ? AND date >= ? AND date <= ? AND (level = ? OR level = ?) "
      "ORDER BY recordId LIMIT ?",
      full.sql);
  EXPECT_EQ((SqliteValues{int64_t{0}, 100.0, 200.0, std::string("info"), std::string("x' OR 1=1 --"), int64_t{20}}),
            full.args);
}

// Five rows; only id 2 has uploadFlag 1.
TEST_F(NMOCacheManagerTest, LogQueryFiltersByDatesFlagAndLevels) {
  // id: 1 info@100, 2 error@200 (failed), 3 warn@300, 4 info@300, 5 debug@400
  ASSERT_TRUE(cache_->cacheLogger(loggerRecord("info", 100)));
  ASSERT_TRUE(cache_->cacheLogger(loggerRecord("error", 200, 1)));
  ASSERT_TRUE(cache_->cacheLogger(loggerRecord("warn", 300)));
  ASSERT_TRUE(cache_->cacheLogger(loggerRecord("info", 300)));
  ASSERT_TRUE(cache_->cacheLogger(loggerRecord("debug", 400)));

  struct Case {
    const char* name;
    std::optional<double> start, end;
    int64_t startId, count;
    std::optional<int32_t> flag;
    std::vector<std::string> levels;
    std::vector<int64_t> ids;
  };
  // "all conditions": dates 100 to 300 keep ids 1 to 4, startId 1 drops 1, flag 0 drops 2, levels
  // info and warn keep 3 and 4. "levels lowered": "INFO" and "Error" match the info and error rows
  // 1, 2 and 4.
  const std::vector<Case> cases = {
      {"everything", std::nullopt, std::nullopt, 0, 20, std::nullopt, {}, {1, 2, 3, 4, 5}},
      {"bounds are inclusive", 200, 300, 0, 20, std::nullopt, {}, {2, 3, 4}},
      {"start only", 300, std::nullopt, 0, 20, std::nullopt, {}, {3, 4, 5}},
      {"end only", std::nullopt, 200, 0, 20, std::nullopt, {}, {1, 2}},
      {"never failed", std::nullopt, std::nullopt, 0, 20, 0, {}, {1, 3, 4, 5}},
      {"failed", std::nullopt, std::nullopt, 0, 20, 1, {}, {2}},
      {"levels lowered", std::nullopt, std::nullopt, 0, 20, std::nullopt, {"INFO", "Error"}, {1, 2, 4}},
      {"all conditions", 100, 300, 1, 20, 0, {"info", "warn"}, {3, 4}},
      {"cursor and count", std::nullopt, std::nullopt, 2, 2, std::nullopt, {}, {3, 4}},
      {"hostile level text", std::nullopt, std::nullopt, 0, 20, std::nullopt, {"x' OR '1'='1"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The uploadFlag form is used only when the case has a flag; the other form applies no flag
    // filter.
    std::vector<NMOLoggerRecord> records =
        c.flag ? cache_->getLoggerRecordsWithStartDate_endDate_startId_count_uploadFlag_levels(
                     c.start, c.end, c.startId, c.count, *c.flag, c.levels)
               : cache_->getLoggerRecordsWithStartDate_endDate_startId_count_levels(c.start, c.end, c.startId, c.count,
                                                                                    c.levels);
    EXPECT_EQ(c.ids, recordIdsOf(records));
  }
}

// Each case gets its own subfolder, so log ids start at 1. The older half rounds up: 1 row leaves
// none, 5 rows lose ids 1 to 3, 6 rows lose ids 1 to 3.
TEST_F(NMOCacheManagerTest, HalfDeleteRemovesTheOlderHalf) {
  struct Case {
    int rows;
    std::vector<int64_t> left;
  };
  const std::vector<Case> cases = {{0, {}}, {1, {}}, {5, {4, 5}}, {6, {4, 5, 6}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    auto cache = NMOCacheManager::create(folder_.subfolder("half" + std::to_string(c.rows)), "");
    // A monitor row stored first must survive the half delete.
    ASSERT_TRUE(cache->cacheMonitor(monitorRecord("{}")));
    for (int i = 0; i < c.rows; ++i) {
      ASSERT_TRUE(cache->cacheLogger(loggerRecord("info", 100)));
    }
    EXPECT_TRUE(cache->loggerRecordDao().deleteHalfLogger());
    EXPECT_EQ(c.left, recordIdsOf(cache->getLoggerRecordsWithStartDate_endDate_startId_count_levels(
                          std::nullopt, std::nullopt, 0, 100, {})));
    EXPECT_EQ(1u, allMonitors(*cache).size());
  }
}

// Six log rows and one small monitor row keep the file far below 10 MiB, so the checks their
// stores queued delete nothing.
TEST_F(NMOCacheManagerTest, SizeCapHalvesLogRowsAndKeepsMonitorRows) {
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(cache_->cacheLogger(loggerRecord("info", 100)));
  }
  ASSERT_TRUE(cache_->cacheMonitor(monitorRecord("{}")));
  env_.runUntilIdle();
  EXPECT_EQ(6u, allLogs().size()) << "below the cap nothing is deleted";

  // One monitor row pads the file past 10 MiB; its store schedules one size check.
  ASSERT_TRUE(cache_->cacheMonitor(monitorRecord(std::string(NMOCacheManager::kMaxDatabaseSize + 4096, 'p'))));
  ASSERT_GE(databaseSize(), NMOCacheManager::kMaxDatabaseSize);
  env_.runUntilIdle();
  EXPECT_EQ((std::vector<int64_t>{4, 5, 6}), recordIdsOf(allLogs()));
  EXPECT_EQ(2u, allMonitors().size());

  // Still over the cap: each further store halves again, after the store itself.
  cache_->cacheLogger_block(loggerRecord("info", 100), nullptr);
  env_.runUntilIdle();
  EXPECT_EQ((std::vector<int64_t>{6, 7}), recordIdsOf(allLogs()));
  EXPECT_EQ(2u, allMonitors().size());

  // Deletes vacuum the file, so once the padding is gone the cap lets the log rows be.
  ASSERT_TRUE(cache_->deleteMonitor({allMonitors()[1]}));
  EXPECT_LT(fileSize(cache_->databasePath()), uint64_t{1} << 20);
  cache_->cacheLogger_block(loggerRecord("info", 100), nullptr);
  env_.runUntilIdle();
  EXPECT_EQ((std::vector<int64_t>{6, 7, 8}), recordIdsOf(allLogs()));
}

// With no log rows, the cap removes nothing: both monitor rows stay, and the file does not shrink.
TEST_F(NMOCacheManagerTest, SizeCapWithNoLogRowsLeavesTheFileAsItIs) {
  ASSERT_TRUE(cache_->cacheMonitor(monitorRecord(std::string(NMOCacheManager::kMaxDatabaseSize, 'p'))));
  env_.runUntilIdle();
  const uint64_t size = databaseSize();
  ASSERT_GE(size, NMOCacheManager::kMaxDatabaseSize);
  ASSERT_TRUE(cache_->cacheMonitor(monitorRecord("{}")));
  env_.runUntilIdle();
  EXPECT_EQ(2u, allMonitors().size());
  EXPECT_GE(databaseSize(), size);
}

// Over the cap with no log row left, a store has nothing for the cap to do; log rows written after that, by a store or
// by the table's own inserts, are halved again at the stores that follow.
TEST_F(NMOCacheManagerTest, SizeCapStillHalvesLogRowsWrittenAfterItFoundNone) {
  // The padding row brings the file to the cap, and the second store's check finds no log rows to
  // delete.
  ASSERT_TRUE(cache_->cacheMonitor(monitorRecord(std::string(NMOCacheManager::kMaxDatabaseSize, 'p'))));
  env_.runUntilIdle();
  ASSERT_TRUE(cache_->cacheMonitor(monitorRecord("{}")));
  env_.runUntilIdle();
  ASSERT_TRUE(allLogs().empty());

  // The checks these two stores queue find one log row and delete it, the older half of one row.
  ASSERT_TRUE(cache_->cacheLogger(loggerRecord("info", 100)));
  ASSERT_TRUE(cache_->cacheMonitor(monitorRecord("{}")));
  env_.runUntilIdle();
  EXPECT_EQ(0u, allLogs().size()) << "a log row stored by the cache";

  ASSERT_TRUE(cache_->cacheMonitor(monitorRecord("{}")));
  env_.runUntilIdle();
  // Rows inserted through the table itself queue no check; the next store's check finds 3 and
  // deletes the older 2, leaving 1.
  ASSERT_TRUE(cache_->loggerRecordDao().insertRecords(
      {loggerRecord("info", 100), loggerRecord("info", 100), loggerRecord("info", 100)}));
  ASSERT_TRUE(cache_->cacheMonitor(monitorRecord("{}")));
  env_.runUntilIdle();
  EXPECT_EQ(1u, allLogs().size()) << "log rows inserted into the table";
  // Five monitor rows: the padding and four "{}" rows; the cap never removes monitor rows.
  EXPECT_EQ(5u, allMonitors().size());
}

// Ordinary records are deleted above 2 failed passes (3 and 7), urgent ones from 1 (1 and 2); the
// others are rewritten.
TEST_F(NMOCacheManagerTest, RetryPolicyDeletesRecordsThatUsedUpTheirPasses) {
  struct Case {
    int64_t urgency;
    int64_t uploadCount;  // after this failed pass
    bool deleted;
  };
  const std::vector<Case> cases = {
      {NMOMonitorRecord::kOrdinary, 1, false}, {NMOMonitorRecord::kOrdinary, 2, false},
      {NMOMonitorRecord::kOrdinary, 3, true},  {NMOMonitorRecord::kOrdinary, 7, true},
      {NMOMonitorRecord::kUrgent, 0, false},   {NMOMonitorRecord::kUrgent, 1, true},
      {NMOMonitorRecord::kUrgent, 2, true},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(cache_->cacheMonitor(monitorRecord("{}", c.urgency)));
  }
  std::vector<NMOMonitorRecord> records = allMonitors();
  ASSERT_EQ(cases.size(), records.size());
  // Every record is changed before the update, so each survivor must come back with uploadFlag 1,
  // its count and "rewritten".
  for (size_t i = 0; i < cases.size(); ++i) {
    records[i].uploadFlag = 1;
    records[i].uploadCount = cases[i].uploadCount;
    records[i].content = "rewritten";
  }
  EXPECT_TRUE(cache_->updateMonitor(records));

  std::vector<NMOMonitorRecord> left = allMonitors();
  // The survivors come back in id order; at moves past one of them only when it matches the case
  // at hand, so a deleted case finds the next survivor's id and counts as absent.
  size_t at = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("urgency " + std::to_string(cases[i].urgency) + " count " + std::to_string(cases[i].uploadCount));
    const bool present = at < left.size() && left[at].recordId == records[i].recordId;
    EXPECT_EQ(!cases[i].deleted, present);
    if (present) {
      EXPECT_EQ(1, left[at].uploadFlag);
      EXPECT_EQ(cases[i].uploadCount, left[at].uploadCount);
      EXPECT_EQ("rewritten", left[at].content);
      ++at;
    }
  }
}

// The second cache, in its own subfolder with the same prefix, makes its own tables; each sees
// only its own row.
TEST_F(NMOCacheManagerTest, TwoCachesAndAFreshDatabaseEachCreateTheirTables) {
  ASSERT_TRUE(cache_->cacheMonitor(monitorRecord("{}")));
  auto second = NMOCacheManager::create(folder_.subfolder("second"), "Test");
  ASSERT_TRUE(second->cacheLogger(loggerRecord("info", 1)));
  EXPECT_EQ(1u, allMonitors().size());
  EXPECT_EQ(
      1u,
      second->getLoggerRecordsWithStartDate_endDate_startId_count_levels(std::nullopt, std::nullopt, 0, 9, {}).size());

  // The same file name again after the file was removed: the new cache makes its tables anew.
  cache_.reset();
  second.reset();
  ASSERT_TRUE(std::filesystem::remove(folder_.path() + "/TestNMODatabase.sqlite"));
  auto fresh = NMOCacheManager::create(folder_.path(), "Test");
  EXPECT_TRUE(fresh->cacheMonitor(monitorRecord("{}")));
  EXPECT_TRUE(fresh->cacheLogger(loggerRecord("info", 1)));
  EXPECT_EQ(1u, allMonitors(*fresh).size());
}

TEST_F(NMOCacheManagerTest, TableCreationFailureAnswersNoAndIsTriedAgainWithOneLineForTheRun) {
  // The folder does not exist yet, so every store fails while creating its table.
  auto cache = NMOCacheManager::create(folder_.path() + "/missing", "");
  testing::internal::CaptureStderr();
  for (int i = 0; i < 50; ++i) {
    EXPECT_FALSE(cache->cacheMonitor(monitorRecord("{}")));
  }
  EXPECT_TRUE(cache->getMonitorRecordsWithStartId_count(0, 20).empty());
  // Creating the folder lets the next store make the table, and both stores after that succeed.
  folder_.subfolder("missing");
  EXPECT_TRUE(cache->cacheMonitor(monitorRecord("{}")));
  EXPECT_TRUE(cache->cacheMonitor(monitorRecord("{}")));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(2u, allMonitors(*cache).size());
  // Counts non-overlapping occurrences of text in the captured log.
  const auto count = [&log](const std::string& text) {
    size_t found = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
      ++found;
    }
    return found;
  };
  // The run of failures costs one ERROR line and one line naming the table; its end costs one line
  // that counts the attempts: 50 stores and 1 read make 51.
  EXPECT_EQ(1u, count("ERROR 建表失败"));
  EXPECT_EQ(1u, count("table monitor_record_table not created: "));
  // The 50 stores and the read each tried to make the table.
  EXPECT_EQ(1u, count("table monitor_record_table made after 51 failed attempts"));
}

// The four operations only queue work; their blocks and the stores run on the cache queue, so a
// synchronous read right after sees no row.
TEST_F(NMOCacheManagerTest, AsynchronousFormsRunInOrderOnTheCacheQueue) {
  std::vector<std::string> events;
  cache_->cacheMonitor_block(monitorRecord("{}"), [&](bool stored) {
    EXPECT_TRUE(cache_->queue().isCurrent());
    events.push_back(stored ? "stored" : "not stored");
  });
  cache_->cacheLogger_block(loggerRecord("error", 1), nullptr);
  cache_->getMonitorRecordsWithStartId_count_block(0, 20, [&](std::vector<NMOMonitorRecord> records) {
    EXPECT_TRUE(cache_->queue().isCurrent());
    events.push_back("monitors " + std::to_string(records.size()));
  });
  // The flag-0 log query with "Error" lowered finds the error row stored just before it, so it
  // answers 1.
  cache_->getLoggerRecordsWithStartDate_endDate_startId_count_uploadFlag_levels_block(
      std::nullopt, std::nullopt, 0, 20, 0, {"Error"},
      [&](std::vector<NMOLoggerRecord> records) { events.push_back("logs " + std::to_string(records.size())); });
  EXPECT_TRUE(events.empty()) << "nothing runs before the cache queue does";
  EXPECT_TRUE(allMonitors().empty());

  env_.runUntilIdle();
  // The store with no block still runs, and each block runs in the order its operation was
  // offered.
  EXPECT_EQ((std::vector<std::string>{"stored", "monitors 1", "logs 1"}), events);
}

// Dropping the test's reference does not end the cache while its store waits on the queue; the
// store then runs and succeeds.
TEST_F(NMOCacheManagerTest, RecordsQueuedForStoringKeepTheCacheAlive) {
  std::weak_ptr<NMOCacheManager> weak = cache_;
  bool stored = false;
  cache_->cacheMonitor_block(monitorRecord("{}"), [&](bool ok) { stored = ok; });
  cache_.reset();
  EXPECT_FALSE(weak.expired());
  env_.runUntilIdle();
  EXPECT_TRUE(stored);
}

TEST_F(NMOCacheManagerTest, StoresOfferedTogetherAreWrittenInOneGoInTheOrderOffered) {
  // A query offered between stores sees exactly the stores offered before it.
  constexpr int kBefore = 100;
  // kAfter is 2 * 256 + 10 = 522 stores after the query.
  constexpr int kAfter = 2 * static_cast<int>(NMOCacheManager::kMaxBurstRecords) + 10;
  std::vector<int> answered;
  std::vector<size_t> rowsSeenByFirstOfBurst;
  size_t monitorsSeenByQuery = 0;
  // Every third offer, from 0, is a log record, the rest monitor records; each block checks that
  // its record was stored and notes its index.
  auto offer = [&](int i) {
    auto block = [&, i](bool stored) {
      EXPECT_TRUE(stored) << i;
      // Only the first store of each burst measures the rows; the stores before the query all
      // gather into one burst, so i = 0 sees 100 rows.
      if (answered.empty() || i == kBefore || i == kBefore + static_cast<int>(NMOCacheManager::kMaxBurstRecords)) {
        // The whole burst is in the file before any of its stores hears of it.
        rowsSeenByFirstOfBurst.push_back(allMonitors().size() + allLogs().size());
      }
      answered.push_back(i);
    };
    if (i % 3 == 0) {
      NMOLoggerRecord record = loggerRecord("info", 100);
      record.content = std::to_string(i);
      cache_->cacheLogger_block(std::move(record), block);
    } else {
      cache_->cacheMonitor_block(monitorRecord(std::to_string(i)), block);
    }
  };
  for (int i = 0; i < kBefore; ++i) {
    offer(i);
  }
  // The query closes the first burst, so it sees its monitor rows only.
  cache_->getMonitorRecordsWithStartId_count_block(
      0, 10000, [&](std::vector<NMOMonitorRecord> records) { monitorsSeenByQuery = records.size(); });
  for (int i = kBefore; i < kBefore + kAfter; ++i) {
    offer(i);
  }
  env_.runUntilIdle();

  // Every block ran, and in the order its store was offered, 0 to 621.
  ASSERT_EQ(static_cast<size_t>(kBefore + kAfter), answered.size());
  for (size_t i = 0; i < answered.size(); ++i) {
    ASSERT_EQ(static_cast<int>(i), answered[i]);
  }
  // 0 to 99 holds 34 multiples of 3, the log records, so the query sees 100 - 34 = 66 monitor
  // rows.
  EXPECT_EQ(static_cast<size_t>(kBefore - (kBefore + 2) / 3), monitorsSeenByQuery);
  // The stores after the query: bursts of at most kMaxBurstRecords.
  EXPECT_EQ((std::vector<size_t>{kBefore, kBefore + NMOCacheManager::kMaxBurstRecords,
                                 kBefore + 2 * NMOCacheManager::kMaxBurstRecords}),
            rowsSeenByFirstOfBurst);
  // Each table holds its records in the order offered.
  std::vector<int> monitorOrder;
  for (const auto& record : allMonitors()) {
    monitorOrder.push_back(std::stoi(record.content));
  }
  std::vector<int> logOrder;
  for (const auto& record : allLogs()) {
    logOrder.push_back(std::stoi(record.content));
  }
  EXPECT_TRUE(std::is_sorted(monitorOrder.begin(), monitorOrder.end()));
  EXPECT_TRUE(std::is_sorted(logOrder.begin(), logOrder.end()));
  EXPECT_EQ(static_cast<size_t>(kBefore + kAfter), monitorOrder.size() + logOrder.size());
}

// Both stores gather into one burst and fail together; the next burst, after the folder exists, is
// stored.
TEST_F(NMOCacheManagerTest, BurstToAMissingFolderIsNotStoredAndTheNextOneIs) {
  auto cache = NMOCacheManager::create(folder_.path() + "/missing", "");
  std::vector<bool> outcomes;
  cache->cacheMonitor_block(monitorRecord("{}"), [&](bool stored) { outcomes.push_back(stored); });
  cache->cacheLogger_block(loggerRecord("info", 1), [&](bool stored) { outcomes.push_back(stored); });
  env_.runUntilIdle();
  folder_.subfolder("missing");
  cache->cacheMonitor_block(monitorRecord("{}"), [&](bool stored) { outcomes.push_back(stored); });
  env_.runUntilIdle();
  EXPECT_EQ((std::vector<bool>{false, false, true}), outcomes);
  EXPECT_EQ(1u, allMonitors(*cache).size());
}

TEST_F(NMOCacheManagerTest, TableMadeBeforeADamagedFileWasReplacedIsMadeAgainInTheFreshFile) {
  // The connection is closed so the overwrite below reaches a file no connection holds.
  ASSERT_TRUE(cache_->cacheMonitor(monitorRecord("before")));
  cache_->monitorRecordDao().database()->close();
  // A fill byte over the first 100 bytes damages the file's header.
  std::fstream(cache_->databasePath(), std::ios::in | std::ios::out | std::ios::binary) << std::string(100, '\xAB');
  // The logger table's creation finds the file damaged and replaces it; the monitor table was in the old file.
  ASSERT_TRUE(cache_->cacheLogger(loggerRecord("info", 1)));
  // The monitor table was made in the old file, so this store succeeds only because the table is
  // made again in the fresh one.
  EXPECT_TRUE(cache_->cacheMonitor(monitorRecord("after")));
  const std::vector<NMOMonitorRecord> monitors = allMonitors();
  ASSERT_EQ(1u, monitors.size());
  EXPECT_EQ("after", monitors[0].content);
}

// Overwrites every page of the database file at path after the second: the file's header and its schema stay sound,
// the pages of its tables do not.
void damageEveryPageAfterTheSecond(const std::string& path) {
  // ASSERT in a void function returns from it only; the test goes on and fails later if the file
  // is too small.
  const std::string bytes = fileContents(path);
  ASSERT_GT(bytes.size(), 100u);
  // The page size sits big-endian at offset 16; 1 stands for 65536.
  const size_t field = (static_cast<size_t>(static_cast<uint8_t>(bytes[16])) << 8) | static_cast<uint8_t>(bytes[17]);
  const size_t pageSize = field == 1 ? 65536 : field;
  ASSERT_GT(bytes.size(), 3 * pageSize) << "the tables must have pages past the second";
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(2 * pageSize));
  file << std::string(bytes.size() - 2 * pageSize, '\xAB');
}

// The copies of the cache's damaged files beside it, oldest first.
std::vector<std::string> damagedCopies(const NMOCacheManager& cache) {
  const std::filesystem::path file(cache.databasePath());
  std::vector<std::string> copies;
  for (const std::string& name : folderEntries(file.parent_path().string())) {
    // Only copies of the database file count; copies ending in "-wal" are left out.
    if (name.starts_with(file.filename().string() + ".corrupt-") && !name.ends_with("-wal")) {
      copies.push_back(file.parent_path().string() + "/" + name);
    }
  }
  std::sort(copies.begin(), copies.end());
  return copies;
}

// Counts occurrences of part that do not overlap: "aaaa" holds "aa" twice.
size_t occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
    ++count;
  }
  return count;
}

// An operation that is the first to meet a cache file damaged after its tables were made, with the records the cache
// held (and had handed out) before. run answers whether the operation gave what it gives on a fresh file; it stores
// the monitor record of content monitorStored, if any, and logsStored log records.
struct DamageMetCase {
  const char* name;
  bool (*run)(NMOCacheManager& cache, MockTimeEnvironment& env, const std::vector<NMOMonitorRecord>& monitors,
              const std::vector<NMOLoggerRecord>& logs);
  const char* monitorStored;
  size_t logsStored;
};

// The reads expect empty results, since the fresh file holds none of the earlier records; the
// delete and update get the records read before the damage, and the test requires each to answer
// true.
const DamageMetCase kDamageMetCases[] = {
    {"monitor store",
     [](NMOCacheManager& cache, MockTimeEnvironment&, const std::vector<NMOMonitorRecord>&,
        const std::vector<NMOLoggerRecord>&) { return cache.cacheMonitor(monitorRecord("stored")); },
     "stored", 0},
    {"log store",
     [](NMOCacheManager& cache, MockTimeEnvironment&, const std::vector<NMOMonitorRecord>&,
        const std::vector<NMOLoggerRecord>&) { return cache.cacheLogger(loggerRecord("info", 1)); },
     nullptr, 1},
    {"burst of stores",
     [](NMOCacheManager& cache, MockTimeEnvironment& env, const std::vector<NMOMonitorRecord>&,
        const std::vector<NMOLoggerRecord>&) {
       // A log store then a monitor store gather into one burst, which meets the damage; both
       // blocks must hear true.
       std::vector<bool> outcomes;
       cache.cacheLogger_block(loggerRecord("info", 1), [&](bool stored) { outcomes.push_back(stored); });
       cache.cacheMonitor_block(monitorRecord("stored"), [&](bool stored) { outcomes.push_back(stored); });
       env.runUntilIdle();
       return outcomes == std::vector<bool>{true, true};
     },
     "stored", 1},
    {"monitor read",
     [](NMOCacheManager& cache, MockTimeEnvironment&, const std::vector<NMOMonitorRecord>&,
        const std::vector<NMOLoggerRecord>&) { return cache.getMonitorRecordsWithStartId_count(0, 1000).empty(); },
     nullptr, 0},
    {"log read",
     [](NMOCacheManager& cache, MockTimeEnvironment&, const std::vector<NMOMonitorRecord>&,
        const std::vector<NMOLoggerRecord>&) {
       return cache
           .getLoggerRecordsWithStartDate_endDate_startId_count_uploadFlag_levels(std::nullopt, std::nullopt, 0, 1000,
                                                                                  0, {})
           .empty();
     },
     nullptr, 0},
    {"monitor delete",
     [](NMOCacheManager& cache, MockTimeEnvironment&, const std::vector<NMOMonitorRecord>& monitors,
        const std::vector<NMOLoggerRecord>&) { return cache.deleteMonitor(monitors); },
     nullptr, 0},
    {"log delete",
     [](NMOCacheManager& cache, MockTimeEnvironment&, const std::vector<NMOMonitorRecord>&,
        const std::vector<NMOLoggerRecord>& logs) { return cache.deleteLogger(logs); },
     nullptr, 0},
    {"monitor update",
     [](NMOCacheManager& cache, MockTimeEnvironment&, const std::vector<NMOMonitorRecord>& monitors,
        const std::vector<NMOLoggerRecord>&) {
       // uploadCount 1 keeps these ordinary records below their third pass, so the policy rewrites
       // them rather than deleting them.
       std::vector<NMOMonitorRecord> failed = monitors;
       for (NMOMonitorRecord& record : failed) {
         record.uploadFlag = 1;
         record.uploadCount = 1;
       }
       return cache.updateMonitor(failed);
     },
     nullptr, 0},
};

TEST_F(NMOCacheManagerTest, DamageFoundByAnyOperationSetsTheFileAsideAndStoringGoesOn) {
  for (const DamageMetCase& c : kDamageMetCases) {
    SCOPED_TRACE(c.name);
    // Each case works in its own subfolder, so its copies and ids are its own.
    auto cache = NMOCacheManager::create(folder_.subfolder(c.name), "Test");
    std::vector<std::string> damagedFiles;
    int64_t highestIdHandedOut = 0;
    for (int round = 1; round <= 3; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      // 150 records with 200-byte content in each table fill pages past the second, the pages
      // damageEveryPageAfterTheSecond overwrites.
      std::vector<NMOMonitorRecord> monitors(150, monitorRecord(std::string(200, 'm')));
      std::vector<NMOLoggerRecord> logs(150, loggerRecord("info", round));
      ASSERT_TRUE(cache->monitorRecordDao().insertRecords(monitors));
      ASSERT_TRUE(cache->loggerRecordDao().insertRecords(logs));
      // Read through the cache, as the uploads read them.
      monitors = allMonitors(*cache);
      logs = cache->getLoggerRecordsWithStartDate_endDate_startId_count_levels(std::nullopt, std::nullopt, 0, 1000, {});
      // From round 2 the fresh file already holds the rows stored in the round before, so there
      // may be more than 150.
      ASSERT_LE(150u, logs.size());
      ASSERT_LE(150u, monitors.size());
      // The ids read before the damage are the ids uploads could still hold; the fresh file must
      // number above the highest.
      highestIdHandedOut = std::max(highestIdHandedOut, monitors.back().recordId);
      cache->monitorRecordDao().database()->close();
      damageEveryPageAfterTheSecond(cache->databasePath());
      damagedFiles.push_back(fileContents(cache->databasePath()));

      testing::internal::CaptureStderr();
      const bool answered = c.run(*cache, env_, monitors, logs);
      const std::string log = testing::internal::GetCapturedStderr();
      EXPECT_TRUE(answered);
      // Meeting the damage costs exactly one line in the log, and it names the file.
      EXPECT_EQ(1u, occurrences(log, "SQLite database " + cache->databasePath() + " is damaged (")) << log;
      EXPECT_EQ(1, std::count(log.begin(), log.end(), '\n')) << log;

      // The newest two damaged files are kept, as they were.
      const std::vector<std::string> copies = damagedCopies(*cache);
      // Round 1 keeps 1 copy, rounds 2 and 3 keep 2; the oldest copy is dropped in round 3.
      ASSERT_EQ(std::min<size_t>(round, 2), copies.size());
      for (size_t i = 0; i < copies.size(); ++i) {
        // The kept copies must equal the last damaged files byte for byte.
        EXPECT_EQ(damagedFiles[damagedFiles.size() - copies.size() + i], fileContents(copies[i]));
      }

      // The fresh file holds both tables, and only what was stored since; its records are numbered above those
      // handed out before, so that no cursor or record held from the old file names one of them.
      ASSERT_TRUE(cache->cacheMonitor(monitorRecord("after")));
      ASSERT_TRUE(cache->cacheLogger(loggerRecord("info", 2)));
      std::vector<std::string> contents;
      for (const NMOMonitorRecord& record : allMonitors(*cache)) {
        contents.push_back(record.content);
        EXPECT_GT(record.recordId, highestIdHandedOut);
      }
      // The fresh file holds what the case itself stored, then "after", and nothing from before
      // the damage.
      std::vector<std::string> expected = {"after"};
      if (c.monitorStored != nullptr) {
        expected.insert(expected.begin(), c.monitorStored);
      }
      EXPECT_EQ(expected, contents);
      EXPECT_EQ(
          c.logsStored + 1,
          cache->getLoggerRecordsWithStartDate_endDate_startId_count_levels(std::nullopt, std::nullopt, 0, 1000, {})
              .size());
    }
  }
}

// No mock time here: the cache queue runs on its own thread while four caller threads store at the
// same moment.
TEST(NMOCacheManagerThreadTest, ThreadsMeetingADamagedFileAtOnceSetItAsideOnceAndStoreEverything) {
  TempFolder folder;
  // Real queues: the cache queue's burst and the callers' threads meet the damage together.
  auto cache = NMOCacheManager::create(folder.path(), "Threads");
  // 300 monitor rows fill the pages the damage overwrites; the log store before the close makes
  // the log table too.
  ASSERT_TRUE(cache->monitorRecordDao().insertRecords(
      std::vector<NMOMonitorRecord>(300, monitorRecord(std::string(200, 'm')))));
  ASSERT_TRUE(cache->cacheLogger(loggerRecord("info", 1)));
  cache->monitorRecordDao().database()->close();
  damageEveryPageAfterTheSecond(cache->databasePath());

  testing::internal::CaptureStderr();
  std::promise<bool> burstStored;
  // The burst's block sets the promise on the cache queue; the test waits for it below.
  cache->cacheLogger_block(loggerRecord("info", 2), [&](bool stored) { burstStored.set_value(stored); });
  constexpr int kThreads = 4;
  std::atomic<int> stored{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      if (cache->cacheMonitor(monitorRecord(std::to_string(i)))) {
        stored.fetch_add(1);
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  std::future<bool> burst = burstStored.get_future();
  // Waits at most kTestDeadline for the burst, so a stuck burst fails the test instead of blocking
  // it.
  ASSERT_EQ(std::future_status::ready, burst.wait_for(kTestDeadline));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(burst.get());
  EXPECT_EQ(kThreads, stored.load());
  // All five writers met the damage, yet the file is set aside once and one line is logged.
  EXPECT_EQ(1u, damagedCopies(*cache).size());
  EXPECT_EQ(1, std::count(log.begin(), log.end(), '\n')) << log;
  std::vector<std::string> contents;
  for (const NMOMonitorRecord& record : cache->getMonitorRecordsWithStartId_count(0, 1000)) {
    contents.push_back(record.content);
  }
  std::sort(contents.begin(), contents.end());
  // Only the four threads' records are in the fresh file; the 300 older rows went with the damaged
  // file.
  EXPECT_EQ((std::vector<std::string>{"0", "1", "2", "3"}), contents);
}

TEST_F(NMOCacheManagerTest, ReadFailingOnceCostsOneQueryAndKeepsTheFileWithEveryRecord) {
  // More than the cache keeps in memory, so that reading them reads the file.
  std::vector<NMOMonitorRecord> records;
  // 1000 records of more than 600 bytes each.
  for (int i = 0; i < 1000; ++i) {
    records.push_back(monitorRecord(std::to_string(i) + std::string(600, 'm')));
  }
  ASSERT_TRUE(cache_->monitorRecordDao().insertRecords(records));
  const auto everyMonitor = [this] { return cache_->getMonitorRecordsWithStartId_count(0, 2000); };
  ASSERT_EQ(records.size(), everyMonitor().size());

  SqliteFileFaults faults;
  // SQLite takes a read failing with EIO while it steps a query for damage.
  faults.failRead("");
  testing::internal::CaptureStderr();
  // The first query meets the single read failure and fails; no copy is made, and only "seemed
  // damaged" is logged.
  EXPECT_TRUE(everyMonitor().empty()) << "the query that met the failure fails";
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(1, faults.faultsMet());
  EXPECT_TRUE(damagedCopies(*cache_).empty());
  EXPECT_EQ(1u, occurrences(log, "SQLite database " + cache_->databasePath() + " seemed damaged (")) << log;
  EXPECT_EQ(1, std::count(log.begin(), log.end(), '\n')) << log;

  // The next operations find every record, and store in the same file.
  ASSERT_TRUE(cache_->cacheMonitor(monitorRecord("after")));
  const std::vector<NMOMonitorRecord> kept = everyMonitor();
  ASSERT_EQ(records.size() + 1, kept.size());
  for (size_t i = 0; i < records.size(); ++i) {
    ASSERT_EQ(records[i].content, kept[i].content);
  }
  EXPECT_EQ("after", kept.back().content);
  // The new row's id is 1001, one above the records already there, so the store went to the same
  // file.
  EXPECT_EQ(static_cast<int64_t>(records.size()) + 1, kept.back().recordId);
}

// A disk on which one read in twenty fails with an I/O error: queries fail now and then, many of them as if the file
// were damaged, but no look that met such an error sets the cache aside: every record stays in the same file.
TEST_F(NMOCacheManagerTest, ReadsFailingNowAndThenKeepTheSoundCacheWithEveryRecord) {
  // More than the cache keeps in memory, so that reading them reads the file.
  std::vector<NMOMonitorRecord> records;
  for (int i = 0; i < 1000; ++i) {
    records.push_back(monitorRecord(std::to_string(i) + std::string(600, 'm')));
  }
  ASSERT_TRUE(cache_->monitorRecordDao().insertRecords(records));
  const auto everyMonitor = [this] { return cache_->getMonitorRecordsWithStartId_count(0, 2000); };
  ASSERT_EQ(records.size(), everyMonitor().size());
  // The records in the file itself, as a cache holds them after a while.
  {
    // A second connection truncates the write-ahead log so every record sits in the database file,
    // where the failing reads can reach them.
    auto other = SqliteDatabase::open(cache_->databasePath(), {SqliteJournal::kWriteAheadLog, true});
    ASSERT_TRUE(other.ok()) << other.result().message();
    ASSERT_TRUE((*other)->execute("PRAGMA wal_checkpoint(TRUNCATE)").ok());
  }

  testing::internal::CaptureStderr();
  size_t failedQueries = 0;
  {
    SqliteFileFaults faults;
    // One read in twenty fails, and each of the 60 queries reads the 1000 records, so some queries
    // fail.
    faults.failReadsEvery("", 20);
    for (int query = 0; query < 60; ++query) {
      failedQueries += everyMonitor().size() == records.size() ? 0 : 1;
    }
  }
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_GT(failedQueries, 0u);
  // No look met damage without also meeting an I/O error, so nothing is logged as damaged and no
  // copy is made.
  EXPECT_EQ(0u, occurrences(log, " is damaged (")) << log;
  EXPECT_TRUE(damagedCopies(*cache_).empty());
  const std::vector<NMOMonitorRecord> kept = everyMonitor();
  ASSERT_EQ(records.size(), kept.size());
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].content, kept[i].content);
  }
}

// How many read-write openings of the shared-memory index fail, one for each store after a killed run, so that SQLite
// opens the index that the killed run left read-only, as it does when no descriptor is left for a moment.
struct FailedIndexOpenCase {
  int failedOpens;
  const char* againLine;
};
// The line written when storing works again counts the failed stores: "write" for 1, "writes" for
// 5.
const FailedIndexOpenCase kFailedIndexOpenCases[] = {
    {1, ": written again after 1 failed write\n"},
    {5, ": written again after 5 failed writes\n"},
};

TEST_F(NMOCacheManagerTest, AfterAKilledRunAFailedIndexOpenCostsOneStoreAndARunOfFailedStoresIsLoggedOnce) {
  constexpr int kKilledRunRecords = 30;
  constexpr int kStores = 20;
  for (const FailedIndexOpenCase& c : kFailedIndexOpenCases) {
    SCOPED_TRACE(c.failedOpens);
    const std::string folder = folder_.subfolder("run" + std::to_string(c.failedOpens));
    // The child stores 30 records of each kind and is killed right after; the lambda answers false
    // when a store fails.
    runInAChildKilledRightAfter([&] {
      // Never closed: the kill comes while the file is open, its log and shared-memory index beside it.
      auto* cache = new std::shared_ptr<NMOCacheManager>(NMOCacheManager::create(folder, "Test"));
      for (int i = 0; i < kKilledRunRecords; ++i) {
        NMOLoggerRecord log = loggerRecord("info", i);
        log.content = "killed run " + std::to_string(i);
        if (!(*cache)->cacheMonitor(monitorRecord("killed run " + std::to_string(i))) || !(*cache)->cacheLogger(log)) {
          return false;
        }
      }
      return true;
    });
    const std::string path = folder + "/" + NMOCacheManager::databaseFileName("Test");
    ASSERT_TRUE(std::filesystem::exists(path + "-wal"));
    ASSERT_TRUE(std::filesystem::exists(path + "-shm"));

    SqliteFileFaults faults;
    // The first failedOpens read-write opens of the "-shm" index fail, and the cache is made after
    // this, so its opens meet them.
    faults.failReadWriteOpens("-shm", c.failedOpens);
    auto cache = NMOCacheManager::create(folder, "Test");
    testing::internal::CaptureStderr();
    // One at a time, as a host stores them, both kinds in turn.
    std::vector<bool> outcomes;
    for (int i = 0; i < kStores; ++i) {
      auto block = [&outcomes](bool stored) { outcomes.push_back(stored); };
      if (i % 2 == 0) {
        cache->cacheMonitor_block(monitorRecord("this run " + std::to_string(i)), block);
      } else {
        NMOLoggerRecord log = loggerRecord("info", i);
        log.content = "this run " + std::to_string(i);
        cache->cacheLogger_block(std::move(log), block);
      }
      // Draining the queue after each offer writes every store as its own burst, so each failed
      // index open costs one store.
      env_.runUntilIdle();
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.failedOpens, faults.faultsMet());

    std::vector<bool> expected(kStores, true);
    std::fill_n(expected.begin(), c.failedOpens, false);
    // Case 5: stores 0 to 4 answer false and 5 to 19 true.
    EXPECT_EQ(expected, outcomes);
    // The killed run's records of both kinds, and this run's stored ones.
    std::vector<std::string> expectedContents;
    for (int i = 0; i < kKilledRunRecords; ++i) {
      // Each killed-run record was stored once as a monitor and once as a log, both with the same
      // content: 60 entries.
      expectedContents.insert(expectedContents.end(), 2, "killed run " + std::to_string(i));
    }
    for (int i = 0; i < kStores; ++i) {
      if (i >= c.failedOpens) {
        expectedContents.push_back("this run " + std::to_string(i));
      }
    }
    std::vector<std::string> contents;
    for (const NMOMonitorRecord& record : allMonitors(*cache)) {
      contents.push_back(record.content);
    }
    for (const NMOLoggerRecord& record :
         cache->getLoggerRecordsWithStartDate_endDate_startId_count_levels(std::nullopt, std::nullopt, 0, 1000, {})) {
      contents.push_back(record.content);
    }
    std::sort(contents.begin(), contents.end());
    std::sort(expectedContents.begin(), expectedContents.end());
    EXPECT_EQ(expectedContents, contents);

    // One line for the run of failed stores, one when storing works again.
    EXPECT_EQ(2, std::count(log.begin(), log.end(), '\n')) << log;
    EXPECT_EQ(1u,
              occurrences(log, "monitoring cache " + path + ": sqlite3_step: attempt to write a readonly database\n"))
        << log;
    EXPECT_EQ(1u, occurrences(log, "monitoring cache " + path + c.againLine)) << log;
    // The read-only failures must not be taken for damage.
    EXPECT_TRUE(damagedCopies(*cache).empty());
  }
}

// What stands where the cache keeps its file when a run starts: a file of an earlier run that make damaged, or what
// make put there (elsewhere: a path beside it).
struct CacheFileCase {
  const char* name;
  bool earlierRun;
  void (*make)(const std::string& path, const std::string& elsewhere);
  // SQLite finds the file damaged: it is kept aside and the cache goes on in a fresh one.
  bool damaged;
};

// The two damaged files come from an earlier run; the two links replace the file with a link to a
// missing path or to another program's file, mode 0644.
const CacheFileCase kCacheFileCases[] = {
    {"truncated to 5000 bytes", true,
     [](const std::string& path, const std::string&) { std::filesystem::resize_file(path, 5000); }, true},
    {"first 100 bytes overwritten", true,
     [](const std::string& path, const std::string&) {
       std::fstream(path, std::ios::in | std::ios::out | std::ios::binary) << std::string(100, '\xAB');
     },
     true},
    {"dangling symbolic link", false,
     [](const std::string& path, const std::string& elsewhere) { ::symlink(elsewhere.c_str(), path.c_str()); }, false},
    {"symbolic link to another file", false,
     [](const std::string& path, const std::string& elsewhere) {
       std::ofstream(elsewhere) << "another program's file";
       ::chmod(elsewhere.c_str(), 0644);
       ::symlink(elsewhere.c_str(), path.c_str());
     },
     false},
};

// Records of an earlier run in a cache in folder, whose file is closed once its queue has run.
void storeAnEarlierRun(const std::string& folder) {
  // The cache is dropped at return; the caller drains the queue so the file ends up closed.
  auto cache = NMOCacheManager::create(folder, "Test");
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(cache->cacheMonitor(monitorRecord(std::string(200, 'm'))));
    ASSERT_TRUE(cache->cacheLogger(loggerRecord("info", i)));
  }
}

// In a child process, with a deadline (storing into some of these files used to go round for ever): puts the case's
// file where a cache in folder keeps its database and keeps a copy of it in folder/before, then stores one record of
// each kind with the platform log going to folder/log, and writes whether each was stored into folder/stored.
[[noreturn]] void storeOnceWithDeadline(const CacheFileCase& c, const std::string& folder) {
  ::alarm(static_cast<unsigned>(kTestDeadline.count()));
  MockTimeEnvironment env;
  const std::string path = folder + "/" + NMOCacheManager::databaseFileName("Test");
  if (c.earlierRun) {
    storeAnEarlierRun(folder);
    env.runUntilIdle();
  }
  c.make(path, folder + "/elsewhere");
  // A copy of whatever stands at the path, read through the link for the link cases, so the test
  // can check later that it was not changed.
  std::ofstream(folder + "/before", std::ios::binary) << fileContents(path);
  const int log = ::open((folder + "/log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ::dup2(log, STDERR_FILENO);
  auto cache = NMOCacheManager::create(folder, "Test");
  const bool monitorStored = cache->cacheMonitor(monitorRecord("{}"));
  const bool loggerStored = cache->cacheLogger(loggerRecord("info", 1));
  // Each bool is written as 1 or 0: "11" when both were stored, "00" when neither was.
  std::ofstream(folder + "/stored") << monitorStored << loggerStored;
  // _Exit ends the child at once, without destructors or atexit handlers.
  std::_Exit(0);
}

// Counts non-overlapping occurrences of part; with parts ending in a newline this counts the lines
// ending with them.
size_t linesHolding(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
    ++count;
  }
  return count;
}

TEST(NMOCacheManagerFileTest, DamagedFileIsKeptAsideAndALinkIsRefusedAtOnce) {
  // The threadsafe style runs the child from the start of the test binary rather than as a plain
  // fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr char kFolderVariable[] = "DORIDORAZ_CACHE_FILE_FOLDER";
  std::optional<ScopedTempDir> owned;
  const std::string root = folderSharedWithChild(kFolderVariable, owned);
  int caseNumber = 0;
  for (const CacheFileCase& c : kCacheFileCases) {
    SCOPED_TRACE(c.name);
    const std::string folder = root + "/" + std::to_string(++caseNumber);
    std::filesystem::create_directories(folder);
    EXPECT_EXIT(storeOnceWithDeadline(c, folder), testing::ExitedWithCode(0), "");

    const std::string path = folder + "/TestNMODatabase.sqlite";
    const std::string log = fileContents(folder + "/log");
    std::vector<std::string> copies;
    for (const std::string& name : folderEntries(folder)) {
      if (name.starts_with("TestNMODatabase.sqlite.corrupt-") && !name.ends_with("-wal")) {
        copies.push_back(folder + "/" + name);
      }
    }
    if (c.damaged) {
      // A damaged file: both stores succeed in a fresh file, one copy equal to the file as it
      // stood is kept, one line reports the damage, and no table-creation error appears.
      EXPECT_EQ("11", fileContents(folder + "/stored")) << log;
      EXPECT_EQ(1u, copies.size()) << log;
      for (const std::string& copy : copies) {
        EXPECT_EQ(fileContents(folder + "/before"), fileContents(copy)) << "the damaged file is kept as it was";
      }
      EXPECT_EQ(1u, linesHolding(log, "SQLite database " + path + " is damaged (")) << log;
      EXPECT_EQ(0u, linesHolding(log, "建表失败")) << log;
    } else {
      // A link: both stores are refused, no copy is made, the link stays, and each store's table
      // creation logs one ERROR line, 2 in all.
      EXPECT_EQ("00", fileContents(folder + "/stored")) << log;
      EXPECT_TRUE(copies.empty());
      EXPECT_TRUE(std::filesystem::is_symlink(path));
      EXPECT_EQ(2u, linesHolding(log, "] ERROR 建表失败\n")) << log;
      // The monitor table's failure names the path as a symbolic link.
      EXPECT_EQ(1u,
                linesHolding(log, "] table monitor_record_table not created: open: " + path + " is a symbolic link\n"))
          << log;
      // The file behind the link is unchanged; for the dangling link neither file exists, and the
      // mode check is skipped.
      EXPECT_EQ(fileContents(folder + "/before"), fileContents(folder + "/elsewhere"));
      if (std::filesystem::exists(folder + "/elsewhere")) {
        EXPECT_EQ(0644, fileMode(folder + "/elsewhere")) << "no mode is set through the link";
      }
    }
  }
}

// In a child process: stores records on a real cache queue until it has heard that 300 are stored, writes that
// count into a file, and is killed while more are being written.
[[noreturn]] void storeUntilKilled(const std::string& folder) {
  auto cache = NMOCacheManager::create(folder, "Crash");
  // Atomic because the blocks run on the cache queue's thread while this loop reads the count.
  std::atomic<int> confirmed{0};
  for (int i = 0;; ++i) {
    cache->cacheMonitor_block(monitorRecord(std::to_string(i)), [&confirmed](bool stored) {
      if (stored) {
        confirmed.fetch_add(1);
      }
    });
    // At 300 confirmed stores the count is written and flushed, then the process kills itself
    // while later bursts are still being written.
    if (const int count = confirmed.load(); count >= 300) {
      std::ofstream(folder + "/confirmed") << count << std::flush;
      ::raise(SIGKILL);
    }
    // Some thousand records wait at most, so that bursts are being written when the kill comes.
    while (i - confirmed.load() > 2000) {
      std::this_thread::yield();
    }
  }
}

TEST(NMOCacheManagerCrashTest, ProcessKilledWhileStoringLeavesAReadableFileWithWhatItWasToldWasStored) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr char kFolderVariable[] = "DORIDORAZ_CACHE_CRASH_FOLDER";
  std::optional<ScopedTempDir> owned;
  const std::string folder = folderSharedWithChild(kFolderVariable, owned);
  EXPECT_EXIT(storeUntilKilled(folder), testing::KilledBySignal(SIGKILL), "");
  // Clears the variable once the child has run.
  ASSERT_EQ(0, ::unsetenv(kFolderVariable));

  int confirmed = 0;
  std::ifstream(folder + "/confirmed") >> confirmed;
  // The child confirmed at least 300 stores before the kill.
  ASSERT_GE(confirmed, 300);
  // A plain connection with the cache's journal settings, not a cache, so nothing is set aside or
  // made again on opening.
  Expected<std::unique_ptr<SqliteDatabase>> opened =
      SqliteDatabase::open(folder + "/" + NMOCacheManager::databaseFileName("Crash"),
                           {SqliteJournal::kWriteAheadLog, /*incrementalVacuum=*/true});
  ASSERT_TRUE(opened.ok()) << opened.result().message();
  SqliteDatabase& db = **opened;
  std::string integrity;
  // integrity_check gives one row reading "ok" for a sound file.
  ASSERT_TRUE(db.query("PRAGMA integrity_check", {}, [&](const SqliteRow& row) { integrity = row.textAt(0); }).ok());
  EXPECT_EQ("ok", integrity);
  // Every record the child heard was stored is there, in the order offered, with no gap.
  std::vector<int> contents;
  ASSERT_TRUE(db.query("SELECT content FROM monitor_record_table ORDER BY recordId", {}, [&](const SqliteRow& row) {
                  contents.push_back(std::stoi(row.textAt(0)));
                }).ok());
  // The file may hold more than was confirmed: bursts written after the count was read.
  ASSERT_GE(contents.size(), static_cast<size_t>(confirmed));
  // Content i sits at position i in id order, so rows 0 to n - 1 are all present in the order
  // offered.
  for (size_t i = 0; i < contents.size(); ++i) {
    ASSERT_EQ(static_cast<int>(i), contents[i]);
  }
}

// What another process removes of the default cache's files while a run has the cache open: a temporary-folder cleaner
// removes old files, or whole folders.
struct RemovedUnderTheCacheCase {
  const char* name;
  void (*remove)(const std::string& databasePath);
};
const RemovedUnderTheCacheCase kRemovedUnderTheCacheCases[] = {
    {"the file with its log and index",
     [](const std::string& path) {
       // Unlinks the database file, its write-ahead log and its index; each must exist.
       for (const char* suffix : {"", "-wal", "-shm"}) {
         EXPECT_EQ(0, ::unlink((path + suffix).c_str())) << suffix;
       }
     }},
    {"the Documents folder",
     [](const std::string& path) {
       // remove_all answers how many entries it removed, so at least one must have gone.
       EXPECT_LT(0u, std::filesystem::remove_all(std::filesystem::path(path).parent_path()));
     }},
};

class NMOCacheManagerDefaultCacheTest : public DefaultStoresTest {};

// The default cache's file is removed by another process between stores: the next store goes on in a new file with
// what the cache held, and every record stored before and after is uploaded from it.
TEST_F(NMOCacheManagerDefaultCacheTest, RecordsStoredBeforeAndAfterTheCacheFileWasRemovedAreAllUploaded) {
  const std::shared_ptr<NMOCacheManager> cache = NMOCacheManager::shareInstance();
  UserDefaults limits(folder_.path() + "/limits.json");
  const std::shared_ptr<NMOUploadManager> uploads = NMOUploadManager::create(cache, limits, &env_.manualClock());
  int next = 0;
  // Offers count records numbered from next, each block expecting true, then drains the queue.
  const auto store = [&](int count) {
    for (int i = 0; i < count; ++i) {
      cache->cacheMonitor_block(monitorRecord(R"({"n":)" + std::to_string(next++) + "}"),
                                [](bool stored) { EXPECT_TRUE(stored); });
    }
    env_.runUntilIdle();
  };
  for (const RemovedUnderTheCacheCase& c : kRemovedUnderTheCacheCases) {
    SCOPED_TRACE(c.name);
    // The first case uploads records 0 to 9, the second 10 to 19.
    const int first = next;
    store(5);
    const std::string path = cache->databasePath();
    ASSERT_TRUE(std::filesystem::exists(path));
    // The removal runs through ranInChild, so it happens outside this process while the cache
    // holds the file open.
    EXPECT_TRUE(ranInChild([] { return true; }, [&] { c.remove(path); }, /*asUnprivilegedUser=*/false));
    ASSERT_FALSE(std::filesystem::exists(path));
    store(5);
    // The five stores after the removal made the file again at the same path.
    EXPECT_TRUE(std::filesystem::exists(path));

    // Only batches added by this manual upload are counted.
    const size_t batchesBefore = delegate_.monitorBatches().size();
    uploads->uploadMonitorByManual();
    env_.runUntilIdle();
    std::vector<int> uploaded;
    const std::vector<Json::Value> batches = delegate_.monitorBatches();
    for (size_t b = batchesBefore; b < batches.size(); ++b) {
      for (const Json::Value& record : batches[b]) {
        uploaded.push_back(record["n"].asInt());
      }
    }
    std::vector<int> stored(10);
    std::iota(stored.begin(), stored.end(), first);
    // All ten records, five from before the removal and five after, are uploaded once each, in the
    // order stored.
    EXPECT_EQ(stored, uploaded);
    // Uploaded records are deleted, so the cache is empty before the next case.
    EXPECT_TRUE(cache->getMonitorRecordsWithStartId_count(0, 1000).empty());
  }
}

}  // namespace
}  // namespace doridoraz
