#include "monitor/PLXMonitorUploader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "monitor/NMOCacheManager.h"
#include "monitor/NMOMonitor.h"
#include "monitor/NMOUploadManager.h"
#include "monitor/PLXCommonUtils.h"
#include "monitor/PLXGorRequest.h"
#include "monitor/PLXLogger.h"
#include "monitor/PLXMonitor.h"
#include "platform/keychain.h"
#include "platform/user_defaults.h"
#include "testing/local_gateway.h"
#include "testing/local_http_server.h"
#include "testing/monitor/monitor_test_support.h"
#include "testing/scoped_temp_dir.h"
#include "testing/test_deadline.h"
#include "testing/thread_trace.h"

namespace doridoraz {
namespace {

using namespace std::chrono_literals;

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The result of an accepted upload that carries orders in its "module".
Json::Value resultWithModule(const char* member, Json::Value order) {
  Json::Value result(Json::objectValue);
  result["code"] = "OK";
  result["msg"] = "success";
  result["module"][member] = std::move(order);
  return result;
}

class PLXMonitorUploaderTest : public MonitorUploadsTest {
 protected:
  void SetUp() override {
    MonitorUploadsTest::SetUp();
    facts_->set("rtcBundleId", "com.example.host");
    core_->setRtcId("alice");
  }
  // The façade's part: asks for the configuration and marks it arrived when the answer says so.
  void fetchConfiguration() {
    std::promise<bool> arrived;
    PLXGorRequest::requestConfigWithComplete([&](bool success, const std::optional<std::string>&,
                                                 const std::optional<Json::Value>&) { arrived.set_value(success); });
    auto future = arrived.get_future();
    ASSERT_EQ(std::future_status::ready, future.wait_for(kTestDeadline));
    core_->setIsGetConfig(future.get());
  }
  // Files one call step and waits until it is stored.
  void fileCallStart(const char* sessionId) {
    auto userInfo = PLXMonitorUserInfo::buildWithSessionId(sessionId);
    const auto security = PLXMonitorSecurityInfo::buildWithCalleePhoneNumber_calleeShowNumber("13800000000", "95000");
    ASSERT_TRUE(
        PLXMonitor::monitorWithType_callType_userInfo_securityInfo_apiLevel(15, 2, userInfo.get(), security.get(), 1));
    env_.runUntilIdle();
  }
  // The path of the one item the keychain holds.
  static std::string keychainItem() {
    const std::vector<std::string> items = folderEntries(*Keychain::standard().folder());
    EXPECT_EQ(1u, items.size());
    return items.empty() ? std::string() : *Keychain::standard().folder() + "/" + items[0];
  }
  static std::vector<NMOMonitorRecord> storedMonitors() {
    return NMOCacheManager::shareInstance()->getMonitorRecordsWithStartId_count(0, 100);
  }
  std::vector<std::string> uploadedMethods() const {
    std::vector<std::string> methods;
    for (const LocalGatewayRequest& request : gateway_->requests()) {
      EXPECT_TRUE(request.signatureValid);
      methods.push_back(request.params.at("method"));
    }
    return methods;
  }
};

TEST_F(PLXMonitorUploaderTest, ManualUploadAfterTheConfigurationReachesTheGatewayAndDeletesTheRow) {
  fileCallStart("S1");
  ASSERT_EQ(1u, storedMonitors().size());
  // The callee's number is stored only encrypted.
  EXPECT_EQ(std::string::npos, fileText(NMOCacheManager::shareInstance()->databasePath()).find("13800000000"));

  PLXMonitor::uploadByManual();  // before the configuration: nothing
  env_.runUntilIdle();
  EXPECT_TRUE(gateway_->requests().empty());

  fetchConfiguration();
  PLXMonitor::uploadByManual();
  env_.runUntilIdle();
  EXPECT_EQ((std::vector<std::string>{PLXGorRequest::kConfigMethod, PLXGorRequest::kLogUploadMethod}),
            uploadedMethods());
  EXPECT_NE(std::string::npos, gateway_->requests()[1].params.at("upload_log_info").find("\"uploadMonitorDTOList\""));
  const std::vector<Json::Value> received = gateway_->monitorRecords();
  ASSERT_EQ(1u, received.size());
  EXPECT_EQ("sdk.voip2voip.start", received[0]["action"].asString());
  EXPECT_EQ("S1", received[0]["u"]["sessionId"].asString());
  EXPECT_EQ("alice", received[0]["u"]["rtcId"].asString());
  const std::optional<Json::Value> security = gateway_->decryptSecurity(received[0]["s"].asString());
  ASSERT_TRUE(security);
  EXPECT_EQ("13800000000", (*security)["calleePhoneNumber"].asString());
  EXPECT_EQ("95000", (*security)["calleeShowNumber"].asString());
  EXPECT_TRUE(storedMonitors().empty());

  struct stat info {};
  ASSERT_EQ(0, ::stat(NMOCacheManager::shareInstance()->databasePath().c_str(), &info));
  EXPECT_EQ(0600u, info.st_mode & 0777);
  for (const auto& line : core_->logLines()) {
    EXPECT_EQ(std::string::npos, line.text.find(gateway_->options().appSecret));
  }
}

TEST_F(PLXMonitorUploaderTest, LimitAnswerIsKeptAndRefusesFurtherUploads) {
  gateway_->scriptResults(PLXGorRequest::kLogUploadMethod, {resultWithModule("limited_info", limitAnswer(1, 1))});
  core_->setIsGetConfig(true);
  fileCallStart("A");
  PLXMonitor::uploadByManual();
  env_.runUntilIdle();
  ASSERT_EQ(1u, gateway_->monitorRecords().size());
  UserDefaults& defaults = UserDefaults::standard();
  EXPECT_TRUE(defaults.boolForKey("NMO_Zelk_NMO_IsLimited"));
  EXPECT_EQ(1, defaults.integerForKey("NMO_Zelk_NMO_LimitTimeHour"));
  EXPECT_EQ(1, defaults.integerForKey("NMO_Zelk_NMO_LimitCount"));

  // One request in the hour is allowed; the next is refused before anything is sent.
  fileCallStart("B");
  PLXMonitor::uploadByManual();
  env_.runUntilIdle();
  ASSERT_EQ(2u, gateway_->monitorRecords().size());
  EXPECT_EQ("B", gateway_->monitorRecords()[1]["u"]["sessionId"].asString());
  fileCallStart("C");
  PLXMonitor::uploadByManual();
  env_.runUntilIdle();
  EXPECT_EQ(2u, gateway_->requests().size());
  ASSERT_EQ(1u, storedMonitors().size());
  EXPECT_EQ(0, storedMonitors()[0].uploadCount);
}

// A record built while the device's unique id could not be read: its device keys ("c" of a monitor record, "u" of a
// log record) carry the empty id.
Json::Value recordWithoutId(const char* keysName, const char* text) {
  Json::Value record(Json::objectValue);
  record[keysName]["uniqueId"] = "";
  record[keysName]["content"] = text;
  return record;
}

// While the keychain item cannot be read now (its reads fail with an I/O error), an upload that would carry records
// without the id sends nothing and tells so; the manual upload leaves its records untouched. Once the item is read,
// the same records go with the id it holds, and records that carry an id keep theirs.
TEST_F(PLXMonitorUploaderTest, RecordsWithoutTheIdWaitUntilItCanBeReadAndThenGoWithIt) {
  PLXCommonUtils::keyChainSave_data("RTC_UniqueId_com.example.host", "SAVED-BY-AN-EARLIER-RUN");
  core_->setIsGetConfig(true);
  fileCallStart("S1");
  ASSERT_EQ(1u, storedMonitors().size());
  ASSERT_NE(std::string::npos, storedMonitors()[0].content.find(R"("uniqueId":"")"));
  Json::Value monitors(Json::arrayValue);
  monitors.append(recordWithoutId("c", "m1"));
  Json::Value logs(Json::arrayValue);
  logs.append(recordWithoutId("u", "l1"));
  Json::Value withId = recordWithoutId("u", "l2");
  withId["u"]["uniqueId"] = "ANOTHER-DEVICE";
  logs.append(withId);

  {
    FileFailingReads failing(keychainItem());
    PLXMonitor::uploadByManual();
    env_.runUntilIdle();
    EXPECT_FALSE(uploader_.uploadMonitors(monitors));
    EXPECT_FALSE(uploader_.uploadLogs(logs));
    EXPECT_EQ(NMOUploadOutcome::kNotSent, uploader_.protocol()->uploadLogs(logs));
    EXPECT_EQ(NMOUploadOutcome::kNotSent, uploader_.protocol()->uploadMonitors(monitors));
  }
  EXPECT_TRUE(gateway_->requests().empty());
  ASSERT_EQ(1u, storedMonitors().size());
  EXPECT_EQ(0, storedMonitors()[0].uploadFlag);
  EXPECT_EQ(0, storedMonitors()[0].uploadCount);

  PLXMonitor::uploadByManual();
  env_.runUntilIdle();
  EXPECT_TRUE(uploader_.uploadMonitors(monitors));
  EXPECT_TRUE(uploader_.uploadLogs(logs));
  const std::vector<Json::Value> sentMonitors = gateway_->monitorRecords();
  ASSERT_EQ(2u, sentMonitors.size());
  EXPECT_EQ("S1", sentMonitors[0]["u"]["sessionId"].asString());
  EXPECT_EQ("SAVED-BY-AN-EARLIER-RUN", sentMonitors[0]["c"]["uniqueId"].asString());
  EXPECT_EQ("m1", sentMonitors[1]["c"]["content"].asString());
  EXPECT_EQ("SAVED-BY-AN-EARLIER-RUN", sentMonitors[1]["c"]["uniqueId"].asString());
  const std::vector<Json::Value> sentLogs = gateway_->logRecords();
  ASSERT_EQ(2u, sentLogs.size());
  EXPECT_EQ("SAVED-BY-AN-EARLIER-RUN", sentLogs[0]["u"]["uniqueId"].asString());
  EXPECT_EQ("ANOTHER-DEVICE", sentLogs[1]["u"]["uniqueId"].asString());
  EXPECT_TRUE(storedMonitors().empty());
}

// While the item cannot be read now, neither the timed road nor the road of failed records marks or gives up a record
// that nothing sent, however many passes they make; the road of failed records offers its records again at its next
// pass. Once the item can be read, both roads send their records with the id it holds.
TEST_F(PLXMonitorUploaderTest, RecordsThatNothingSentAreNeitherMarkedNorGivenUp) {
  PLXCommonUtils::keyChainSave_data("RTC_UniqueId_com.example.host", "SAVED-BY-AN-EARLIER-RUN");
  core_->setIsGetConfig(true);
  // A record that an upload of an earlier run sent and the gateway refused, built while the id could not be read.
  NMOMonitorRecord failedOnce;
  failedOnce.content = R"({"c": {"uniqueId": ""}, "u": {"sessionId": "FAILED-ONCE"}})";
  failedOnce.uploadFlag = 1;
  failedOnce.uploadCount = 1;
  ASSERT_TRUE(NMOCacheManager::shareInstance()->cacheMonitor(failedOnce));
  fileCallStart("NEVER-SENT");
  const auto flagsAndCounts = [] {
    std::vector<std::pair<int32_t, int32_t>> stored;
    for (const NMOMonitorRecord& record : storedMonitors()) {
      stored.emplace_back(record.uploadFlag, record.uploadCount);
    }
    return stored;
  };
  const std::vector<std::pair<int32_t, int32_t>> before = flagsAndCounts();
  ASSERT_EQ((std::vector<std::pair<int32_t, int32_t>>{{1, 1}, {0, 0}}), before);

  NMOConfig::sharedInstance().setUploadType(NMOConfig::kUploadTypeTimed);
  const std::shared_ptr<NMOUploadManager> manager = NMOUploadManager::shareInstance();
  {
    FileFailingReads failing(keychainItem());
    for (int pass = 0; pass < 5; ++pass) {
      manager->uploadMonitorTimerMethod();
      manager->uploadFailedMonitor();
      env_.runUntilIdle();
    }
  }
  EXPECT_TRUE(gateway_->requests().empty()) << "nothing was sent";
  EXPECT_EQ(before, flagsAndCounts());

  manager->uploadFailedMonitor();
  env_.runUntilIdle();
  manager->uploadMonitorTimerMethod();
  env_.runUntilIdle();
  const std::vector<Json::Value> sent = gateway_->monitorRecords();
  ASSERT_EQ(2u, sent.size());
  EXPECT_EQ("FAILED-ONCE", sent[0]["u"]["sessionId"].asString());
  EXPECT_EQ("NEVER-SENT", sent[1]["u"]["sessionId"].asString());
  for (const Json::Value& record : sent) {
    EXPECT_EQ("SAVED-BY-AN-EARLIER-RUN", record["c"]["uniqueId"].asString());
  }
  EXPECT_TRUE(storedMonitors().empty());
}

// The same for log records: while the item cannot be read now, neither the log pull nor the road of failed log records
// marks a record, and both find their records again once it can be read.
TEST_F(PLXMonitorUploaderTest, LogRecordsThatNothingSentAreNotMarkedAndGoWithTheNextUploads) {
  PLXCommonUtils::keyChainSave_data("RTC_UniqueId_com.example.host", "SAVED-BY-AN-EARLIER-RUN");
  NMOLoggerRecord failedOnce;
  failedOnce.content = R"({"u": {"uniqueId": "", "content": "FAILED-ONCE"}})";
  failedOnce.uploadFlag = 1;
  failedOnce.uploadCount = 1;
  ASSERT_TRUE(NMOCacheManager::shareInstance()->cacheLogger(failedOnce));
  NMOLoggerRecord neverSent;
  neverSent.content = R"({"u": {"uniqueId": "", "content": "NEVER-SENT"}})";
  ASSERT_TRUE(NMOCacheManager::shareInstance()->cacheLogger(neverSent));
  const auto flagsAndCounts = [] {
    std::vector<std::pair<int32_t, int32_t>> stored;
    for (const NMOLoggerRecord& record :
         NMOCacheManager::shareInstance()->getLoggerRecordsWithStartDate_endDate_startId_count_levels(
             std::nullopt, std::nullopt, 0, 100, {})) {
      stored.emplace_back(record.uploadFlag, record.uploadCount);
    }
    return stored;
  };
  ASSERT_EQ((std::vector<std::pair<int32_t, int32_t>>{{1, 1}, {0, 0}}), flagsAndCounts());

  const std::shared_ptr<NMOUploadManager> manager = NMOUploadManager::shareInstance();
  {
    FileFailingReads failing(keychainItem());
    for (int pass = 0; pass < 3; ++pass) {
      manager->uploadLoggerRecordsWithStartDate_endDate_levels(std::nullopt, std::nullopt, {});
      manager->uploadFailedLogs();
      env_.runUntilIdle();
    }
  }
  EXPECT_TRUE(gateway_->requests().empty()) << "nothing was sent";
  EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{{1, 1}, {0, 0}}), flagsAndCounts());

  manager->uploadLoggerRecordsWithStartDate_endDate_levels(std::nullopt, std::nullopt, {});
  manager->uploadFailedLogs();
  env_.runUntilIdle();
  std::vector<std::string> sent;
  for (const Json::Value& record : gateway_->logRecords()) {
    EXPECT_EQ("SAVED-BY-AN-EARLIER-RUN", record["u"]["uniqueId"].asString());
    sent.push_back(record["u"]["content"].asString());
  }
  EXPECT_EQ((std::vector<std::string>{"NEVER-SENT", "FAILED-ONCE"}), sent);
  EXPECT_TRUE(flagsAndCounts().empty());
}

// An item that cannot be read for good (a folder in its place): the run's records go out with the run's own id.
TEST_F(PLXMonitorUploaderTest, WhileTheItemCannotBeReadForGoodRecordsGoWithTheRunsOwnId) {
  PLXCommonUtils::keyChainSave_data("RTC_UniqueId_com.example.host", "SAVED-BY-AN-EARLIER-RUN");
  core_->setIsGetConfig(true);
  {
    UnreadableFile folderInItsPlace(keychainItem());
    fileCallStart("S1");
    PLXMonitor::uploadByManual();
    env_.runUntilIdle();
    NMOMonitor::uploadFailedMonitor();
    env_.runUntilIdle();
  }
  const std::vector<Json::Value> sent = gateway_->monitorRecords();
  ASSERT_EQ(1u, sent.size());
  const std::string id = sent[0]["c"]["uniqueId"].asString();
  EXPECT_EQ(32u, id.size()) << id;
  EXPECT_NE("SAVED-BY-AN-EARLIER-RUN", id);
  EXPECT_EQ(id, PLXCommonUtils::getUniqueID());
  EXPECT_TRUE(storedMonitors().empty());
  EXPECT_EQ("SAVED-BY-AN-EARLIER-RUN", PLXCommonUtils::keyChainLoad("RTC_UniqueId_com.example.host"));
}

// At the end of the process a batch that the gateway has taken is waited for until its answer has come and its records
// are deleted, so that the next run does not send it again; once the end has begun no other batch goes, and its
// records stay for the next run.
TEST_F(PLXMonitorUploaderTest, AtTheEndABatchOnItsWayIsSettledAndNoOtherGoes) {
  core_->setIsGetConfig(true);
  for (int i = 0; i < 25; ++i) {
    std::string name = "S";
    name += std::to_string(i);
    fileCallStart(name.c_str());
  }
  gateway_->holdUploadAnswers();
  std::promise<bool> finished;
  std::thread end([&] {
    ASSERT_TRUE(gateway_->waitForHeldUploads(1, kTestDeadline));
    std::atomic<pid_t> endingThread{0};
    std::thread ending([&] {
      endingThread = static_cast<pid_t>(::syscall(SYS_gettid));
      finished.set_value(NMOUploadManager::shareInstance()->finishUploadsOnTheirWay(kTestDeadline));
    });
    // The end waits for the answer of the batch on its way.
    EXPECT_TRUE(waitUntilHolds([&] { return endingThread != 0 && threadIsAsleep(endingThread); }));
    gateway_->releaseAnswers();
    ending.join();
  });
  // The manual road: its first batch goes and is held; the end begins while it waits.
  PLXMonitor::uploadByManual();
  env_.runUntilIdle();
  end.join();
  std::future<bool> settled = finished.get_future();
  ASSERT_EQ(std::future_status::ready, settled.wait_for(kTestDeadline));
  EXPECT_TRUE(settled.get()) << "the batch on its way was settled";
  EXPECT_EQ(1u, gateway_->requests().size());
  EXPECT_EQ(20u, gateway_->monitorRecords().size());
  const std::vector<NMOMonitorRecord> left = storedMonitors();
  ASSERT_EQ(5u, left.size());
  for (const NMOMonitorRecord& record : left) {
    EXPECT_EQ(0, record.uploadFlag);
    EXPECT_EQ(0, record.uploadCount);
  }
  // Nothing goes any more: the rest waits for the next run.
  PLXMonitor::uploadByManual();
  env_.runUntilIdle();
  EXPECT_EQ(1u, gateway_->requests().size());
  EXPECT_EQ(5u, storedMonitors().size());
}

// The end waits for the batch on its way at most as long as it is told: a gateway that does not answer holds the end
// of the process up no longer.
TEST_F(PLXMonitorUploaderTest, TheEndWaitsForABatchOnItsWayNoLongerThanItsBound) {
  core_->setIsGetConfig(true);
  fileCallStart("S");
  gateway_->holdUploadAnswers();
  std::promise<bool> finished;
  std::thread end([&] {
    ASSERT_TRUE(gateway_->waitForHeldUploads(1, kTestDeadline));
    finished.set_value(NMOUploadManager::shareInstance()->finishUploadsOnTheirWay(Duration(50)));
    gateway_->releaseAnswers();
  });
  PLXMonitor::uploadByManual();
  env_.runUntilIdle();
  end.join();
  EXPECT_FALSE(finished.get_future().get()) << "the bound passed first";
}

class LogPullOrderTest : public PLXMonitorUploaderTest {
 protected:
  // Log lines on 2023-11-15 and 2023-11-16 (China Standard Time); then a monitor upload whose answer orders the
  // lines of the 15th at info and error level for the devices listed.
  void orderPull(const std::string& uniqueIds) {
    EXPECT_TRUE(PLXLogger::infoLogger_secDic("info 15th", std::nullopt));
    EXPECT_TRUE(PLXLogger::debugLogger_secDic("debug 15th", std::nullopt));
    EXPECT_TRUE(PLXLogger::errorLogger_secDic("error 15th", std::nullopt));
    env_.fastForwardBy(24h);
    EXPECT_TRUE(PLXLogger::infoLogger_secDic("info 16th", std::nullopt));
    Json::Value order(Json::objectValue);
    order["date"] = "2023-11-15";
    order["level"] = "info,error";
    order["uniqueIds"] = uniqueIds;
    gateway_->scriptResults(PLXGorRequest::kLogUploadMethod, {resultWithModule("upload_log", order)});
    core_->setIsGetConfig(true);
    fileCallStart("S");
    PLXMonitor::uploadByManual();
    env_.runUntilIdle();
  }
};

TEST_F(LogPullOrderTest, OrderForThisDeviceUploadsThatDaysLinesOfThoseLevels) {
  orderPull("ANOTHER," + PLXCommonUtils::getUniqueID());
  EXPECT_EQ((std::vector<std::string>{PLXGorRequest::kLogUploadMethod, PLXGorRequest::kLogUploadMethod}),
            uploadedMethods());
  EXPECT_NE(std::string::npos, gateway_->requests()[1].params.at("upload_log_info").find("\"uploadLogDTOList\""));
  const std::vector<Json::Value> lines = gateway_->logRecords();
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ("info 15th", lines[0]["u"]["content"].asString());
  EXPECT_EQ("error 15th", lines[1]["u"]["content"].asString());
}

TEST_F(LogPullOrderTest, OrderForAnotherDeviceDoesNothing) {
  orderPull("ANOTHER");
  EXPECT_EQ(1u, gateway_->requests().size());
  EXPECT_TRUE(gateway_->logRecords().empty());
}

TEST_F(PLXMonitorUploaderTest, RefusedUploadAppliesNoOrderAndMarksTheRecords) {
  Json::Value refused = resultWithModule("limited_info", limitAnswer(1, 0));
  refused["code"] = "isv.busy";
  gateway_->scriptResults(PLXGorRequest::kLogUploadMethod, {refused, refused});
  core_->setIsGetConfig(true);
  fileCallStart("A");
  PLXMonitor::uploadByManual();
  env_.runUntilIdle();
  EXPECT_EQ(2u, gateway_->requests().size());  // tried twice
  EXPECT_FALSE(UserDefaults::standard().objectForKey("NMO_Zelk_NMO_IsLimited"));
  ASSERT_EQ(1u, storedMonitors().size());
  EXPECT_EQ(1, storedMonitors()[0].uploadFlag);
}

// A gateway answer past what the client collects is final: the configuration query and a monitor batch each send
// one request (a batch otherwise goes twice), and the batch's record is marked as failed, for the road of failed
// records to take later.
TEST_F(PLXMonitorUploaderTest, AnswerPastTheBodyMaximumIsAskedForOnce) {
  enum class Road { kConfiguration, kMonitorBatch };
  struct Case {
    const char* what;
    Road road;
    bool declaredLength;  // else the answer's end is the connection's
  };
  const Case cases[] = {
      {"the configuration query", Road::kConfiguration, true},
      {"a monitor batch", Road::kMonitorBatch, true},
      {"a monitor batch without a length", Road::kMonitorBatch, false},
  };
  const std::string tooLarge = "response body larger than " + std::to_string(kDefaultHttpMaxBodyBytes) + " bytes";
  core_->setIsGetConfig(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedHttpResponse oversized;
    oversized.zeroBodyBytes = kDefaultHttpMaxBodyBytes + 1;
    if (c.declaredLength) {
      oversized.headers = {{"Content-Length", std::to_string(*oversized.zeroBodyBytes)}};
    }
    auto started = LocalHttpServer::start({oversized});
    ASSERT_TRUE(started.ok()) << started.result().message();
    const std::unique_ptr<LocalHttpServer> server = std::move(*started);
    changeSettings([&](PLXMonitorSettings& settings) { settings.gatewayBaseUrl = server->url(""); });
    if (c.road == Road::kConfiguration) {
      std::promise<std::optional<std::string>> answered;
      PLXGorRequest::requestConfigWithComplete([&](bool, const std::optional<std::string>& message,
                                                   const std::optional<Json::Value>&) { answered.set_value(message); });
      auto future = answered.get_future();
      ASSERT_EQ(std::future_status::ready, future.wait_for(kTestDeadline));
      EXPECT_EQ(tooLarge, future.get());
    } else {
      fileCallStart(c.what);
      PLXMonitor::uploadByManual();
      env_.runUntilIdle();
      const std::vector<NMOMonitorRecord> stored = storedMonitors();
      ASSERT_FALSE(stored.empty());
      EXPECT_EQ(1, stored.back().uploadFlag);
      EXPECT_EQ(1, stored.back().uploadCount);
    }
    EXPECT_EQ(1u, server->requests().size());
  }
}

TEST_F(PLXMonitorUploaderTest, OnlyNonEmptyArraysAreSent) {
  Json::Value object(Json::objectValue);
  object["n"] = 1;
  EXPECT_FALSE(uploader_.uploadMonitors(Json::Value(Json::arrayValue)));
  EXPECT_FALSE(uploader_.uploadLogs(object));
  EXPECT_FALSE(uploader_.uploadLogs(Json::Value()));
  EXPECT_TRUE(gateway_->requests().empty());

  Json::Value batch(Json::arrayValue);
  batch.append(object);
  EXPECT_TRUE(uploader_.uploadLogs(batch));
  EXPECT_EQ(std::vector<Json::Value>{object}, gateway_->logRecords());
}

TEST_F(PLXMonitorUploaderTest, OrdersNeedAModuleObject) {
  for (const char* data : {R"({"module": "x"})", R"({"limited_info": {"is_limited": true}})", R"([1])"}) {
    PLXMonitorUploader::applyOrders(parsedJson(data));
  }
  EXPECT_FALSE(UserDefaults::standard().objectForKey("NMO_Zelk_NMO_IsLimited"));
}

// An HTTP client that never answers until told to, as a transport stuck for good would.
class StuckClient final : public HttpClient {
 public:
  std::shared_ptr<HttpTransfer> send(HttpRequest, HttpCompletion completion) override {
    std::lock_guard<std::mutex> lock(mu_);
    held_.push_back(std::move(completion));
    return nullptr;
  }
  void answerLate() {
    std::vector<HttpCompletion> held;
    {
      std::lock_guard<std::mutex> lock(mu_);
      held.swap(held_);
    }
    HttpResponse response;
    response.body = R"({"brontal_fenrik_sdk_log_upload_response": {"result": {"code": "OK"}}})";
    for (HttpCompletion& completion : held) {
      completion(response);
    }
  }

 private:
  std::mutex mu_;
  std::vector<HttpCompletion> held_;
};

TEST_F(PLXMonitorUploaderTest, UploadGivesUpWhenNoAnswerComes) {
  auto stuck = std::make_shared<StuckClient>();
  PLXGorRequest::setURLSession(stuck);
  changeSettings([](PLXMonitorSettings& settings) { settings.gatewayTimeout = 200ms; });
  Json::Value batch(Json::arrayValue);
  batch.append(numberedObject(1));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(uploader_.uploadMonitors(batch));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 300ms);
  EXPECT_LT(waited, 5s);
  stuck->answerLate();  // an answer after the upload gave up touches nothing that is gone
}

}  // namespace
}  // namespace doridoraz
