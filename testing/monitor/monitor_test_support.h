#pragma once

// Test support of the monitoring tests: a fresh temporary folder, a recording upload delegate, a fixture for tests of
// the library's default stores, one that also installs settable stand-ins of the service core, the device facts and
// the network, and the values and small JSON helpers those tests use.

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "monitor/MonitorDeviceFacts.h"
#include "monitor/MonitorServiceCore.h"
#include "monitor/NMOConfig.h"
#include "monitor/NMOProtocol.h"
#include "monitor/PLXGorRequest.h"
#include "monitor/PLXMonitorSettings.h"
#include "monitor/PLXMonitorUploader.h"
#include "platform/data_root.h"
#include "platform/network_status.h"
#include "testing/fake_network.h"
#include "testing/local_gateway.h"
#include "testing/mock_time.h"
#include "testing/scoped_data_root.h"
#include "testing/settable_monitor_services.h"

namespace doridoraz {

// A fresh folder, removed with everything in it at the end; it is also made the data root, so the library's
// default stores (Documents, user defaults) land inside it, and the library's use of it ends first (ScopedDataRoot).
class TempFolder {
 public:
  TempFolder() = default;
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return dir_.path(); }
  // A new subfolder.
  std::string subfolder(const std::string& name) const {
    std::filesystem::create_directories(dir_.file(name));
    return dir_.file(name);
  }

 private:
  ScopedDataRoot dir_;
};

// An upload delegate that records each batch and answers from a script: the scripted answers in order, then
// fallback. duringMonitorCall runs inside each monitor call (after it was recorded). Any thread.
class RecordingDelegate {
 public:
  RecordingDelegate() {
    protocol_->uploadMonitors = [this](const Json::Value& batch) {
      return answer(batch, monitorBatches_, monitorAnswers_, duringMonitorCall) ? NMOUploadOutcome::kDelivered
                                                                                : NMOUploadOutcome::kFailed;
    };
    protocol_->uploadLogs = [this](const Json::Value& batch) {
      return answer(batch, logBatches_, logAnswers_, nullptr) ? NMOUploadOutcome::kDelivered
                                                              : NMOUploadOutcome::kFailed;
    };
  }
  RecordingDelegate(const RecordingDelegate&) = delete;
  RecordingDelegate& operator=(const RecordingDelegate&) = delete;

  const std::shared_ptr<NMOProtocol>& protocol() const { return protocol_; }

  void scriptMonitorAnswers(std::deque<bool> answers) {
    std::lock_guard<std::mutex> lock(mu_);
    monitorAnswers_ = std::move(answers);
  }
  void scriptLogAnswers(std::deque<bool> answers) {
    std::lock_guard<std::mutex> lock(mu_);
    logAnswers_ = std::move(answers);
  }
  void setFallback(bool answer) {
    std::lock_guard<std::mutex> lock(mu_);
    fallback_ = answer;
  }
  std::vector<Json::Value> monitorBatches() const {
    std::lock_guard<std::mutex> lock(mu_);
    return monitorBatches_;
  }
  std::vector<Json::Value> logBatches() const {
    std::lock_guard<std::mutex> lock(mu_);
    return logBatches_;
  }

  std::function<void(const Json::Value& batch)> duringMonitorCall;

 private:
  bool answer(const Json::Value& batch, std::vector<Json::Value>& batches, std::deque<bool>& answers,
              const std::function<void(const Json::Value&)>& during) {
    bool result;
    {
      std::lock_guard<std::mutex> lock(mu_);
      batches.push_back(batch);
      result = fallback_;
      if (!answers.empty()) {
        result = answers.front();
        answers.pop_front();
      }
    }
    if (during) {
      during(batch);
    }
    return result;
  }

  const std::shared_ptr<NMOProtocol> protocol_ = std::make_shared<NMOProtocol>();
  mutable std::mutex mu_;
  // Guarded by mu_.
  std::vector<Json::Value> monitorBatches_;
  std::vector<Json::Value> logBatches_;
  std::deque<bool> monitorAnswers_;
  std::deque<bool> logAnswers_;
  bool fallback_ = true;
};

// A test of the library's default cache and upload manager: mock time, a fresh data root, and a recording delegate
// installed as the upload delegate.
class DefaultStoresTest : public ::testing::Test {
 protected:
  void SetUp() override { NMOConfig::sharedInstance().setUploadDelegate(delegate_.protocol()); }

  MockTimeEnvironment env_;
  TempFolder folder_;
  RecordingDelegate delegate_;
};

// The records' cipher of the tests; the local gateway decrypts with the same.
inline constexpr char kTestAesKey[] = "a1b2c3d4e5f60718";
inline constexpr char kTestAesIv[] = "0102030405060708";

// A test of monitoring on the default stores with settable stand-ins of what it reads elsewhere: the service core,
// the device facts and the network, and settings with the test cipher, in China Standard Time. Puts the library's
// own stand-ins back at the end.
class MonitorServicesTest : public DefaultStoresTest {
 protected:
  void SetUp() override {
    DefaultStoresTest::SetUp();
    ::setenv("TZ", "Asia/Shanghai", 1);
    ::tzset();
    installMonitorServiceCore(core_);
    installMonitorDeviceFacts(facts_);
    installNetworkStatus(network_);
    PLXMonitorSettings settings;
    settings.recordsAesKey = kTestAesKey;
    settings.recordsAesIv = kTestAesIv;
    settings.networkProbeHost = "probe.example";
    PLXMonitorSettings::set(settings);
  }
  void TearDown() override {
    PLXGorRequest::setURLSession(nullptr);
    PLXMonitorSettings::set({});
    installNetworkStatus(nullptr);
    installMonitorDeviceFacts(nullptr);
    installMonitorServiceCore(nullptr);
  }
  // Changes one setting.
  template <typename F>
  void changeSettings(F&& change) {
    PLXMonitorSettings settings = PLXMonitorSettings::current();
    change(settings);
    PLXMonitorSettings::set(std::move(settings));
  }

  const std::shared_ptr<SettableServiceCore> core_ = std::make_shared<SettableServiceCore>();
  const std::shared_ptr<SettableDeviceFacts> facts_ = std::make_shared<SettableDeviceFacts>();
  const std::shared_ptr<FakeNetworkStatus> network_ = std::make_shared<FakeNetworkStatus>();
};

// Monitoring services whose records go through the real upload delegate to a local gateway.
class MonitorUploadsTest : public MonitorServicesTest {
 protected:
  void SetUp() override {
    MonitorServicesTest::SetUp();
    auto started = LocalGateway::start({"20240611", "5f1d0c3b9a8e7d6c5b4a39281706f5e4", kTestAesKey, kTestAesIv});
    ASSERT_TRUE(started.ok()) << started.result().message();
    gateway_ = std::move(*started);
    changeSettings([&](PLXMonitorSettings& settings) {
      settings.gatewayBaseUrl = gateway_->baseUrl();
      settings.gatewayAppKey = gateway_->options().appKey;
      settings.gatewayAppSecret = gateway_->options().appSecret;
    });
    NMOConfig::sharedInstance().setUploadDelegate(uploader_.protocol());
  }

  std::unique_ptr<LocalGateway> gateway_;
  PLXMonitorUploader uploader_;
};

// While it lives, the file at path is a link to a file of which every read fails with EIO, as a read from a failing
// disk does (this process's memory at address 0, never mapped, through /proc/self/mem); the file is put back when it
// goes.
class FileFailingReads {
 public:
  explicit FileFailingReads(std::string path) : path_(std::move(path)) {
    EXPECT_EQ(0, ::rename(path_.c_str(), aside().c_str())) << path_;
    EXPECT_EQ(0, ::symlink("/proc/self/mem", path_.c_str())) << path_;
  }
  ~FileFailingReads() {
    EXPECT_EQ(0, ::unlink(path_.c_str())) << path_;
    EXPECT_EQ(0, ::rename(aside().c_str(), path_.c_str())) << path_;
  }
  FileFailingReads(const FileFailingReads&) = delete;
  FileFailingReads& operator=(const FileFailingReads&) = delete;

 private:
  std::string aside() const { return path_ + ".aside"; }

  const std::string path_;
};

// The JSON value of text; a test failure and null when it is not JSON.
inline Json::Value parsedJson(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, nullptr)) << text;
  return value;
}

// The member names of an object.
inline std::set<std::string> keysOf(const Json::Value& object) {
  std::set<std::string> keys;
  for (const std::string& name : object.getMemberNames()) {
    keys.insert(name);
  }
  return keys;
}

// The object {"n": n}.
inline Json::Value numberedObject(int n) {
  Json::Value object(Json::objectValue);
  object["n"] = n;
  return object;
}

// A limit answer that switches limiting on: at most count requests in each window of hours.
inline Json::Value limitAnswer(int64_t hours, int64_t count) {
  Json::Value answer(Json::objectValue);
  answer["is_limited"] = true;
  answer["limit_time_hour"] = Json::Int64{hours};
  answer["limit_count"] = Json::Int64{count};
  return answer;
}

}  // namespace doridoraz
