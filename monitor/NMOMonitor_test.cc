#include "monitor/NMOMonitor.h"

#include <gtest/gtest.h>

#include <cmath>

#include "monitor/NMOCacheManager.h"
#include "monitor/NMOConfig.h"
#include "testing/monitor/monitor_test_support.h"

namespace doridoraz {
namespace {

class NMOMonitorTest : public DefaultStoresTest {
 protected:
  static std::vector<NMOMonitorRecord> stored() {
    return NMOCacheManager::shareInstance()->getMonitorRecordsWithStartId_count(0, 100);
  }
};

TEST_F(NMOMonitorTest, StoresRecordsAsCompactJsonOnTheCacheQueue) {
  Json::Value event(Json::objectValue);
  event["b"] = "中文";
  event["a"] = 1;
  EXPECT_TRUE(NMOMonitor::monitorDictionary(event));
  EXPECT_TRUE(NMOMonitor::monitorRealtimeDictionary(Json::Value(Json::arrayValue)));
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
  EXPECT_EQ(1u, delegate_.monitorBatches()[0].size());
  EXPECT_TRUE(stored().empty());
}

TEST_F(NMOMonitorTest, LimitSettingsReachTheLibraryLimiter) {
  Json::Value limits(Json::objectValue);
  limits["is_limited"] = true;
  limits["limit_time_hour"] = 1;
  limits["limit_count"] = 0;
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
