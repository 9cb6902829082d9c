/*
 * Tests the monitor store operations and uploads against the default cache and upload manager that
 * DefaultStoresTest provides. The tests cover how content is written, which objects are refused,
 * and what a manual upload does with records that are not JSON, with a read that fails once, and
 * under upload limits. Each step runs env_ until idle so that the queued cache and upload work has
 * finished before anything is read.
 */
#include "monitor/NMOMonitor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "monitor/NMOCacheManager.h"
#include "monitor/NMOConfig.h"
#include "testing/monitor/monitor_test_support.h"
#include "testing/sqlite_file_faults.h"

namespace doridoraz {
namespace {

class NMOMonitorTest : public DefaultStoresTest {
 protected:
  static std::vector<NMOMonitorRecord> stored() {
    return NMOCacheManager::shareInstance()->getMonitorRecordsWithStartId_count(0, 100);
  }
};

TEST_F(NMOMonitorTest, StoresRecordsAsCompactJsonOnTheCacheQueue) {
  // Keys are set in reverse order to show that stored content has its keys sorted and keeps
  // non-ASCII text unescaped.
  Json::Value event(Json::objectValue);
  event["b"] = "中文";
  event["a"] = 1;
  EXPECT_TRUE(NMOMonitor::monitorDictionary(event));
  EXPECT_TRUE(NMOMonitor::monitorRealtimeDictionary(Json::Value(Json::arrayValue)));
  // Nothing is stored until env_ runs the cache queue.
  EXPECT_TRUE(stored().empty()) << "true means queued, not yet stored";

  env_.runUntilIdle();
  std::vector<NMOMonitorRecord> records = stored();
  ASSERT_EQ(2u, records.size());
  EXPECT_EQ(R"({"a":1,"b":"中文"})", records[0].content);
  EXPECT_EQ(NMOMonitorRecord::kOrdinary, records[0].urgency);
  EXPECT_EQ("[]", records[1].content);
  EXPECT_EQ(NMOMonitorRecord::kUrgent, records[1].urgency);
}

TEST_F(NMOMonitorTest, ObjectsThatCannotBecomeContentStoreNothing) {
  Json::Value withNaN(Json::objectValue);
  withNaN["x"] = std::nan("");
  // A null value, a bare number and an object holding NaN are all refused.
  for (const Json::Value& refused : {Json::Value(), Json::Value(7), withNaN}) {
    EXPECT_FALSE(NMOMonitor::monitorDictionary(refused));
    EXPECT_FALSE(NMOMonitor::monitorRealtimeDictionary(refused));
  }
  env_.runUntilIdle();
  EXPECT_TRUE(stored().empty());
}

TEST_F(NMOMonitorTest, SwitchedOffStoringRefusesEvenValidRecords) {
  NMOConfig::sharedInstance().setMonitorIsSaveInDB(false);
  EXPECT_FALSE(NMOMonitor::monitorDictionary(Json::Value(Json::objectValue)));
  env_.runUntilIdle();
  EXPECT_TRUE(stored().empty());
}

TEST_F(NMOMonitorTest, TextThatIsNotJsonIsStoredUnchangedThenDeletedUnsent) {
  // Text that is not JSON is accepted and stored unchanged.
  EXPECT_TRUE(NMOMonitor::monitorDictionary(Json::Value("not { json")));
  Json::Value event(Json::objectValue);
  event["n"] = 1;
  EXPECT_TRUE(NMOMonitor::monitorDictionary(event));
  env_.runUntilIdle();
  ASSERT_EQ(2u, stored().size());
  EXPECT_EQ("not { json", stored()[0].content);

  NMOMonitor::uploadMonitorByManual();
  env_.runUntilIdle();
  ASSERT_EQ(1u, delegate_.monitorBatches().size());
  // Only the JSON record was sent, yet both rows are gone afterwards.
  EXPECT_EQ(1u, delegate_.monitorBatches()[0].size());
  EXPECT_TRUE(stored().empty());
}

TEST_F(NMOMonitorTest, ReadFailingOnceDuringAnUploadLeavesEveryRecordToTheNextUpload) {
  // More than the cache keeps in memory, so that reading them for an upload reads the file.
  constexpr int kRecords = 600;
  for (int i = 0; i < kRecords; ++i) {
    Json::Value event = numberedObject(i);
    // The padding makes each record about a kilobyte.
    event["padding"] = std::string(1000, 'p');
    ASSERT_TRUE(NMOMonitor::monitorDictionary(event));
  }
  env_.runUntilIdle();
  const std::shared_ptr<NMOCacheManager> cache = NMOCacheManager::shareInstance();
  // All 600 are in the table before the failing read is set up.
  ASSERT_EQ(static_cast<size_t>(kRecords), cache->getMonitorRecordsWithStartId_count(0, 2 * kRecords).size());

  std::string log;
  {
    SqliteFileFaults faults;
    // SQLite takes a read failing with EIO while it steps a query for damage.
    faults.failRead("");
    testing::internal::CaptureStderr();
    NMOMonitor::uploadMonitorByManual();
    env_.runUntilIdle();
    log = testing::internal::GetCapturedStderr();
    // Exactly one read failed during the first upload.
    EXPECT_EQ(1, faults.faultsMet());
  }
  // The failure was reported as suspected damage of the database file.
  EXPECT_NE(std::string::npos, log.find("SQLite database " + cache->databasePath() + " seemed damaged (")) << log;
  // A second upload, with reads working again, must pick up what the first left.
  NMOMonitor::uploadMonitorByManual();
  env_.runUntilIdle();

  // Every record went up once, and the file that holds them stayed where it was.
  std::vector<int> uploaded;
  for (const Json::Value& batch : delegate_.monitorBatches()) {
    for (const Json::Value& record : batch) {
      uploaded.push_back(record["n"].asInt());
    }
  }
  std::sort(uploaded.begin(), uploaded.end());
  std::vector<int> all(kRecords);
  for (int i = 0; i < kRecords; ++i) {
    all[i] = i;
  }
  // Sorted equal to 0 to 599 means each record went up exactly once, none missing and none twice.
  EXPECT_EQ(all, uploaded);
  EXPECT_TRUE(cache->getMonitorRecordsWithStartId_count(0, 2 * kRecords).empty());
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::path(cache->databasePath()).parent_path())) {
    // No file in the cache directory was renamed with ".corrupt-", so the damaged-looking read did
    // not set the file aside.
    EXPECT_EQ(std::string::npos, entry.path().filename().string().find(".corrupt-")) << entry.path();
  }
}

TEST_F(NMOMonitorTest, LimitSettingsReachTheLibraryLimiter) {
  Json::Value limits(Json::objectValue);
  limits["is_limited"] = true;
  limits["limit_time_hour"] = 1;
  limits["limit_count"] = 0;
  // With these limits, neither upload call below sends a batch, and the record stays stored.
  NMOMonitor::setLimitConfig(limits);
  EXPECT_TRUE(NMOMonitor::monitorDictionary(Json::Value(Json::objectValue)));
  env_.runUntilIdle();
  NMOMonitor::uploadMonitorByManual();
  NMOMonitor::uploadFailedMonitor();
  env_.runUntilIdle();
  EXPECT_TRUE(delegate_.monitorBatches().empty());
  EXPECT_EQ(1u, stored().size());
}

}  // namespace
}  // namespace doridoraz
