// Monitor records stored per second: through the asynchronous front NMOMonitor (each batch of 100 timed until the
// cache queue has stored it) beside raw sqlite3 writing the same 100 rows in one transaction, and through the
// cache's synchronous form (one transaction per record) beside raw sqlite3 inserts of the same rows one by one. The
// raw side prepares its statement once and keeps the file as the cache does (a write-ahead log synced only when it
// is copied into the file). All write a real file with the same table. Prints the ratios of the times per record and of
// the records stored per second.
#include <benchmark/benchmark.h>
#include <json/value.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bench/raw_monitor_table.h"
#include "monitor/NMOCacheManager.h"
#include "monitor/NMOMonitor.h"
#include "monitor/NMOUtil.h"
#include "platform/data_root.h"

namespace {

using doridoraz::NMOCacheManager;
using doridoraz::NMOMonitorRecord;

constexpr int kBatch = 100;

// A fresh folder for the run's databases, removed at exit.
const std::string& benchFolder() {
  struct Folder {
    Folder() {
      std::string pattern = std::filesystem::temp_directory_path().string() + "/monitor_cache_bench_XXXXXX";
      if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
      }
      path = pattern;
      doridoraz::setDataRoot(path);
    }
    ~Folder() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
    std::string path;
  };
  static Folder folder;
  return folder.path;
}

// A monitor event of the usual shape and size (about 700 bytes as JSON).
const Json::Value& event() {
  static const Json::Value value = [] {
    Json::Value object(Json::objectValue);
    object["osType"] = "iOS";
    object["action"] = "sdk.voip2voip.active";
    object["apiLevel"] = 1;
    object["s"] = "";
    Json::Value& content = object["c"];
    content["createTime"] = Json::Int64{1700000000000};
    for (const char* key : {"appVersion", "bundleId", "osVersion", "deviceBrand", "deviceName", "networkType",
                            "sdkVersion", "uniqueId", "traceId", "monitorVersion", "rtcSdkVersion", "mqttVersion"}) {
      content[key] = std::string(key) + "-value-0123456789";
    }
    Json::Value& user = object["u"];
    for (const char* key : {"rtcId", "callee", "channelId", "sid", "callType", "errorCode", "errorMessage"}) {
      user[key] = std::string(key) + "-ABCDEF0123456789";
    }
    user["partnerId"] = Json::Int64{100042};
    return object;
  }();
  return value;
}

const std::string& eventText() {
  static const std::string text = doridoraz::NMOUtil::recordContent(event()).value();
  return text;
}

void reportRecords(benchmark::State& state, int64_t perIteration) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * perIteration);
}

void BM_NMOMonitorAsync(benchmark::State& state) {
  benchFolder();
  auto cache = NMOCacheManager::shareInstance();
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      if (!doridoraz::NMOMonitor::monitorDictionary(event())) {
        state.SkipWithError("monitorDictionary refused the event");
        return;
      }
    }
    // The batch counts once the cache queue has stored it.
    std::promise<void> drained;
    cache->queue().async([&] { drained.set_value(); });
    drained.get_future().wait();
  }
  reportRecords(state, kBatch);
}

void BM_CacheMonitorSync(benchmark::State& state) {
  auto cache = NMOCacheManager::create(benchFolder(), "Sync");
  NMOMonitorRecord record;
  record.content = eventText();
  for (auto _ : state) {
    if (!cache->cacheMonitor(record)) {
      state.SkipWithError("cacheMonitor failed");
      return;
    }
  }
  reportRecords(state, 1);
  // The size checks that the stores queued end before the run's folder can be removed (untimed).
  std::promise<void> drained;
  cache->queue().async([&] { drained.set_value(); });
  drained.get_future().wait();
}

void BM_RawSqliteBurst(benchmark::State& state) {
  doridoraz::RawMonitorTable table(benchFolder() + "/raw-burst.sqlite");
  if (!table.ok()) {
    state.SkipWithError("cannot open the raw database");
    return;
  }
  const std::vector<std::string> burst(kBatch, eventText());
  for (auto _ : state) {
    if (!table.insertBurst(burst)) {
      state.SkipWithError(table.error());
    }
  }
  reportRecords(state, kBatch);
}

void BM_RawSqliteInsert(benchmark::State& state) {
  doridoraz::RawMonitorTable table(benchFolder() + "/raw.sqlite");
  if (!table.ok()) {
    state.SkipWithError("cannot open the raw database");
    return;
  }
  const std::string& content = eventText();
  for (auto _ : state) {
    if (!table.insert(content)) {
      state.SkipWithError(table.error());
    }
  }
  reportRecords(state, 1);
}

BENCHMARK(BM_NMOMonitorAsync)->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(3.0);
BENCHMARK(BM_RawSqliteBurst)->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(3.0);
BENCHMARK(BM_CacheMonitorSync)->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(3.0);
BENCHMARK(BM_RawSqliteInsert)->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(3.0);

// Keeps each benchmark's time per iteration (the median when repeated), to print the ratios after the table.
class RatioReporter final : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      const std::string name = run.run_name.function_name;
      if (run.run_type == Run::RT_Iteration ? !medians_.count(name) : run.aggregate_name == "median") {
        seconds[name] = run.GetAdjustedRealTime() * benchmark::GetTimeUnitMultiplier(run.time_unit);
      }
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        medians_.insert(std::move(name));
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;

 private:
  std::set<std::string> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& seconds = reporter.seconds;
  // Each as the time per record and as the records stored per second, the raw anchor's being 1.
  const auto printRatio = [&](const char* what, const char* front, const char* raw) {
    if (seconds.count(front) && seconds.count(raw)) {
      std::printf("%s: %.2f x the time per record, %.2f x the records per second\n", what,
                  seconds[front] / seconds[raw], seconds[raw] / seconds[front]);
    }
  };
  printRatio(("asynchronous front / raw sqlite3, bursts of " + std::to_string(kBatch)).c_str(), "BM_NMOMonitorAsync",
             "BM_RawSqliteBurst");
  printRatio("synchronous form / raw sqlite3, one record each", "BM_CacheMonitorSync", "BM_RawSqliteInsert");
  benchmark::Shutdown();
  return 0;
}
