/*
 * Tests the monitor front end: the action name chosen for a monitor type and call type, storing
 * records with the user ids stamped in, and manual upload. The fixture reads stored rows straight
 * from the cache manager and parses their content. Each test therefore checks what was actually
 * written, after running pending work with env_.runUntilIdle.
 */
#include "monitor/PLXMonitor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "monitor/NMOCacheManager.h"
#include "monitor/NMOUtil.h"
#include "testing/monitor/monitor_test_support.h"

namespace doridoraz {
namespace {

TEST(PLXMonitorActionTest, EveryTypeHasItsName) {
  struct Case {
    PLXMonitorType type;
    PLXCallType callType;
    const char* action;  // null: none
  };
  // Types 0, -1 and 43 give no action. Among the named ones, call types 4 and -1 fall back to the
  // "unknown" segment, as does call type 0 for type 23.
  const Case cases[] = {
      {0, 0, nullptr},
      {-1, 2, nullptr},
      {43, 0, nullptr},
      {1, 0, "sdk.update.token.failed"},
      {8, 2, "sdk.config"},  // the call type counts only for call steps
      {10, 0, "sdk.signaling.delivery.failed"},
      {14, 1, "mqtt.heartbeat"},
      {15, 2, "sdk.voip2voip.start"},
      {16, 1, "sdk.voip2pstn.connecting"},
      {17, 3, "sdk.pstn2voip.routing"},
      {18, 4, "sdk.unknown.ringing"},
      {19, -1, "sdk.unknown.alerting"},
      {20, 2, "sdk.voip2voip.active"},
      {21, 2, "sdk.voip2voip.stop"},
      {22, 3, "sdk.pstn2voip.destroy"},
      {23, 0, "sdk.unknown.create"},
      {24, 0, "sdk.vexo.info"},
      {28, 2, "rtc.leaveChannel"},
      {35, 0, "rtc.onCalled"},
      {39, 0, "rtc.pstn.onRinging"},
      {42, 0, "rtc.internet.quality"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const std::optional<std::string> action = PLXMonitor::getActionWithMonitorType_callType(c.type, c.callType);
    if (c.action == nullptr) {
      EXPECT_FALSE(action);
    } else {
      EXPECT_EQ(c.action, action);
    }
  }
  // Every type from 1 to 42 must have an action, and no action may keep the literal "%@" once the
  // call type is filled in.
  for (PLXMonitorType type = 1; type <= 42; ++type) {
    const std::optional<std::string> action = PLXMonitor::getActionWithMonitorType_callType(type, 2);
    ASSERT_TRUE(action) << type;
    EXPECT_EQ(std::string::npos, action->find("%@")) << type;
  }
}

class PLXMonitorTest : public MonitorServicesTest {
 protected:
  // Reads up to 100 rows starting at id 0. A row whose content does not parse becomes a null
  // value, so the count still matches the number of rows.
  static std::vector<Json::Value> storedRecords() {
    std::vector<Json::Value> records;
    for (const NMOMonitorRecord& row : NMOCacheManager::shareInstance()->getMonitorRecordsWithStartId_count(0, 100)) {
      records.push_back(NMOUtil::jsonToDict(row.content).value_or(Json::Value()));
    }
    return records;
  }
};

TEST_F(PLXMonitorTest, CallStepIsStoredWithItsActionAndStampedIds) {
  // The core's ids are set first because the builder stamps rtcId and partnerId into the user part
  // when the record is built.
  core_->setRtcId("alice");
  core_->setPartnerId(9);
  auto userInfo = PLXMonitorUserInfo::buildWithSessionId("S1");
  userInfo->setChannelId("ch");
  EXPECT_TRUE(PLXMonitor::monitorWithType_callType_userInfo_securityInfo_apiLevel(15, 2, userInfo.get(), nullptr, 3));
  // The overload without a call type or API level stores apiLevel 1, and its action uses the
  // "unknown" call segment.
  EXPECT_TRUE(PLXMonitor::monitorWithType_userInfo_securityInfo(23, userInfo.get(), nullptr));
  env_.runUntilIdle();
  const std::vector<Json::Value> records = storedRecords();
  ASSERT_EQ(2u, records.size());
  EXPECT_EQ("sdk.voip2voip.start", records[0]["action"].asString());
  EXPECT_EQ(3, records[0]["apiLevel"].asInt());
  EXPECT_EQ("alice", records[0]["u"]["rtcId"].asString());
  EXPECT_EQ(9, records[0]["u"]["partnerId"].asInt64());
  EXPECT_EQ("ch", records[0]["u"]["channelId"].asString());
  EXPECT_EQ("sdk.unknown.create", records[1]["action"].asString());
  EXPECT_EQ(1, records[1]["apiLevel"].asInt());
}

TEST_F(PLXMonitorTest, TypesWithoutANameAndSwitchedOffStoringStoreNothing) {
  // Unnamed types are refused and return false.
  for (const PLXMonitorType type : {0, -1, 43}) {
    EXPECT_FALSE(PLXMonitor::monitorWithType_userInfo_securityInfo(type, nullptr, nullptr)) << type;
  }
  // With database storing switched off, even a named type returns false and the cache stays empty.
  NMOConfig::sharedInstance().setMonitorIsSaveInDB(false);
  EXPECT_FALSE(PLXMonitor::monitorWithType_userInfo_securityInfo(7, nullptr, nullptr));
  env_.runUntilIdle();
  EXPECT_TRUE(storedRecords().empty());
}

TEST_F(PLXMonitorTest, ManualUploadWaitsForTheConfiguration) {
  EXPECT_TRUE(PLXMonitor::monitorWithType_userInfo_securityInfo(7, nullptr, nullptr));
  env_.runUntilIdle();
  // Until the configuration has been fetched, a manual upload sends no batch.
  PLXMonitor::uploadByManual();
  env_.runUntilIdle();
  EXPECT_TRUE(delegate_.monitorBatches().empty());

  core_->setIsGetConfig(true);
  PLXMonitor::uploadByManual();
  env_.runUntilIdle();
  // Once it has been fetched, one batch goes to the delegate and the uploaded rows are gone from
  // the cache.
  ASSERT_EQ(1u, delegate_.monitorBatches().size());
  EXPECT_EQ("sdk.service.available", delegate_.monitorBatches()[0][0]["action"].asString());
  EXPECT_TRUE(storedRecords().empty());
}

}  // namespace
}  // namespace doridoraz
