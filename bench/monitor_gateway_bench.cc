// Monitoring figures, printed as a small report, each beside its anchor in the same run:
// - monitor records per second through PLXMonitor: the reporter's own cost (the call returns once the record is
//   queued) and the end-to-end rate until the rows are stored, beside raw sqlite3 writing the same rows (the content
//   the cache stored, one statement prepared once, transactions as large as the cache's largest burst, and the
//   cache's write-ahead log);
// - one batch of 20 monitor records uploaded to the local gateway through the uploader (JSON, signed form, libcurl,
//   the gateway's answer), beside a bare libcurl POST of the same form bytes to the same gateway.
// Each figure is the median of 5 rounds. Records are built with the system's network check and no probe host (the
// interfaces are read for every record) and without a security part.
// Usage: monitor_gateway_bench [records per round, default 2000] [uploads per round, default 50]
#include <curl/curl.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "bench/raw_monitor_table.h"
#include "monitor/NMOCacheManager.h"
#include "monitor/NMOUtil.h"
#include "monitor/PLXGorRequest.h"
#include "monitor/PLXMonitor.h"
#include "monitor/PLXMonitorSettings.h"
#include "monitor/PLXMonitorUploader.h"
#include "monitor/PLXUploadInfoBuilder.h"
#include "platform/data_root.h"
#include "platform/json_text.h"
#include "testing/local_gateway.h"

namespace {

using namespace doridoraz;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 5;
constexpr int kBatch = 20;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A fresh folder for the run's files, removed at exit.
class BenchFolder {
 public:
  BenchFolder() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/monitor_gateway_bench_XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    path_ = pattern;
  }
  ~BenchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A call step of the usual shape.
bool reportCallStep(int n) {
  auto userInfo = PLXMonitorUserInfo::buildWithSessionId("6F9619FF-8B86-D011-B42D-00C04FC964FF");
  userInfo->setChannelId("channel-0123456789");
  userInfo->setRemoteRtcId("bob-0123456789");
  userInfo->setIsReceived(false);
  userInfo->setCurrentState("ALERTING");
  userInfo->setLastState("NEW");
  userInfo->setTimestamp(int64_t{1700000000000} + n);
  return PLXMonitor::monitorWithType_callType_userInfo_securityInfo_apiLevel(18, 2, userInfo.get(), nullptr, 1);
}

void waitForTheCacheQueue() {
  std::promise<void> drained;
  NMOCacheManager::shareInstance()->queue().async([&] { drained.set_value(); });
  drained.get_future().wait();
}

struct RecordRates {
  double reporterPerSecond;
  double endToEndPerSecond;
};

RecordRates measureRecords(int records) {
  std::vector<double> reporter;
  std::vector<double> endToEnd;
  for (int round = 0; round < kRounds; ++round) {
    const auto start = Clock::now();
    for (int i = 0; i < records; ++i) {
      if (!reportCallStep(i)) {
        std::fprintf(stderr, "the record was refused\n");
        std::exit(1);
      }
    }
    const auto queued = Clock::now();
    waitForTheCacheQueue();
    const auto stored = Clock::now();
    reporter.push_back(records / seconds(queued - start));
    endToEnd.push_back(records / seconds(stored - start));
  }
  return {median(reporter), median(endToEnd)};
}

// The content of a record the cache stored: the raw side writes the same rows.
std::string storedContent() {
  const auto stored = NMOCacheManager::shareInstance()->getMonitorRecordsWithStartId_count(0, 1);
  if (stored.empty()) {
    std::fprintf(stderr, "the cache stored no record\n");
    std::exit(1);
  }
  return stored.front().content;
}

// Rows per second, written in transactions as large as the cache's largest burst: the floor of what the cache does.
double measureRawSqlite(const std::string& folder, int records, const std::string& content) {
  RawMonitorTable table(folder + "/raw.sqlite");
  if (!table.ok()) {
    std::fprintf(stderr, "cannot open the raw database: %s\n", table.error());
    std::exit(1);
  }
  const std::vector<std::string> burst(NMOCacheManager::kMaxBurstRecords, content);
  std::vector<double> rates;
  for (int round = 0; round < kRounds; ++round) {
    const auto start = Clock::now();
    for (int written = 0; written < records; written += static_cast<int>(burst.size())) {
      if (!table.insertBurst(burst)) {
        std::fprintf(stderr, "raw insert failed: %s\n", table.error());
        std::exit(1);
      }
    }
    rates.push_back(records / seconds(Clock::now() - start));
  }
  return median(rates);
}

Json::Value batchOfTwenty() {
  Json::Value batch(Json::arrayValue);
  for (int i = 0; i < kBatch; ++i) {
    auto userInfo = PLXMonitorUserInfo::buildWithSessionId("session-" + std::to_string(i));
    userInfo->setChannelId("channel-0123456789");
    batch.append(PLXUploadInfoBuilder::buildMonitorWithAction_uploadInfo_securityInfo_apiLevel(
        "sdk.voip2voip.ringing", userInfo.get(), nullptr, 1));
  }
  return batch;
}

double measureUploader(const PLXMonitorUploader& uploader, const Json::Value& batch, int uploads) {
  std::vector<double> times;
  for (int round = 0; round < kRounds; ++round) {
    const auto start = Clock::now();
    for (int i = 0; i < uploads; ++i) {
      if (!uploader.uploadMonitors(batch)) {
        std::fprintf(stderr, "the gateway refused the batch\n");
        std::exit(1);
      }
    }
    times.push_back(seconds(Clock::now() - start) / uploads);
  }
  return median(times);
}

size_t discardBody(char*, size_t size, size_t count, void*) { return size * count; }

double measureBareCurl(const std::string& url, const std::string& body, int uploads) {
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, ("Content-Length: " + std::to_string(body.size())).c_str());
  headers = curl_slist_append(headers, "Expect:");
  headers = curl_slist_append(headers, "Content-Type:");
  std::vector<double> times;
  for (int round = 0; round < kRounds; ++round) {
    const auto start = Clock::now();
    for (int i = 0; i < uploads; ++i) {
      // A fresh handle per POST, as the library's client makes one per exchange.
      CURL* easy = curl_easy_init();
      curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
      curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
      curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
      curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &discardBody);
      if (curl_easy_perform(easy) != CURLE_OK) {
        std::fprintf(stderr, "the bare POST failed\n");
        std::exit(1);
      }
      curl_easy_cleanup(easy);
    }
    times.push_back(seconds(Clock::now() - start) / uploads);
  }
  curl_slist_free_all(headers);
  return median(times);
}

}  // namespace

int main(int argc, char** argv) {
  const int records = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
  const int uploads = argc > 2 ? std::max(1, std::atoi(argv[2])) : 50;
  BenchFolder folder;
  setDataRoot(folder.path());
  curl_global_init(CURL_GLOBAL_DEFAULT);

  auto gateway = LocalGateway::start();
  if (!gateway.ok()) {
    std::fprintf(stderr, "cannot start the local gateway: %s\n", gateway.result().message().c_str());
    return 1;
  }
  PLXMonitorSettings settings;
  settings.gatewayBaseUrl = (*gateway)->baseUrl();
  settings.gatewayAppKey = (*gateway)->options().appKey;
  settings.gatewayAppSecret = (*gateway)->options().appSecret;
  settings.recordsAesKey = (*gateway)->options().aesKey;
  settings.recordsAesIv = (*gateway)->options().aesIv;
  PLXMonitorSettings::set(settings);

  const RecordRates rates = measureRecords(records);
  const double raw = measureRawSqlite(folder.path(), records, storedContent());
  std::printf("monitor records per second: reporter %.0f, end to end %.0f; raw sqlite3 inserts %.0f\n",
              rates.reporterPerSecond, rates.endToEndPerSecond, raw);
  std::printf("  end to end / raw sqlite3 = %.2f of the rate (reporter alone: %.2f); %.2f x the time per record\n",
              rates.endToEndPerSecond / raw, rates.reporterPerSecond / raw, raw / rates.endToEndPerSecond);

  PLXMonitorUploader uploader;
  const Json::Value batch = batchOfTwenty();
  const double viaUploader = measureUploader(uploader, batch, uploads);
  const std::string json = prettyJsonText([&] {
                             Json::Value body(Json::objectValue);
                             body["uploadMonitorDTOList"] = batch;
                             return body;
                           }())
                               .value_or("");
  const PLXGorParams params = PLXGorRequest::paramsForGorRequest_bizParams(
      PLXGorRequest::kLogUploadMethod, {{"upload_log_info", json}, {"business_type", "voip"}});
  const std::string body = PLXGorRequest::formBody(
      params, PLXGorRequest::getGorRequestSignWithParam_appSecret(params, settings.gatewayAppSecret));
  const double bare = measureBareCurl(settings.gatewayBaseUrl + PLXGorRequest::kEndpointPath, body, uploads);
  std::printf("upload of %d records (%zu form bytes): uploader %.3f ms, bare libcurl POST %.3f ms\n", kBatch,
              body.size(), viaUploader * 1000.0, bare * 1000.0);
  std::printf("  uploader / bare POST = %.2f of the time\n", viaUploader / bare);
  curl_global_cleanup();
  return 0;
}
