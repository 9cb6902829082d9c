/*
 * Checks applyConfigAnswer against a recording service monitor and log store, under mock time and
 * a scoped data root. The parameterised suite first sets every monitoring switch and the fetched
 * flag opposite to what each case expects. It then applies the answer, runs queued work to idle,
 * and checks the switches, the flag and whether exactly one record of type 8 holds the answer. A
 * second test feeds data at and just past the depth and size bounds. It checks what the record
 * keeps and which warning is logged.
 */
#include "service/config_answer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>

#include "monitor/NMOConfig.h"
#include "platform/data_root.h"
#include "signaling/RTCTool.h"
#include "testing/json_literal.h"
#include "testing/mock_time.h"
#include "testing/recording_log_store.h"
#include "testing/recording_service_monitor.h"
#include "testing/scoped_data_root.h"

namespace doridoraz {
namespace {

// One answer and what it must leave behind. The storing value is expected of all four logger and
// monitor switches alike.
struct ConfigCase {
  const char* name;
  bool success;
  std::optional<std::string> data;  // JSON text of the answer's data; none for no data
  bool storing;                     // the four switches of monitoring
  bool fetched;
  bool recorded;
};

// Names each case by its name in gtest output rather than by its bytes.
void PrintTo(const ConfigCase& c, std::ostream* out) { *out << c.name; }

class ConfigAnswerRecordTest : public ::testing::Test {
 protected:
  MockTimeEnvironment env_;
  ScopedDataRoot dir_;
  // The tests read filed records and logged lines back from these recorders.
  std::shared_ptr<RecordingServiceMonitor> monitor_ = RecordingServiceMonitor::install();
  std::shared_ptr<RecordingLogStore> logs_ = RecordingLogStore::install();
};

class ConfigAnswerTest : public ConfigAnswerRecordTest, public ::testing::WithParamInterface<ConfigCase> {};

TEST_P(ConfigAnswerTest, AppliesTheAnswerToMonitoring) {
  const ConfigCase& c = GetParam();
  NMOConfig& config = NMOConfig::sharedInstance();
  // The opposite of what the case expects, so that every switch must be set.
  config.setLoggerIsSaveInDB(!c.storing);
  config.setLoggerIsUpload(!c.storing);
  config.setMonitorIsSaveInDB(!c.storing);
  config.setMonitorIsUpload(!c.storing);
  // The fetched flag also starts opposite, so each case proves that it was written.
  RTCTool::shareInstance().setIsGetConfig(!c.fetched);

  const std::optional<Json::Value> data = c.data ? std::optional<Json::Value>(parseJsonLiteral(*c.data)) : std::nullopt;
  applyConfigAnswer(c.success, std::string("a message"), data, "alice");
  // Queued work is run to idle before anything is read back.
  env_.runUntilIdle();

  EXPECT_EQ(c.storing, config.loggerIsSaveInDB());
  EXPECT_EQ(c.storing, config.loggerIsUpload());
  EXPECT_EQ(c.storing, config.monitorIsSaveInDB());
  EXPECT_EQ(c.storing, config.monitorIsUpload());
  EXPECT_EQ(c.fetched, RTCTool::shareInstance().isGetConfig());
  const auto records = monitor_->recordsOfType(8);
  ASSERT_EQ(c.recorded ? 1u : 0u, records.size());
  if (c.recorded) {
    const Json::Value& part = records[0].userInfo;
    EXPECT_EQ(c.success, part["resultCode"].asBool());
    EXPECT_EQ("a message", part["resultMsg"].asString());
    EXPECT_EQ("alice", part["rtcId"].asString());
    // Without data, the record holds an empty object.
    EXPECT_EQ(data.value_or(Json::Value(Json::objectValue)), part["data"]);
  }
}

// In demoted_as_a_number, "limit" is 5, not an object, so the configuration counts as fetched yet
// nothing is filed. In model_not_text, a model given as an object instead of text is ignored
// entirely.
INSTANTIATE_TEST_SUITE_P(
    Answers, ConfigAnswerTest,
    ::testing::Values(
        ConfigCase{"no_model", true, R"({})", true, false, true},
        ConfigCase{"no_data", false, std::nullopt, true, false, true},
        ConfigCase{"model_not_json", true, R"({"model": "not json"})", true, false, true},
        ConfigCase{"model_not_text", true, R"({"model": {"is_zelk_demoted": true}})", true, false, true},
        ConfigCase{"demoted_even_when_failed", false, R"({"model": "{\"is_zelk_demoted\": true}"})", false, false,
                   true},
        ConfigCase{"demoted_as_a_number", true, R"({"model": "{\"is_zelk_demoted\": 1, \"limit\": 5}"})", false, true,
                   false},
        ConfigCase{"demoted_as_text_counts_as_no", true, R"({"model": "{\"is_zelk_demoted\": \"yes\"}"})", true, true,
                   false},
        ConfigCase{"limit_without_zelk", true, R"({"model": "{\"limit\": {}}"})", true, true, false},
        ConfigCase{"limit_with_zelk", true,
                   R"({"model": "{\"limit\": {\"zelk\": {\"upload_log\": {\"date\": \"2024-01-01\"}}}}"})", true, true,
                   true}),
    [](const ::testing::TestParamInfo<ConfigCase>& row) { return std::string(row.param.name); });

// Data whose objects and arrays nest levels deep: a list in the data's own object, lists within it.
Json::Value nestedData(size_t levels) {
  // The outer object plus levels-1 brackets give levels. For example, 3 gives
  // {"model":"{}","list":[[0]]}. The model string is a scalar and adds no level.
  return parseJsonLiteral(R"({"model": "{}", "list": )" + std::string(levels - 1, '[') + "0" +
                          std::string(levels - 1, ']') + "}");
}

// Data of bytes as compact text.
Json::Value dataOfBytes(size_t bytes) {
  Json::Value data(Json::objectValue);
  // The 13 bytes of {"filler":""} are subtracted, so the compact text is exactly bytes long. For
  // example, 65536 bytes gives 65523 'c' characters.
  data["filler"] = std::string(bytes - std::string(R"({"filler":""})").size(), 'c');
  return data;
}

// The record keeps the answer's data only within its bounds: records are uploaded as indented text, whose size grows
// with the data's depth times its size.
TEST_F(ConfigAnswerRecordTest, TheRecordKeepsTheAnswersDataOnlyWithinItsBounds) {
  struct Case {
    std::string name;
    Json::Value data;
    bool kept;
    const char* logged;
  };
  // Each bound is tried at the limit, where the data is kept, and one past it, where it is not.
  // Both depth cases expect the same warning text.
  const Case kCases[] = {
      {"16 levels", nestedData(kMaxConfigRecordDataLevels), true, nullptr},
      {"17 levels", nestedData(kMaxConfigRecordDataLevels + 1), false, "nests deeper than 16 levels"},
      {"600 levels", nestedData(600), false, "nests deeper than 16 levels"},
      {"64 KiB", dataOfBytes(kMaxConfigRecordDataBytes), true, nullptr},
      {"64 KiB and 1 byte", dataOfBytes(kMaxConfigRecordDataBytes + 1), false, "of 65537 bytes is longer than 65536"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Records and lines left by earlier cases are counted first, so each case checks only what it
    // added.
    const size_t records = monitor_->recordsOfType(8).size();
    const size_t logged = logs_->lines().size();
    // A failed answer always files the record, so every case adds exactly one.
    applyConfigAnswer(false, std::string("a message"), c.data, "alice");
    env_.runUntilIdle();
    const auto filed = monitor_->recordsOfType(8);
    ASSERT_EQ(records + 1, filed.size());
    EXPECT_EQ(c.kept ? c.data : Json::Value(Json::objectValue), filed.back().userInfo["data"]);
    EXPECT_EQ("a message", filed.back().userInfo["resultMsg"].asString());
    const auto lines = logs_->lines();
    const auto isBoundLine = [](const RecordingLogStore::Line& line) {
      return line.text.find("The configuration answer's data ") != std::string::npos;
    };
    // Each refused case logs exactly one bound warning, and each kept case logs none.
    ASSERT_EQ(c.logged != nullptr ? 1 : 0, std::count_if(lines.begin() + logged, lines.end(), isBoundLine));
    if (c.logged != nullptr) {
      EXPECT_NE(std::string::npos, std::find_if(lines.begin() + logged, lines.end(), isBoundLine)->text.find(c.logged));
    }
  }
}

}  // namespace
}  // namespace doridoraz
