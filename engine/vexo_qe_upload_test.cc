/*
 * Drives VexoQeUpload with platform hooks that capture each record into records_ under a lock and
 * answer the probes with fixed values. Fixed CPU and memory figures are used too, and the captured
 * records are compared key by key. MockTimeEnvironment fixes processClock, which the expected
 * currentTime values reflect. The tests cover the full "perf" record, keys left out, signed and
 * unsigned formatting, a missing signal hook, identity changes, and the "ts" record with and
 * without hosts.
 */
#include "engine/vexo_qe_upload.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <mutex>
#include <string>
#include <vector>

#include "engine/safe_json.h"
#include "engine/vexo_log.h"
#include "engine/vexo_platform.h"
#include "testing/mock_time.h"

namespace doridoraz {
namespace {

// Every statistics field set to a value of its own, so that a key reading the wrong field shows.
VexoQeParams distinctParams() {
  // Values run from 1 to 40, with iqp negative to exercise its signed path and distinct texts for
  // the address fields.
  VexoQeParams p;
  p.vcslr = 1, p.vcrlr = 2, p.caFps = 3, p.preFps = 4;
  p.vfri = 5, p.vfro = 6, p.vfrd = 7, p.vfrs = 8, p.vfrr = 9, p.width = 10, p.hight = 11;
  p.iqp = -12;
  p.vaem = 13, p.vdm = 14, p.vmdm = 15, p.veup = 16, p.vjbm = 17, p.vrtt = 18, p.vnr = 19, p.vns = 20;
  p.acslr = 21, p.acrlr = 22, p.artt = 23, p.acsbr = 24, p.acrbr = 25, p.albp = 26, p.alap = 27, p.alou = 28,
  p.amwt = 29;
  p.clca = "192.0.2.10";
  p.clcp = 30;
  p.clnt = "udp", p.cltt = "relay", p.crca = "198.51.100.20";
  p.crcp = 31, p.ccsb = 32, p.ccrb = 33;
  p.baeb = 34, p.barb = 35, p.basb = 36, p.brb = 37, p.bteb = 38, p.btb = 39;
  // face and mirror are on while backCamera is off, so fcam reads 1; enss is on, so sigs appears.
  p.face = true, p.backCamera = false, p.mirror = true, p.lamt = false, p.enss = true, p.pvms = 40;
  return p;
}

class VexoQeUploadTest : public testing::Test {
 protected:
  void SetUp() override {
    VexoSetConsoleLogSwitch(false);
    VexoPlatformHooks hooks;
    // Each record is copied whole, so later checks see it exactly as it was handed over.
    hooks.VexoSendQeData = [this](const VexoQeRecord& record) {
      std::lock_guard<std::mutex> lock(mu_);
      records_.push_back(record);
      return 0;
    };
    // -71 checks that a negative strength passes through as signed text.
    hooks.vexoGetSignalStrength = [] { return -71; };
    hooks.vexoGetNetworkTypeInt = [] { return 3; };
    hooks.getVexoCurrentBattery = [] { return 85; };
    hooks.getCameraAuthorization = [] { return true; };
    hooks.getMicrophoneAuthorization = [] { return false; };
    // The hooks are installed for each test and replaced by empty ones in TearDown.
    VexoPlatform::install(std::move(hooks));
  }
  void TearDown() override { VexoPlatform::install({}); }

  static VexoQeUpload::ProcessFigures fixedFigures() {
    return {[](float& cpu) {
              // 12.5 and 48.25 are exact in float, so their six-decimal text is predictable.
              cpu = 12.5f;
              return true;
            },
            [](float& memory) {
              memory = 48.25f;
              return true;
            }};
  }
  // Returns a copy, so the assertions do not hold mu_.
  std::vector<VexoQeRecord> records() {
    std::lock_guard<std::mutex> lock(mu_);
    return records_;
  }

  // Without a fast-forward, the expected records show the clock reading 1700000000000.
  MockTimeEnvironment env_;
  std::mutex mu_;
  std::vector<VexoQeRecord> records_;  // Guarded by mu_.
};

TEST_F(VexoQeUploadTest, PerfRecordHoldsEveryKeyOfTheMediaStatistics) {
  VexoQeUpload upload("unused", fixedFigures());
  upload.setConfig({"biz-1", "chan-1", "user-1"});
  upload.statisticsQeBuild(distinctParams());

  const VexoQeRecord expected = {
      {"vcslr", "1"},
      {"vcrlr", "2"},
      {"caFps", "3"},
      {"preFps", "4"},
      {"vfri", "5"},
      {"vfro", "6"},
      {"vfrd", "7"},
      {"vfrs", "8"},
      {"vfrr", "9"},
      {"width", "10"},
      {"hight", "11"},
      {"iqp", "-12"},
      {"vaem", "13"},
      {"vdm", "14"},
      {"vmdm", "15"},
      {"veup", "16"},
      {"vjbm", "17"},
      {"vrtt", "18"},
      {"vnr", "19"},
      {"vns", "20"},
      {"acslr", "21"},
      {"acrlr", "22"},
      {"artt", "23"},
      {"acsbr", "24"},
      {"acrbr", "25"},
      {"albp", "26"},
      {"alap", "27"},
      {"alou", "28"},
      {"amwt", "29"},
      {"clca", "192.0.2.10"},
      {"clcp", "30"},
      {"clnt", "udp"},
      {"cltt", "relay"},
      {"crca", "198.51.100.20"},
      {"crcp", "31"},
      {"ccsb", "32"},
      {"ccrb", "33"},
      {"crtt", "0"},
      {"baeb", "34"},
      {"barb", "35"},
      {"basb", "36"},
      {"brb", "37"},
      {"bteb", "38"},
      {"btb", "39"},
      {"channleId", "chan-1"},
      {"bizId", "biz-1"},
      {"user_id", "user-1"},
      {"pvms", "40"},
      {"currentTime", "1700000000000"},
      {"face", "1"},
      {"mirror", "1"},
      {"fcam", "1"},
      {"lamt", "0"},
      {"sigs", "-71"},
      {"nwtp", "3"},
      {"shenc", "2"},
      {"cpu", "12.500000"},
      {"mem", "48.250000"},
      {"bat", "85"},
      {"mtp", "perf"},
      {"cama", "1"},
      {"mica", "0"},
      {"sdkVersion", "2.0.4"},
  };
  ASSERT_EQ(1u, records().size());
  // 63 = 38 unsigned statistics + 6 other statistics keys + 19 keys added by statisticsQeBuild.
  EXPECT_EQ(63u, records()[0].size());
  EXPECT_EQ(expected, records()[0]);
}

TEST_F(VexoQeUploadTest, PerfRecordLeavesOutWhatItCannotOrNeedNotRead) {
  // Both figures fail, so cpu and mem must be left out.
  VexoQeUpload upload("", {[](float&) { return false; }, [](float&) { return false; }});
  VexoQeParams params = distinctParams();
  // enss off keeps sigs out even though the hook would answer.
  params.enss = false;
  upload.statisticsQeBuild(params);
  ASSERT_EQ(1u, records().size());
  const VexoQeRecord record = records().at(0);
  // 60 = 63 minus sigs, cpu and mem.
  EXPECT_EQ(60u, record.size());
  for (const char* absent : {"sigs", "cpu", "mem"}) {
    EXPECT_EQ(0u, record.count(absent)) << absent;
  }
}

TEST_F(VexoQeUploadTest, PerfRecordWritesFieldsUnsignedButIqpSigned) {
  VexoQeUpload upload("", fixedFigures());
  VexoQeParams params;
  // All ones in a uint32_t must print as 4294967295, not as -1.
  params.vfri = static_cast<uint32_t>(-1);
  params.btb = static_cast<uint32_t>(-1);
  params.iqp = -1;
  params.pvms = 65535;
  // With backCamera on, fcam becomes 0.
  params.backCamera = true;
  upload.statisticsQeBuild(params);
  ASSERT_EQ(1u, records().size());
  const VexoQeRecord record = records().at(0);
  EXPECT_EQ("4294967295", record.at("vfri"));
  EXPECT_EQ("4294967295", record.at("btb"));
  EXPECT_EQ("-1", record.at("iqp"));
  EXPECT_EQ("65535", record.at("pvms"));
  EXPECT_EQ("0", record.at("fcam"));
  // face defaults to false.
  EXPECT_EQ("0", record.at("face"));
}

TEST_F(VexoQeUploadTest, SignalStrengthIsZeroWhenThePlatformReportsNone) {
  // With the hook removed, sigs still appears, and the expected value is "0".
  VexoPlatform::update([](VexoPlatformHooks& hooks) { hooks.vexoGetSignalStrength = nullptr; });
  VexoQeUpload upload("", fixedFigures());
  upload.statisticsQeBuild(distinctParams());
  ASSERT_EQ(1u, records().size());
  EXPECT_EQ("0", records()[0].at("sigs"));
}

TEST_F(VexoQeUploadTest, RecordsCarryTheIdentityOfTheLatestJoinAndKeepIt) {
  VexoQeUpload upload("", fixedFigures());
  // This record is built before any setConfig, so its identity keys are empty.
  upload.statisticsQeBuild(distinctParams());
  upload.setConfig({"biz-1", "chan-1", "user-1"});
  // The second setConfig replaces the first one entirely.
  upload.setConfig({"biz-2", "chan-2", "user-2"});
  upload.statisticsQeBuild(distinctParams());
  VexoTestSpeedResults results;
  results.items.push_back({"192.0.2.7", "3578", "TURNSPEED", 0, 3, 5, 1, 0});
  upload.turnSpeedResultBuild(results);

  const auto all = records();
  ASSERT_EQ(3u, all.size());
  // Empty identity values are still written as keys, not left out.
  EXPECT_EQ("", all[0].at("channleId"));
  EXPECT_EQ("", all[0].at("bizId"));
  EXPECT_EQ("", all[0].at("user_id"));
  EXPECT_EQ("chan-2", all[1].at("channleId"));
  EXPECT_EQ("biz-2", all[1].at("bizId"));
  EXPECT_EQ("user-2", all[1].at("user_id"));
  EXPECT_EQ("chan-2", all[2].at("channelId"));
  // The "ts" record uses "channelId" and never "channleId".
  EXPECT_EQ(0u, all[2].count("channleId"));
}

TEST_F(VexoQeUploadTest, TsRecordHoldsTheFirstHostAsStyledJson) {
  VexoQeUpload upload("", fixedFigures());
  upload.setConfig({"biz-1", "chan-1", "user-1"});
  // 1234 ms on the mock clock show up in both time keys as 1700000001234.
  env_.fastForwardBy(Duration(1234));
  VexoTestSpeedResults results;
  results.reason = 1;
  results.items.push_back({"192.0.2.7", "3578", "TURNSPEED", 0, 3, 5, 1, 0});
  // The second host must not appear in the record.
  results.items.push_back({"192.0.2.8", "3578", "TURNSPEED", 0, -1, -1, -1, 100});
  upload.turnSpeedResultBuild(results);

  const VexoQeRecord expected = {
      {"turnSpeed",
       "{\n\t\"avgRtt\" : 3,\n\t\"ip\" : \"192.0.2.7\",\n\t\"loss\" : 0,\n\t\"maxRtt\" : 5,\n\t\"minRtt\" : 1,\n"
       "\t\"port\" : \"3578\",\n\t\"reason\" : 1\n}\n"},
      {"channelId", "chan-1"},
      {"bizId", "biz-1"},
      {"user_id", "user-1"},
      {"currentTime", "1700000001234"},
      {"current_time", "1700000001234"},
      {"mtp", "ts"},
      {"sdkVersion", "2.0.4"},
  };
  ASSERT_EQ(1u, records().size());
  EXPECT_EQ(expected, records()[0]);
  Json::Value speed;
  ASSERT_TRUE(parseJsonObject(records()[0].at("turnSpeed"), speed));
  // Seven members: the six host fields plus reason.
  EXPECT_EQ(7u, speed.size());
  // Re-styling the parsed value must give back the same text, so the record matches jsoncpp styled
  // output exactly.
  EXPECT_EQ(speed.toStyledString(), records()[0].at("turnSpeed"));
}

TEST_F(VexoQeUploadTest, TsRecordOfAnEmptyResultIsNotMade) {
  VexoQeUpload upload("", fixedFigures());
  // An empty result gives no record at all, only a warning.
  upload.turnSpeedResultBuild(VexoTestSpeedResults{});
  EXPECT_TRUE(records().empty());
}

}  // namespace
}  // namespace doridoraz
