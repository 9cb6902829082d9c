/*
 * Tests the dynamic-setting reader by comparing whole records written out as maps of text.
 * settingsOf writes every field of a VexoChannelConfig as text under its setting name. Each
 * ConversionCase parses its JSON and reads it into a new record. It then expects the map of
 * defaults with only its changed entries replaced, so a reader that also touched another field
 * fails the case. The remaining tests pin the default values, check that a non-object is ignored,
 * and check that readVexoBitrates reads nothing beyond the three bitrates.
 */
#include "engine/vexo_channel_mgr_dynamic_config.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/safe_json.h"
#include "engine/vexo_channel_config.h"

namespace doridoraz {
namespace {

// On a parse failure the expectation fails with the text as its message, and the case goes on with
// whatever value then holds.
Json::Value settings(const std::string& text) {
  Json::Value value;
  EXPECT_TRUE(parseJsonObject(text, value)) << text;
  return value;
}

std::string text(int32_t value) { return std::to_string(value); }
std::string text(int64_t value) { return std::to_string(value); }
// Flags are written as "true" and "false", and floats through std::to_string, so expected reals
// are given as text(1.5f) instead of literal digits.
std::string text(bool value) { return value ? "true" : "false"; }
std::string text(float value) { return std::to_string(value); }

// Every setting of the record as text, by name ("gccRtt3", "gccLoss3" for the entries of the two lists).
std::map<std::string, std::string> settingsOf(const VexoChannelConfig& c) {
  std::map<std::string, std::string> all = {
      {"startBitrate", text(c.media.startBitrate)},
      {"minBitrate", text(c.media.minBitrate)},
      {"maxBitrate", text(c.media.maxBitrate)},
      {"gccS", text(c.media.gccS)},
      {"gop2", text(c.media.gop2)},
      {"h264_gopf", text(c.media.h264_gopf)},
      {"useDRL", text(c.media.useDRL)},
      {"h264_drl", text(c.media.h264_drl)},
      {"h264_rt", text(c.media.h264_rt)},
      {"h264_pl", text(c.media.h264_pl)},
      {"h264_em", text(c.media.h264_em)},
      {"fps", text(c.media.fps)},
      {"acat", text(c.media.acat)},
      {"sacat2", text(c.media.sacat2)},
      {"anack", text(c.media.anack)},
      {"icrt", text(c.media.icrt)},
      {"icwt", text(c.media.icwt)},
      {"icdt", text(c.media.icdt)},
      {"dapt", text(c.dapt)},
      {"vmi", text(c.vmi)},
      {"afec", text(c.media.afec)},
      {"afecrate", text(c.media.afecrate)},
      {"ffmf", text(c.media.ffmf)},
      {"ffmt", text(c.media.ffmt)},
      {"enqp", text(c.media.enqp)},
      {"encpu", text(c.media.encpu)},
      {"maxqp", text(c.media.maxqp)},
      {"minqp", text(c.media.minqp)},
      {"enss", text(c.enss)},
      {"ns", text(c.media.ns)},
      {"mpbr", c.media.mpbr},
  };
  // Both lists use the same index names that the reader builds, for example "gccRtt3" and
  // "gccLoss3".
  for (size_t i = 0; i < c.media.gccRtt.size(); ++i) {
    all["gccRtt" + std::to_string(i)] = text(c.media.gccRtt[i]);
    all["gccLoss" + std::to_string(i)] = text(c.media.gccLoss[i]);
  }
  return all;
}

// One input and the text each changed setting must then have.
struct ConversionCase {
  const char* dynamicConfig;
  // The settings that differ from a new record; every other one must keep its default.
  std::vector<std::pair<std::string, std::string>> changed;
};

// An empty changed list means the record must equal the defaults, either because nothing was given
// or because the value read equals the default: "h264_rt": "5" reads true, and "dapt": "1" reads
// false.
const ConversionCase kConversionCases[] = {
    // Integers: the leading decimal integer, 0 when there is none (not the default).
    {R"({"fps": "30"})", {{"fps", "30"}}},
    {R"({"fps": "30fps"})", {{"fps", "30"}}},
    {R"({"fps": " 12"})", {{"fps", "12"}}},
    {R"({"fps": "x"})", {{"fps", "0"}}},
    {R"({"fps": 18})", {{"fps", "18"}}},
    {R"({"fps": ""})", {}},
    {R"({"fps": null})", {}},
    {R"({"ns": "-3"})", {{"ns", "-3"}}},
    {R"({"vmi": "20"})", {{"vmi", "20"}}},
    {R"({"gop2": "4", "h264_gopf": "60", "h264_pl": "3", "h264_em": "0"})",
     {{"gop2", "4"}, {"h264_gopf", "60"}, {"h264_pl", "3"}, {"h264_em", "0"}}},
    {R"({"acat": "2", "maxqp": "45", "minqp": "20", "ffmf": "8", "ffmt": "1"})",
     {{"acat", "2"}, {"maxqp", "45"}, {"minqp", "20"}, {"ffmf", "8"}, {"ffmt", "1"}}},
    {R"({"maxqp": "99999999999"})", {{"maxqp", "2147483647"}}},
    {R"({"maxqp": "-99999999999"})", {{"maxqp", "-2147483648"}}},
    // Bitrates: a missing start takes the maximum.
    {R"({"maxBitrate": "800"})", {{"maxBitrate", "800"}, {"startBitrate", "800"}}},
    {R"({"maxBitrate": "800", "startBitrate": "600"})", {{"maxBitrate", "800"}, {"startBitrate", "600"}}},
    {R"({"maxBitrate": "800", "startBitrate": ""})", {{"maxBitrate", "800"}, {"startBitrate", "800"}}},
    {R"({"minBitrate": "300"})", {{"minBitrate", "300"}}},
    // Seconds to milliseconds.
    {R"({"icrt": "3"})", {{"icrt", "3000"}}},
    {R"({"icrt": 3})", {{"icrt", "3000"}}},
    {R"({"icwt": "1.9"})", {{"icwt", "1000"}}},
    {R"({"icdt": "3000000"})", {{"icdt", "2147483647"}}},
    // Reals truncated toward zero.
    {R"({"anack": "2.9"})", {{"anack", "2"}}},
    {R"({"anack": "-2.9"})", {{"anack", "-2"}}},
    {R"({"afec": "7", "afecrate": "1e3"})", {{"afec", "7"}, {"afecrate", "1000"}}},
    {R"({"anack": "1e300"})", {{"anack", "2147483647"}}},
    {R"({"anack": "nan"})", {{"anack", "0"}}},
    // Reals and wide integers.
    {R"({"h264_drl": "1.5"})", {{"h264_drl", text(1.5f)}}},
    {R"({"gccLoss3": "0.25"})", {{"gccLoss3", text(0.25f)}}},
    {R"({"gccLoss0": "abc"})", {{"gccLoss0", text(0.0f)}}},
    {R"({"gccRtt9": "123456789012"})", {{"gccRtt9", "123456789012"}}},
    {R"({"gccRtt0": 40})", {{"gccRtt0", "40"}}},
    // Flags that are true exactly for "1".
    {R"({"useDRL": "1"})", {{"useDRL", "true"}}},
    {R"({"useDRL": "true", "enqp": true})", {}},
    {R"({"gccS": "0", "sacat2": "2"})", {{"gccS", "false"}, {"sacat2", "false"}}},
    {R"({"enqp": "1", "encpu": "1"})", {{"enqp", "true"}, {"encpu", "true"}}},
    // h264_rt: any non-zero leading integer.
    {R"({"h264_rt": "0"})", {{"h264_rt", "false"}}},
    {R"({"h264_rt": "5"})", {}},
    {R"({"h264_rt": "abc"})", {{"h264_rt", "false"}}},
    // dapt: true exactly for "0"; enss: false for anything given.
    {R"({"dapt": "1"})", {}},
    {R"({"dapt": "0"})", {{"dapt", "true"}}},
    {R"({"dapt": 0})", {{"dapt", "true"}}},
    {R"({"enss": "1"})", {{"enss", "false"}}},
    {R"({"enss": "0"})", {{"enss", "false"}}},
    {R"({"enss": ""})", {}},
    // Text.
    {R"({"mpbr": "64000"})", {{"mpbr", "64000"}}},
    {R"({"mpbr": 32000})", {{"mpbr", "32000"}}},
    // Names are matched exactly.
    {R"({"FPS": "5", "unknown": "1"})", {}},
};

TEST(VexoChannelConfigTest, ConvertsEachDynamicSetting) {
  const std::map<std::string, std::string> defaults = settingsOf(VexoChannelConfig{});
  for (const ConversionCase& c : kConversionCases) {
    // Failures name the JSON of the case that produced them.
    SCOPED_TRACE(c.dynamicConfig);
    VexoChannelConfig config;
    readVexoDynamicConfig(settings(c.dynamicConfig), config);
    std::map<std::string, std::string> expected = defaults;
    for (const auto& [name, value] : c.changed) {
      // A misspelt setting name in changed stops the test instead of silently adding a key that no
      // record has.
      ASSERT_EQ(1u, expected.count(name)) << name;
      expected[name] = value;
    }
    EXPECT_EQ(expected, settingsOf(config));
  }
}

// The defaults that cases with an empty changed list depend on.
TEST(VexoChannelConfigTest, SettingsNotGivenKeepTheDefaults) {
  {
    VexoChannelConfig config;
    readVexoDynamicConfig(settings("{}"), config);
    EXPECT_EQ(25, config.media.fps);
    EXPECT_EQ(5000, config.media.icrt);
    EXPECT_EQ(60000, config.media.icwt);
    EXPECT_EQ(60000, config.media.icdt);
    EXPECT_EQ(10, config.vmi);
    EXPECT_EQ(39, config.media.maxqp);
    EXPECT_EQ(28, config.media.minqp);
    EXPECT_EQ("48000", config.media.mpbr);
    for (size_t i = 0; i < config.media.gccRtt.size(); ++i) {
      EXPECT_EQ(-1, config.media.gccRtt[i]);
      EXPECT_EQ(-1.0f, config.media.gccLoss[i]);
    }
    EXPECT_TRUE(config.media.gccS);
    EXPECT_TRUE(config.media.sacat2);
    EXPECT_TRUE(config.media.h264_rt);
    EXPECT_TRUE(config.enss);
    EXPECT_FALSE(config.dapt);
    EXPECT_EQ(2, config.media.gop2);
    EXPECT_EQ(50, config.media.h264_gopf);
    EXPECT_FLOAT_EQ(1.1f, config.media.h264_drl);
    EXPECT_EQ(1, config.media.anack);
    EXPECT_EQ(100, config.media.afecrate);
    EXPECT_EQ(4, config.media.ffmf);
    EXPECT_EQ(-1, config.media.ns);
    // Even with no settings, startBitrate is overwritten with maxBitrate, so this also checks the
    // maximum's default.
    EXPECT_EQ(0, config.media.startBitrate);
  }
  // A dynamicConfig that is not an object is no settings at all.
  VexoChannelConfig config;
  // A JSON string is not an object, so the record must stay equal to a new one in every field.
  readVexoDynamicConfig(Json::Value("fps=5"), config);
  EXPECT_EQ(VexoChannelConfig{}, config);
}

TEST(VexoChannelConfigTest, BitrateUpdateReadsNothingElse) {
  VexoChannelConfig config;
  // fps and dapt are given but must keep their defaults, while the start follows the maximum of
  // 700.
  readVexoBitrates(settings(R"({"minBitrate": "100", "maxBitrate": "700", "fps": "10", "dapt": "0"})"), config.media);
  VexoChannelConfig expected;
  expected.media.minBitrate = 100;
  expected.media.maxBitrate = 700;
  expected.media.startBitrate = 700;
  EXPECT_EQ(expected, config);
}

}  // namespace
}  // namespace doridoraz
