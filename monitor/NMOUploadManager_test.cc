/*
 * Exercises the upload manager against a cache in a temporary folder, a recording delegate and the
 * environment's manual clock. Each test stores records through the cache, asks for one road, runs
 * queued work until idle, then compares the delegate's recorded batches and the rows left in the
 * cache with what the road promises: batch size and order, deletion of non-object content, two
 * tries then marking, limiter counting, requests dropped while a queue is busy, the log pull's
 * shared cursor, and loops that stop when records cannot be settled. A second fixture drives the
 * timed road through the library's instance. A thread test checks that the delegate runs off the
 * main queue.
 */
#include "monitor/NMOUploadManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "monitor/NMOConfig.h"
#include "monitor/NMOMonitor.h"
#include "platform/dispatch.h"
#include "testing/mock_time.h"
#include "testing/monitor/monitor_test_support.h"
#include "testing/sqlite_file_faults.h"

namespace doridoraz {
namespace {

using namespace std::chrono_literals;

// Text of a JSON object whose only member n holds the number, so a test can tell from the
// delegate's batches which records went and in what order.
std::string numbered(int n) { return R"({"n":)" + std::to_string(n) + "}"; }

// The "n" members of a batch, in order.
std::vector<int> numbersOf(const Json::Value& batch) {
  // For a record without a member n, operator[] on a const value yields null and asInt gives 0, so
  // such a record shows up as 0 instead of failing.
  std::vector<int> numbers;
  for (const Json::Value& record : batch) {
    numbers.push_back(record["n"].asInt());
  }
  return numbers;
}

// delegate_, env_ and folder_ come from DefaultStoresTest; the members below give each test a
// cache and manager of its own instead of the library's instance.
class NMOUploadManagerTest : public DefaultStoresTest {
 protected:
  // An ASSERT inside this void helper only returns from the helper, so a failed store is reported
  // but the calling test goes on.
  void storeMonitor(const std::string& content, int64_t urgency = NMOMonitorRecord::kOrdinary) {
    NMOMonitorRecord record;
    record.content = content;
    record.urgency = urgency;
    ASSERT_TRUE(cache_->cacheMonitor(record));
  }
  void storeLog(int n, double date, const std::string& level = NMO_LOGGER_LEVEL_INFO) {
    NMOLoggerRecord record;
    record.content = numbered(n);
    record.date = date;
    record.level = level;
    ASSERT_TRUE(cache_->cacheLogger(record));
  }
  // Start id 0 and count 1000 cover every record these tests store, marked failed or not, so this
  // shows what an upload left in the table.
  std::vector<NMOMonitorRecord> allMonitors() { return cache_->getMonitorRecordsWithStartId_count(0, 1000); }
  std::vector<NMOLoggerRecord> allLogs() {
    return cache_->getLoggerRecordsWithStartDate_endDate_startId_count_levels(std::nullopt, std::nullopt, 0, 1000, {});
  }
  // Makes every delete or update of a monitor row fail, as a damaged database would; reads still work.
  void refuseMonitorWrites(const char* operation) {
    // A BEFORE trigger that raises ABORT makes SQLite reject each statement of that kind on the
    // monitor table while reads still succeed, so a batch can be read and sent but neither deleted
    // nor marked; operation is "DELETE" or "UPDATE".
    const std::string sql = std::string("CREATE TRIGGER refuse_") + operation + " BEFORE " + operation +
                            " ON monitor_record_table BEGIN SELECT RAISE(ABORT, 'refused'); END";
    ASSERT_TRUE(
        cache_->monitorRecordDao().database()->inDatabase([&](SqliteDatabase& db) { return db.execute(sql); }).ok());
  }

  // manager_ is built from defaults_ and cache_, so these three must stay declared in this order;
  // members are destroyed in reverse, so manager_ goes before the store its limiter uses.
  UserDefaults defaults_{folder_.path() + "/limits.json"};
  std::shared_ptr<NMOCacheManager> cache_ = NMOCacheManager::create(folder_.path(), "Test");
  std::shared_ptr<NMOUploadManager> manager_ = NMOUploadManager::create(cache_, defaults_, &env_.manualClock());
};

TEST_F(NMOUploadManagerTest, RecordsThatAreNotJsonObjectsAreDeletedAndTheRestSentInOneCall) {
  const std::vector<std::string> bad = {"not json", "[1]", "", "\"text\"", "{broken"};
  std::vector<int> good;
  for (int i = 0; i < 20; ++i) {
    // i = 3, 7, 11, 15 and 19 take bad[0] to bad[4], so the 20 rows fill exactly one read of
    // kBatchSize and 15 object records remain for a single delegate call.
    if (i % 4 == 3) {
      storeMonitor(bad[i / 4]);
    } else {
      storeMonitor(numbered(i));
      good.push_back(i);
    }
  }
  manager_->uploadMonitorByManual();
  env_.runUntilIdle();
  std::vector<Json::Value> batches = delegate_.monitorBatches();
  ASSERT_EQ(1u, batches.size());
  EXPECT_EQ(good, numbersOf(batches[0]));
  EXPECT_EQ(15u, good.size());
  // The five non-object rows were deleted rather than sent or marked, so one accepted batch
  // empties the table.
  EXPECT_TRUE(allMonitors().empty());
}

TEST_F(NMOUploadManagerTest, ManualRoadSendsBatchesOfTwentyUrgentFirst) {
  for (int i = 0; i < 45; ++i) {
    // 45 records split as 20, 20 and 5; the one urgent record, stored last with the highest id,
    // still leads the first batch, followed by 0 onward in id order.
    storeMonitor(numbered(i), i == 44 ? NMOMonitorRecord::kUrgent : NMOMonitorRecord::kOrdinary);
  }
  manager_->uploadMonitorByManual();
  env_.runUntilIdle();
  std::vector<Json::Value> batches = delegate_.monitorBatches();
  ASSERT_EQ(3u, batches.size());
  EXPECT_EQ(20u, batches[0].size());
  EXPECT_EQ(44, batches[0][0]["n"].asInt());
  EXPECT_EQ(0, batches[0][1]["n"].asInt());
  EXPECT_EQ(20u, batches[1].size());
  EXPECT_EQ(5u, batches[2].size());
  EXPECT_TRUE(allMonitors().empty());
}

TEST_F(NMOUploadManagerTest, FailingBatchIsTriedTwiceThenMarked) {
  // With the fallback answer false each try fails: the batch is offered, offered again after a
  // second limiter check, and only then are its three records marked with flag 1 and count 1.
  delegate_.setFallback(false);
  for (int i = 0; i < 3; ++i) {
    storeMonitor(numbered(i));
  }
  manager_->uploadMonitorByManual();
  env_.runUntilIdle();
  std::vector<Json::Value> batches = delegate_.monitorBatches();
  ASSERT_EQ(2u, batches.size());
  EXPECT_EQ(batches[0], batches[1]);
  for (const NMOMonitorRecord& record : allMonitors()) {
    EXPECT_EQ(1, record.uploadFlag);
    EXPECT_EQ(1, record.uploadCount);
  }
  EXPECT_EQ(3u, allMonitors().size());

  // Marked records have left the manual road.
  manager_->uploadMonitorByManual();
  env_.runUntilIdle();
  EXPECT_EQ(2u, delegate_.monitorBatches().size());
}

TEST_F(NMOUploadManagerTest, SecondTryRefusedByTheLimiterLeavesTheRecordsAsTheyWere) {
  // The second argument is the limit count, as LimitSettingsMustBeAnObject shows; with a count of
  // 1 the first try's attempt check uses the only allowance.
  manager_->setLimitConfig(limitAnswer(1, 1));
  delegate_.setFallback(false);
  storeMonitor(numbered(1));
  manager_->uploadMonitorByManual();
  env_.runUntilIdle();
  EXPECT_EQ(1u, delegate_.monitorBatches().size());
  std::vector<NMOMonitorRecord> left = allMonitors();
  ASSERT_EQ(1u, left.size());
  // The second try is refused at its attempt check, and a batch stopped by the limiter changes no
  // record even though its first try was sent and failed; reqCount stays 1 since a refused check
  // is not counted.
  EXPECT_EQ(0, left[0].uploadFlag);
  EXPECT_EQ(0, left[0].uploadCount);
  EXPECT_EQ(1, manager_->protect().zelkLimitConfig().reqCount());
}

TEST_F(NMOUploadManagerTest, NothingIsQueuedOrCountedOnceTheLimitIsReached) {
  manager_->setLimitConfig(limitAnswer(1, 1));
  storeMonitor(numbered(1));
  manager_->uploadMonitorByManual();
  env_.runUntilIdle();
  ASSERT_EQ(1u, delegate_.monitorBatches().size());

  storeMonitor(numbered(2));
  // Drains whatever the store queued, so the pending count below reflects only the two upload
  // requests.
  env_.runUntilIdle();
  manager_->uploadMonitorByManual();
  manager_->uploadFailedMonitor();
  // Once limited, both roads fail their pre-check before queuing, and pre-checks are not counted,
  // so reqCount below is still the one attempt of the first upload.
  EXPECT_EQ(0u, env_.pendingTaskCount());
  env_.runUntilIdle();
  EXPECT_EQ(1u, delegate_.monitorBatches().size());
  EXPECT_EQ(1, manager_->protect().zelkLimitConfig().reqCount());
}

TEST_F(NMOUploadManagerTest, ManualUploadRequestedWhileOneRunsIsDropped) {
  storeMonitor(numbered(1));
  // Runs inside the first delegate call, while the manual operation still holds monitorQueue, so
  // the nested request meets a busy queue.
  delegate_.duringMonitorCall = [&](const Json::Value&) {
    if (delegate_.monitorBatches().size() == 1) {
      // A record arrives through the cache queue, after the running upload's last read, then a manual upload is
      // asked for. Were it queued, it would send the new record.
      NMOMonitorRecord record;
      record.content = numbered(2);
      cache_->cacheMonitor_block(record, nullptr);
      manager_->uploadMonitorByManual();
    }
  };
  manager_->uploadMonitorByManual();
  env_.runUntilIdle();
  // Record 2 stays unsent: the running operation had already read its batch, and the nested
  // request was dropped, not deferred.
  ASSERT_EQ(1u, delegate_.monitorBatches().size());
  EXPECT_EQ((std::vector<int>{1}), numbersOf(delegate_.monitorBatches()[0]));
  ASSERT_EQ(1u, allMonitors().size());
  EXPECT_EQ(numbered(2), allMonitors()[0].content);

  // A request made while the queue is idle runs.
  manager_->uploadMonitorByManual();
  env_.runUntilIdle();
  EXPECT_EQ(2u, delegate_.monitorBatches().size());
}

TEST_F(NMOUploadManagerTest, RoadsNeedTheirSwitchesAndUploadType) {
  for (int i = 0; i < 2; ++i) {
    storeMonitor(numbered(i));
  }
  NMOConfig& config = NMOConfig::sharedInstance();
  // Type 3 is neither the manual road's 2 nor the timed road's 1, so neither call queues anything
  // and the completion is never called, which is why completed stays false rather than receiving
  // false.
  config.setUploadType(3);
  bool completed = false;
  manager_->uploadMonitorByManual();
  manager_->uploadPolymerizeMonitorByCirculate([&](bool) { completed = true; });
  env_.runUntilIdle();
  EXPECT_TRUE(delegate_.monitorBatches().empty());
  EXPECT_FALSE(completed);

  config.setUploadType(2);
  // With monitor uploads off both queued roads refuse, and a direct uploadMonitorToServer call
  // reports nmoIsLimit without sending, leaving both records never-failed.
  config.setMonitorIsUpload(false);
  manager_->uploadMonitorByManual();
  manager_->uploadFailedMonitor();
  env_.runUntilIdle();
  EXPECT_TRUE(delegate_.monitorBatches().empty());
  NMOMonitorUploadResult switchedOff = manager_->uploadMonitorToServer(allMonitors());
  EXPECT_TRUE(switchedOff.nmoIsLimit);
  EXPECT_FALSE(switchedOff.nmoIsSuccess);
  EXPECT_EQ(2u, cache_->getHighPriorityAndNotUploadedMonitorRecordsWithCount(20).size());

  // Log records have their own switch: while it is off, neither the pull nor the failed log road
  // queues anything.
  config.setLoggerIsUpload(false);
  storeLog(1, 100);
  manager_->uploadLoggerRecordsWithStartDate_endDate_levels(std::nullopt, std::nullopt, {});
  manager_->uploadFailedLogs();
  env_.runUntilIdle();
  EXPECT_TRUE(delegate_.logBatches().empty());
}

TEST_F(NMOUploadManagerTest, FailedMonitorRoadRunsWhateverTheUploadType) {
  // The first two answers fail, so the manual batch uses both tries and marks the record; the
  // third call, on the failed road, is accepted, as the empty table shows.
  delegate_.scriptMonitorAnswers({false, false});
  storeMonitor(numbered(1));
  manager_->uploadMonitorByManual();
  env_.runUntilIdle();
  ASSERT_EQ(1, allMonitors()[0].uploadFlag);

  // Only the manual and timed roads check the upload type; the failed road runs with type 3.
  NMOConfig::sharedInstance().setUploadType(3);
  manager_->uploadFailedMonitor();
  env_.runUntilIdle();
  EXPECT_EQ(3u, delegate_.monitorBatches().size());
  EXPECT_TRUE(allMonitors().empty());
}

TEST_F(NMOUploadManagerTest, RecordsWithoutADelegateAreGivenUpByTheRetryPolicy) {
  // Without a delegate each batch ends with its records marked failed, so the counts below come
  // only from the retry policy.
  NMOConfig::sharedInstance().setUploadDelegate({});
  storeMonitor(numbered(1));
  storeMonitor(numbered(2), NMOMonitorRecord::kUrgent);
  storeLog(3, 100);

  // Three process runs: each a new upload manager, so each offers every failed record once.
  manager_->uploadMonitorByManual();
  manager_->uploadLoggerRecordsWithStartDate_endDate_levels(std::nullopt, std::nullopt, {});
  env_.runUntilIdle();
  ASSERT_EQ(1u, allMonitors().size()) << "the urgent record goes at its first failed pass";
  EXPECT_EQ(1, allMonitors()[0].uploadCount);
  EXPECT_EQ(1, allLogs()[0].uploadCount);

  // Each pass makes a new manager whose failed cursors start at 0, so each failed record is
  // offered once more; the second uploadFailedData of a run finds the cursors past them and offers
  // nothing, which keeps uploadCount equal to run.
  for (int run = 2; run <= 3; ++run) {
    SCOPED_TRACE(run);
    auto manager = NMOUploadManager::create(cache_, defaults_, &env_.manualClock());
    manager->uploadFailedData();
    env_.runUntilIdle();
    manager->uploadFailedData();
    env_.runUntilIdle();
    ASSERT_EQ(1u, allLogs().size()) << "log records are never given up";
    EXPECT_EQ(run, allLogs()[0].uploadCount) << "each failed record is offered once per run";
    // The ordinary monitor record reaches count 2 in run 2 and is given up in run 3, while the log
    // record stays and reaches count 3.
    if (run == 2) {
      ASSERT_EQ(1u, allMonitors().size());
      EXPECT_EQ(2, allMonitors()[0].uploadCount);
    } else {
      EXPECT_TRUE(allMonitors().empty()) << "the ordinary record goes at its third failed pass";
    }
  }
}

TEST_F(NMOUploadManagerTest, LogPullsShareOneCursorThatNeverPassesARecordNoPullSent) {
  // Dates are seconds; day2 is 86 400 s after day1, so day1 + 10..30 and day2 + 10..20 fall on
  // different days of the ranges below.
  const double day1 = 1'000'000;
  const double day2 = day1 + 86'400;
  storeLog(1, day2 + 10);
  storeLog(2, day1 + 10);
  storeLog(3, day1 + 20, NMO_LOGGER_LEVEL_ERROR);
  storeLog(4, day2 + 20, NMO_LOGGER_LEVEL_WARN);
  // Records 5 to 44, forty INFO records of day1, carry the first pull past the ids of records 1, 3
  // and 4 over several batches.
  for (int n = 5; n < 5 + 2 * NMOUploadManager::kBatchSize; ++n) {
    storeLog(n, day1 + 30);
  }

  // The first pull leaves out records 1 (another day) and 3 (another level), and goes on past them in batches.
  manager_->uploadLoggerRecordsWithStartDate_endDate_levels(day1, day2 - 1, {"INFO"});
  // The pulls queue on logQueue and run in order; the first sends 2 and 5..44 as 20, 20 and 1 but
  // leaves the shared cursor before record 1, which it left out, so the second (day2, any level)
  // still finds 1 and 4, the third finds 3 and the fourth finds nothing.
  manager_->uploadLoggerRecordsWithStartDate_endDate_levels(day2, day2 + 86'399, {});
  manager_->uploadLoggerRecordsWithStartDate_endDate_levels(day1, day2 - 1, {});
  manager_->uploadLoggerRecordsWithStartDate_endDate_levels(std::nullopt, std::nullopt, {});
  env_.runUntilIdle();
  std::vector<int> sent;
  for (const Json::Value& batch : delegate_.logBatches()) {
    const std::vector<int> numbers = numbersOf(batch);
    sent.insert(sent.end(), numbers.begin(), numbers.end());
  }
  std::vector<int> expected = {2};
  for (int n = 5; n < 5 + 2 * NMOUploadManager::kBatchSize; ++n) {
    expected.push_back(n);
  }
  expected.insert(expected.end(), {1, 4, 3});
  EXPECT_EQ(expected, sent) << "each record once, none left behind";
  EXPECT_EQ(5u, delegate_.logBatches().size()) << "41 records in batches of 20, then 2, then 1";
  EXPECT_TRUE(allLogs().empty());
}

TEST_F(NMOUploadManagerTest, LogPullSendsRecordsThatItLeftOutAsDatedAheadOnceTheClockIsBack) {
  ManualClock& clock = env_.manualClock();
  // nowMs is milliseconds while log dates and pull bounds are seconds, hence the division by 1000
  // below.
  const int64_t before = clock.nowMs();
  auto storeNow = [&](int n) {
    NMOLoggerRecord record;  // dated by the process clock
    record.content = numbered(n);
    ASSERT_TRUE(cache_->cacheLogger(record));
  };
  auto pullUpToNow = [&] {
    manager_->uploadLoggerRecordsWithStartDate_endDate_levels(std::nullopt, static_cast<double>(clock.nowMs()) / 1000,
                                                              {});
    env_.runUntilIdle();
  };
  storeNow(1);
  storeNow(2);
  // An hour back, records 3 and 4 are dated before 1 and 2 although their ids are higher, so a
  // pull up to now leaves out 1 and 2 as dated ahead.
  clock.setNowMs(before - 3'600'000);
  storeNow(3);
  storeNow(4);
  pullUpToNow();
  ASSERT_EQ(1u, delegate_.logBatches().size());
  EXPECT_EQ((std::vector<int>{3, 4}), numbersOf(delegate_.logBatches()[0])) << "1 and 2 are dated ahead";

  // One second past the first time, records 1, 2 and 5 all fall in range; the cursor had not
  // passed 1 and 2, so they go with 5 in one batch.
  clock.setNowMs(before + 1000);
  storeNow(5);
  pullUpToNow();
  ASSERT_EQ(2u, delegate_.logBatches().size());
  EXPECT_EQ((std::vector<int>{1, 2, 5}), numbersOf(delegate_.logBatches()[1]));
  pullUpToNow();
  EXPECT_EQ(2u, delegate_.logBatches().size()) << "nothing is sent twice";
  EXPECT_TRUE(allLogs().empty());
}

TEST_F(NMOUploadManagerTest, LogPullDoesNotSendAgainWhatItCouldNotSettle) {
  storeLog(1, 100);
  storeLog(2, 100);
  // The trigger goes on logger_record_table through the monitor DAO's database; its creation
  // succeeding shows both tables share that database.
  ASSERT_TRUE(cache_->monitorRecordDao()
                  .database()
                  ->inDatabase([](SqliteDatabase& db) {
                    return db.execute(
                        "CREATE TRIGGER refuse_delete BEFORE DELETE ON logger_record_table BEGIN SELECT "
                        "RAISE(ABORT, 'refused'); END");
                  })
                  .ok());
  manager_->uploadLoggerRecordsWithStartDate_endDate_levels(std::nullopt, std::nullopt, {});
  env_.runUntilIdle();
  // The first pull's batch was accepted but its delete refused; the cursor moved over records 1
  // and 2 anyway, so this pull finds nothing to send again.
  manager_->uploadLoggerRecordsWithStartDate_endDate_levels(std::nullopt, std::nullopt, {});
  env_.runUntilIdle();
  ASSERT_EQ(1u, delegate_.logBatches().size());
  EXPECT_EQ((std::vector<int>{1, 2}), numbersOf(delegate_.logBatches()[0]));
  EXPECT_EQ(2u, allLogs().size());
}

TEST_F(NMOUploadManagerTest, LogBatchDeletesBadRecordsAndMarksFailedOnes) {
  NMOLoggerRecord bad;
  // Plain text is no JSON object, so this record is deleted unsent; the two rows left after the
  // batch are records 1 and 2.
  bad.content = "plain text";
  ASSERT_TRUE(cache_->cacheLogger(bad));
  storeLog(1, 100);
  storeLog(2, 100);
  delegate_.scriptLogAnswers({false});
  manager_->uploadLoggerRecordsWithStartDate_endDate_levels(std::nullopt, std::nullopt, {});
  env_.runUntilIdle();
  ASSERT_EQ(1u, delegate_.logBatches().size()) << "a log batch is offered once";
  EXPECT_EQ((std::vector<int>{1, 2}), numbersOf(delegate_.logBatches()[0]));
  std::vector<NMOLoggerRecord> left = allLogs();
  ASSERT_EQ(2u, left.size());
  for (const NMOLoggerRecord& record : left) {
    EXPECT_EQ(1, record.uploadFlag);
    EXPECT_EQ(1, record.uploadCount);
  }

  // The failed log road picks up the two marked records above its cursor, and its batch is
  // accepted, as the empty table shows.
  manager_->uploadFailedLogs();
  env_.runUntilIdle();
  ASSERT_EQ(2u, delegate_.logBatches().size());
  EXPECT_TRUE(allLogs().empty());
}

TEST_F(NMOUploadManagerTest, UploadLoopStopsWhenItsRecordsCannotBeSettled) {
  struct Case {
    const char* refused;  // the statement that fails
    bool answer;
    size_t calls;
  };
  // A refused DELETE after one accepted try, or a refused UPDATE after two failed tries, leaves
  // the record in place; the loop stops at that batch because recordsSettled is false, instead of
  // reading the same never-failed record again.
  for (const Case& c : {Case{"DELETE", true, 1}, Case{"UPDATE", false, 2}}) {
    SCOPED_TRACE(c.refused);
    // Each case gets a fresh cache in its own subfolder so the first case's trigger does not reach
    // the second; before excludes batches the shared delegate already recorded.
    cache_ = NMOCacheManager::create(folder_.subfolder(c.refused), "Test");
    manager_ = NMOUploadManager::create(cache_, defaults_, &env_.manualClock());
    delegate_.setFallback(c.answer);
    const size_t before = delegate_.monitorBatches().size();
    storeMonitor(numbered(1));
    refuseMonitorWrites(c.refused);
    // Bounds the loop should it spin, so the test fails instead of hanging.
    delegate_.duringMonitorCall = [&](const Json::Value&) {
      if (delegate_.monitorBatches().size() - before > 10) {
        NMOConfig::sharedInstance().setMonitorIsUpload(false);
      }
    };
    manager_->uploadMonitorByManual();
    env_.runUntilIdle();
    NMOConfig::sharedInstance().setMonitorIsUpload(true);
    delegate_.duringMonitorCall = nullptr;
    EXPECT_EQ(c.calls, delegate_.monitorBatches().size() - before);
    EXPECT_EQ(1u, allMonitors().size());
  }
}

// The cache's file opened only read-only (its read-write open met no descriptor left, and SQLite opened it read-only
// instead) would give a connection that reads a batch but can neither delete nor mark its records: sent and taken by
// the remote side, the batch would go again with the next upload. Opening refuses such a connection, so the upload
// that meets it sends nothing, and the next sends each record once.
TEST_F(NMOUploadManagerTest, ACacheFileOpenedOnlyReadOnlySendsNothingSoThatNoRecordGoesTwice) {
  const std::string folder = folder_.subfolder("earlier run");
  {
    std::shared_ptr<NMOCacheManager> earlier = NMOCacheManager::create(folder, "Test");
    for (int n = 0; n < 3; ++n) {
      NMOMonitorRecord record;
      record.content = numbered(n);
      ASSERT_TRUE(earlier->cacheMonitor(record));
    }
  }
  std::shared_ptr<NMOCacheManager> cache = NMOCacheManager::create(folder, "Test");
  std::shared_ptr<NMOUploadManager> manager = NMOUploadManager::create(cache, defaults_, &env_.manualClock());
  {
    // The faults last only for this scope; faultsMet shows the upload met exactly one refused
    // read-write open of the cache file.
    SqliteFileFaults faults;
    faults.failReadWriteOpens(NMOCacheManager::databaseFileName("Test"));
    manager->uploadMonitorByManual();
    env_.runUntilIdle();
    EXPECT_EQ(1, faults.faultsMet());
  }
  // With the faults gone the next upload opens the file read-write and sends 0, 1 and 2 once each,
  // so the refused attempt neither sent nor changed them.
  manager->uploadMonitorByManual();
  env_.runUntilIdle();
  std::vector<int> sent;
  for (const Json::Value& batch : delegate_.monitorBatches()) {
    for (const int n : numbersOf(batch)) {
      sent.push_back(n);
    }
  }
  EXPECT_EQ((std::vector<int>{0, 1, 2}), sent);
  EXPECT_TRUE(cache->getMonitorRecordsWithStartId_count(0, 1000).empty());
}

TEST_F(NMOUploadManagerTest, LimitSettingsMustBeAnObject) {
  NMOLimitConfig& state = manager_->protect().zelkLimitConfig();
  // An array, a string and a null value are not objects, so each leaves the limiter unlimited.
  for (const Json::Value& ignored : {Json::Value(Json::arrayValue), Json::Value("is_limited"), Json::Value()}) {
    manager_->setLimitConfig(ignored);
    EXPECT_FALSE(state.isLimited());
  }
  manager_->setLimitConfig(limitAnswer(6, 2));
  EXPECT_TRUE(state.isLimited());
  EXPECT_EQ(2, state.limitCount());
}

// The timed road, through the library's default cache and upload manager.
class NMOUploadManagerTimerTest : public DefaultStoresTest {};

TEST_F(NMOUploadManagerTimerTest, TimerStartsWithTheFirstStoredRecordAndStopsWhenAPassFindsNothing) {
  NMOConfig& config = NMOConfig::sharedInstance();
  auto manager = NMOUploadManager::shareInstance();
  ASSERT_TRUE(NMOMonitor::monitorDictionary(numberedObject(1)));
  env_.runUntilIdle();
  EXPECT_EQ(nullptr, manager->timer()) << "upload type 2 never starts the timer";

  // Setting 0 gives the timed type, as asserted; the timer starts only when the next record is
  // stored, not on the type change.
  config.setUploadType(0);
  EXPECT_EQ(NMOConfig::kUploadTypeTimed, config.uploadType());
  EXPECT_EQ(nullptr, manager->timer()) << "choosing the timed road starts nothing by itself";
  ASSERT_TRUE(NMOMonitor::monitorDictionary(numberedObject(2)));
  env_.runUntilIdle();
  ASSERT_NE(nullptr, manager->timer());

  // The first firing comes 12 s after the start: nothing at 11 s, then records 1 and 2 together at
  // 12 s, since record 1, stored under type 2, is still never-failed.
  env_.fastForwardBy(11s);
  EXPECT_TRUE(delegate_.monitorBatches().empty());
  env_.fastForwardBy(1s);
  ASSERT_EQ(1u, delegate_.monitorBatches().size());
  EXPECT_EQ((std::vector<int>{1, 2}), numbersOf(delegate_.monitorBatches()[0]));
  EXPECT_NE(nullptr, manager->timer());

  // The firing at 24 s finds no record, its completion gets false and the timer stops; the next
  // stored record, here a realtime one, starts it again.
  env_.fastForwardBy(12s);
  EXPECT_EQ(nullptr, manager->timer()) << "a pass that finds nothing stops the timer";
  env_.fastForwardBy(60s);
  EXPECT_EQ(1u, delegate_.monitorBatches().size());

  ASSERT_TRUE(NMOMonitor::monitorRealtimeDictionary(numberedObject(3)));
  env_.runUntilIdle();
  ASSERT_NE(nullptr, manager->timer());
  env_.fastForwardBy(12s);
  ASSERT_EQ(2u, delegate_.monitorBatches().size());

  config.setUploadType(2);
  EXPECT_EQ(nullptr, manager->timer());
}

TEST_F(NMOUploadManagerTimerTest, ReachedLimitLeavesTheTimerFiring) {
  NMOConfig::sharedInstance().setUploadType(1);
  auto manager = NMOUploadManager::shareInstance();
  // A limit count of 1 lets the first firing's batch through; later firings fail the pre-check, so
  // nothing is queued, no completion runs, and nothing stops the timer.
  manager->setLimitConfig(limitAnswer(24, 1));
  ASSERT_TRUE(NMOMonitor::monitorDictionary(numberedObject(1)));
  env_.runUntilIdle();
  env_.fastForwardBy(12s);
  ASSERT_EQ(1u, delegate_.monitorBatches().size());

  ASSERT_TRUE(NMOMonitor::monitorDictionary(numberedObject(2)));
  // 36 s covers three more firings, none of which sends record 2.
  env_.fastForwardBy(36s);
  EXPECT_EQ(1u, delegate_.monitorBatches().size());
  EXPECT_NE(nullptr, manager->timer());
}

// Runs on real threads without the manual environment, so create gets a null clock and the limiter
// uses the process clock.
TEST(NMOUploadManagerThreadTest, DelegateIsCalledOnTheUploadQueueOffTheMainQueue) {
  TempFolder folder;
  UserDefaults defaults(folder.path() + "/limits.json");
  auto cache = NMOCacheManager::create(folder.path(), "Thread");
  auto manager = NMOUploadManager::create(cache, defaults);
  RecordingDelegate delegate;
  NMOConfig::sharedInstance().setUploadDelegate(delegate.protocol());
  for (int i = 0; i < 25; ++i) {
    NMOMonitorRecord record;
    record.content = numbered(i);
    ASSERT_TRUE(cache->cacheMonitor(record));
  }
  std::promise<void> secondBatch;
  std::atomic<int> onMain{0};
  // Called on the thread that runs the delegate; 25 records give exactly two batches, so set_value
  // runs once.
  delegate.duringMonitorCall = [&](const Json::Value&) {
    if (isMainThread()) {
      ++onMain;
    }
    if (delegate.monitorBatches().size() == 2) {
      secondBatch.set_value();
    }
  };
  manager->uploadMonitorByManual();
  ASSERT_EQ(std::future_status::ready, secondBatch.get_future().wait_for(10s));
  EXPECT_EQ(0, onMain.load());
  std::vector<Json::Value> batches = delegate.monitorBatches();
  EXPECT_EQ(20u, batches[0].size());
  EXPECT_EQ(5u, batches[1].size());

  // The upload holds the manager until its loop ends; wait for that before the stores go away.
  std::weak_ptr<NMOUploadManager> weak = manager;
  manager.reset();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Yield-polls for up to 10 s; an expired weak pointer means the last queued operation has
  // released the manager, after which the cache and defaults may be destroyed.
  while (!weak.expired() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_TRUE(weak.expired());
  EXPECT_TRUE(cache->getMonitorRecordsWithStartId_count(0, 100).empty());
}

}  // namespace
}  // namespace doridoraz
