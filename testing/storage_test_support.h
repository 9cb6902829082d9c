#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/async_task.h"
#include "platform/task_queue.h"
#include "storage/BLBClient.h"
#include "storage/BLBClientConfiguration.h"
#include "storage/BLBCredentialProvider.h"
#include "storage/BLBError.h"
#include "storage/BLBUtil.h"
#include "storage/blb_task_error.h"
#include "testing/local_storage_service.h"
#include "testing/storage/fake_host_probes.h"

namespace doridoraz {

// How long a test waits for an outcome that should come at once.
inline constexpr Duration kStorageTestDeadline = std::chrono::seconds(60);

// Test support: a storage client and a local storage service that plays the real one. The service's host name,
// "store.blb.localhost", lies on the client's service domain (".blb.localhost"), so requests address buckets by host
// name as they would on the real service. The service has the private bucket "bkt" and knows the client's keys.
// Host probes are fakes (no proxy) and HTTP DNS has no answer, so nothing of the machine's settings or network
// leaks in. One per test.
class LocalStorageTest : public ::testing::Test {
 protected:
  // Has no address for any host, so that no test asks the real HTTP DNS service.
  class NoHttpdnsAnswer final : public BLBHttpdnsLookup {
   public:
    std::optional<std::string> asynGetIpByHost(const std::string&) override { return std::nullopt; }
  };

  static constexpr const char* kAccessKeyId = "LocalAccessKeyId";
  static constexpr const char* kAccessKeySecret = "LocalAccessKeySecret";

  void SetUp() override {
    BLBUtil::setHostProbes(probes_);
    BLBUtil::setHttpdnsLookup(std::make_shared<NoHttpdnsAnswer>());
    savedSettings_ = BLBUtil::settings();
    BLBUtilSettings settings = savedSettings_;
    settings.publicDomainSuffix = serviceDomain();
    BLBUtil::setSettings(settings);
    auto started = LocalStorageService::start(serviceOptions());
    ASSERT_TRUE(started.ok()) << started.result().message();
    service_ = std::move(*started);
    configuration_ = std::make_shared<BLBClientConfiguration>();
    client_ = std::make_unique<BLBClient>(service_->endpoint(), provider(), configuration_);
  }

  void TearDown() override {
    client_.reset();
    service_.reset();
    BLBUtil::setSettings(savedSettings_);
    BLBUtil::setHttpdnsLookup(nullptr);
    BLBUtil::setHostProbes(nullptr);
  }

  // The service domain of the client; the service's host name must lie on it.
  virtual std::string serviceDomain() const { return ".blb.localhost"; }
  virtual LocalStorageServiceOptions serviceOptions() const {
    LocalStorageServiceOptions options;
    options.buckets = {"bkt"};
    return options;
  }

  static std::shared_ptr<BLBCredentialProvider> provider() {
    return std::make_shared<BLBPlainTextAKSKPairCredentialProvider>(kAccessKeyId, kAccessKeySecret);
  }

  // Waits for task; false (with a test failure) when it does not complete in time.
  template <typename T>
  static bool finishes(const AsyncTask<T>& task) {
    const bool done = task.waitUntilFinished(kStorageTestDeadline);
    EXPECT_TRUE(done) << "the task did not complete";
    return done;
  }

  // The storage error of a task that failed (a client error 5 without details for one that succeeded, with a test
  // failure).
  template <typename T>
  static Error errorOf(const AsyncTask<T>& task) {
    if (!finishes(task) || task.isSucceeded()) {
      ADD_FAILURE() << "the task did not fail";
      return Error{};
    }
    return blbErrorOfFailedTask(task);
  }

  // The text under the error's "ErrorMessage" (empty when there is none).
  static std::string messageOf(const Error& error) {
    return error.userInfo.isObject() && error.userInfo[kBLBErrorMessageKey].isString()
               ? error.userInfo[kBLBErrorMessageKey].asString()
               : "";
  }

  // Stores data under key in bucket "bkt" through the client; true when it worked.
  bool put(const std::string& key, std::string data) {
    BLBPutObjectRequest request;
    request.bucketName = "bkt";
    request.objectKey = key;
    request.uploadingData = std::make_shared<const std::string>(std::move(data));
    AsyncTask<std::shared_ptr<BLBPutObjectResult>> task = client_->putObject(request);
    return finishes(task) && task.isSucceeded();
  }

  std::shared_ptr<FakeHostProbes> probes_ = std::make_shared<FakeHostProbes>();
  BLBUtilSettings savedSettings_;
  std::unique_ptr<LocalStorageService> service_;
  std::shared_ptr<BLBClientConfiguration> configuration_;
  std::unique_ptr<BLBClient> client_;
};

// Test support: a queue whose delayed tasks wait until the test runs them, so that a test can act while a retry
// waits. Any thread.
class HeldTaskQueue final : public TaskQueue {
 public:
  void async(Task task) override { asyncAfter(Duration(0), std::move(task)); }
  void asyncAfter(Duration delay, Task task) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      held_.emplace_back(delay, std::move(task));
      delays_.push_back(delay);
    }
    added_.notify_all();
  }
  bool isCurrent() const override { return false; }
  const std::string& name() const override { return name_; }

  // Waits until a task is held; false when none comes in time.
  bool waitForTask() {
    std::unique_lock<std::mutex> lock(mu_);
    return added_.wait_for(lock, kStorageTestDeadline, [&] { return !held_.empty(); });
  }
  // Runs the first held task on the calling thread; false when there is none.
  bool runOne() {
    Task task;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (held_.empty()) {
        return false;
      }
      task = std::move(held_.front().second);
      held_.erase(held_.begin());
    }
    task();
    return true;
  }
  // The delays asked for so far, in order.
  std::vector<Duration> delays() const {
    std::lock_guard<std::mutex> lock(mu_);
    return delays_;
  }

 private:
  const std::string name_ = "held";
  mutable std::mutex mu_;
  std::condition_variable added_;
  // Guarded by mu_.
  std::vector<std::pair<Duration, Task>> held_;
  std::vector<Duration> delays_;
};

}  // namespace doridoraz
