/*
 * Tests the log store operations and uploads against the default cache and upload manager that
 * DefaultStoresTest provides. Each test stores, runs env_ until idle so that the queued work is
 * done, then reads the cache or the delegate's batches.
 */
#include "monitor/NMOLogger.h"

#include <gtest/gtest.h>

#include "monitor/NMOCacheManager.h"
#include "monitor/NMOConfig.h"
#include "monitor/NMOUploadManager.h"
#include "testing/monitor/monitor_test_support.h"

namespace doridoraz {
namespace {

// Pairs each store operation with the level its records must carry.
struct StoreOperation {
  bool (*store)(const Json::Value&);
  const char* level;
};
// Kept in the order of the header; EachStoreOperationSetsItsLevel matches record i with entry i.
const StoreOperation kStoreOperations[] = {
    {&NMOLogger::verboseString, "verbose"}, {&NMOLogger::verboseDictionary, "verbose"},
    {&NMOLogger::verboseArray, "verbose"},  {&NMOLogger::debugString, "debug"},
    {&NMOLogger::debugDictionary, "debug"}, {&NMOLogger::debugArray, "debug"},
    {&NMOLogger::infoString, "info"},       {&NMOLogger::infoDictionary, "info"},
    {&NMOLogger::infoArray, "info"},        {&NMOLogger::warnString, "warn"},
    {&NMOLogger::warnDictionary, "warn"},   {&NMOLogger::warnArray, "warn"},
    {&NMOLogger::errorString, "error"},     {&NMOLogger::errorDictionary, "error"},
    {&NMOLogger::errorArray, "error"},
};

class NMOLoggerTest : public DefaultStoresTest {
 protected:
  // Up to 100 records from the start, of any date and any level, in recordId order.
  static std::vector<NMOLoggerRecord> stored() {
    return NMOCacheManager::shareInstance()->getLoggerRecordsWithStartDate_endDate_startId_count_levels(
        std::nullopt, std::nullopt, 0, 100, {});
  }
};

TEST_F(NMOLoggerTest, EachStoreOperationSetsItsLevel) {
  int n = 0;
  for (const StoreOperation& operation : kStoreOperations) {
    // n gives each record distinct content, so a record out of order shows in its content too.
    EXPECT_TRUE(operation.store(numberedObject(n++)));
  }
  env_.runUntilIdle();
  std::vector<NMOLoggerRecord> records = stored();
  ASSERT_EQ(std::size(kStoreOperations), records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(kStoreOperations[i].level, records[i].level);
    EXPECT_EQ(R"({"n":)" + std::to_string(i) + "}", records[i].content);
  }
}

TEST_F(NMOLoggerTest, SwitchedOffStoringRefusesEveryOperation) {
  NMOConfig::sharedInstance().setLoggerIsSaveInDB(false);
  for (const StoreOperation& operation : kStoreOperations) {
    EXPECT_FALSE(operation.store(numberedObject(1)));
  }
  // A null object is refused as well; with storing off, every operation answers false whatever the
  // object.
  EXPECT_FALSE(NMOLogger::infoString(Json::Value()));
  env_.runUntilIdle();
  EXPECT_TRUE(stored().empty());
}

TEST_F(NMOLoggerTest, LogRecordsNeverStartTheUploadTimer) {
  // Upload type 1 is the one under which the timer would act, yet a log record still does not
  // start it.
  NMOConfig::sharedInstance().setUploadType(1);
  EXPECT_TRUE(NMOLogger::errorDictionary(numberedObject(1)));
  env_.runUntilIdle();
  EXPECT_EQ(nullptr, NMOUploadManager::shareInstance()->timer());
  EXPECT_EQ(1u, stored().size());
}

TEST_F(NMOLoggerTest, UploadsGoToTheLibraryUploadManager) {
  EXPECT_TRUE(NMOLogger::infoDictionary(numberedObject(1)));
  EXPECT_TRUE(NMOLogger::errorDictionary(numberedObject(2)));
  env_.runUntilIdle();
  // The first log batch is answered with false, so the error record stays to be sent again.
  delegate_.scriptLogAnswers({false});
  // The level is given in capitals, yet the error record, stored as "error", is the one sent, as
  // the batch holding n 2 shows.
  NMOLogger::uploadLoggerRecordsWithStartDate_endDate_levels(std::nullopt, std::nullopt, {"ERROR"});
  env_.runUntilIdle();
  ASSERT_EQ(1u, delegate_.logBatches().size());
  EXPECT_EQ(2, delegate_.logBatches()[0][0]["n"].asInt());

  // The failed error record goes up again as a second batch, after which only the info record is
  // left.
  NMOLogger::uploadFailedLogs();
  env_.runUntilIdle();
  ASSERT_EQ(2u, delegate_.logBatches().size());
  std::vector<NMOLoggerRecord> left = stored();
  ASSERT_EQ(1u, left.size());
  EXPECT_EQ("info", left[0].level);
}

}  // namespace
}  // namespace doridoraz
