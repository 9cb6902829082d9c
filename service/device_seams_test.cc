#include "service/device_seams.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "calls/NorvelDeviceManager.h"
#include "monitor/NMOCacheManager.h"
#include "monitor/PLXCommonUtils.h"
#include "monitor/PLXLogger.h"
#include "monitor/PLXMonitor.h"
#include "monitor/PLXMonitorUploader.h"
#include "monitor/PLXMonitorUserInfo.h"
#include "platform/app_bundle.h"
#include "platform/device_simulation.h"
#include "platform/property_list.h"
#include "testing/local_gateway.h"
#include "testing/monitor/monitor_test_support.h"
#include "testing/no_free_descriptors.h"
#include "testing/scoped_temp_dir.h"

namespace doridoraz {
namespace {

constexpr char kStoredId[] = "SAVED-BY-AN-EARLIER-RUN";

// Monitoring over the device manager's facts, as the façade installs them, with the application's bundle id, the
// records' real upload delegate and a local gateway.
class DeviceFactsForMonitoringTest : public MonitorUploadsTest {
 protected:
  void SetUp() override {
    MonitorUploadsTest::SetUp();
    ASSERT_TRUE(writePropertyListFile(app_.path() + "/Info.plist",
                                      PlistValue(PlistValue::Dictionary{{"CFBundleIdentifier", "com.example.host"}}))
                    .ok());
    ASSERT_TRUE(setAppBundleDirectory(app_.path()).ok());
  }
  void TearDown() override {
    resetAppBundleDirectory();
    MonitorUploadsTest::TearDown();
  }
  // Files one call step; it is stored when the test next runs the queues.
  static void fileCallStep(const char* sessionId) {
    auto userInfo = PLXMonitorUserInfo::buildWithSessionId(sessionId);
    ASSERT_TRUE(PLXMonitor::monitorWithType_callType_userInfo_securityInfo_apiLevel(15, 2, userInfo.get(), nullptr, 1));
  }
  static std::vector<std::string> storedMonitorContents() {
    std::vector<std::string> contents;
    for (const NMOMonitorRecord& record :
         NMOCacheManager::shareInstance()->getMonitorRecordsWithStartId_count(0, 100)) {
      contents.push_back(record.content);
    }
    return contents;
  }

  ScopedTempDir app_;
  DeviceSimulation device_{"/nonexistent-sys"};
  const std::shared_ptr<NorvelDeviceManager> manager_ = std::make_shared<NorvelDeviceManager>(device_);
};

// The keychain's first read meets a passing failure (no descriptor left): the records made then carry no id, those
// made after it carry the id the keychain holds, and every one of them reaches the gateway with that id.
TEST_F(DeviceFactsForMonitoringTest, RecordsMadeWhileTheIdCannotBeReadGoOutWithTheStoredId) {
  PLXCommonUtils::keyChainSave_data("RTC_UniqueId_com.example.host", kStoredId);
  // Made with the stand-in facts first, so that the only thing the process does for the first time while no
  // descriptor is left is the keychain's read: a sanitizer build checks the object of a virtual call through a
  // descriptor the first time it meets its type. This record carries an id of its own, which it keeps.
  facts_->set("rtcUniqueId", "AN-ID-OF-ITS-OWN");
  fileCallStep("before");
  EXPECT_TRUE(PLXLogger::infoLogger_secDic("before", std::nullopt));
  env_.runUntilIdle();
  installMonitorDeviceFacts(std::make_shared<DeviceFactsForMonitoring>(manager_));
  // The facts that records carry besides the id, read once for the same reason.
  const std::shared_ptr<MonitorDeviceFacts> facts = monitorDeviceFacts();
  EXPECT_EQ("com.example.host", facts->rtcBundleId());
  (void)facts->rtcAppVersion();
  (void)facts->rtcOSVersion();
  (void)facts->rtcDeviceName();
  (void)facts->rtcTraceId();

  {
    NoFreeDescriptors outOfDescriptors;
    fileCallStep("while unreadable");
    EXPECT_TRUE(PLXLogger::infoLogger_secDic("while unreadable", std::nullopt));
  }
  env_.runUntilIdle();
  fileCallStep("after");
  env_.runUntilIdle();
  const std::vector<std::string> stored = storedMonitorContents();
  ASSERT_EQ(3u, stored.size());
  EXPECT_NE(std::string::npos, stored[1].find(R"("uniqueId":"")")) << stored[1];
  EXPECT_NE(std::string::npos, stored[2].find(std::string(R"("uniqueId":")") + kStoredId + "\"")) << stored[2];

  core_->setIsGetConfig(true);
  PLXMonitor::uploadByManual();
  PLXLogger::uploadLogWithStartDate_endDate_levels(std::nullopt, std::nullopt, {"info"});
  env_.runUntilIdle();
  const std::vector<Json::Value> monitors = gateway_->monitorRecords();
  ASSERT_EQ(3u, monitors.size());
  EXPECT_EQ("before", monitors[0]["u"]["sessionId"].asString());
  EXPECT_EQ("AN-ID-OF-ITS-OWN", monitors[0]["c"]["uniqueId"].asString());
  EXPECT_EQ("while unreadable", monitors[1]["u"]["sessionId"].asString());
  EXPECT_EQ(kStoredId, monitors[1]["c"]["uniqueId"].asString());
  EXPECT_EQ(kStoredId, monitors[2]["c"]["uniqueId"].asString());
  const std::vector<Json::Value> logs = gateway_->logRecords();
  ASSERT_EQ(2u, logs.size());
  EXPECT_EQ("AN-ID-OF-ITS-OWN", logs[0]["u"]["uniqueId"].asString());
  EXPECT_EQ("while unreadable", logs[1]["u"]["content"].asString());
  EXPECT_EQ(kStoredId, logs[1]["u"]["uniqueId"].asString());
  EXPECT_TRUE(storedMonitorContents().empty());
}

}  // namespace
}  // namespace doridoraz
