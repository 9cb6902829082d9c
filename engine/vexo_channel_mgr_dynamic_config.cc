/*
 * Turns the text of each server setting into its field's type. Integers take their leading decimal
 * integer clamped to int32, and seconds are multiplied by 1000. Reals are either truncated toward
 * zero or narrowed to float, wide integers stay at 64 bits, and flags are compared with "1". Every
 * reader goes through given, so a missing member or an empty text leaves the field untouched.
 * readVexoDynamicConfig reads the settings in a fixed order, with the bitrates first, because
 * startBitrate falls back to the maximum just read.
 */
#include "engine/vexo_channel_mgr_dynamic_config.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include "engine/safe_json.h"

namespace doridoraz {

namespace {

constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
// The list settings are read by the names "gccRtt0" to "gccRtt9" and "gccLoss0" to "gccLoss9".
constexpr int kTenSettings = 10;

// Saturates rather than wrapping: 99999999999 becomes 2147483647, and -99999999999 becomes
// -2147483648.
int32_t clampToInt32(int64_t value) {
  if (value < kInt32Min) {
    return static_cast<int32_t>(kInt32Min);
  }
  if (value > kInt32Max) {
    return static_cast<int32_t>(kInt32Max);
  }
  return static_cast<int32_t>(value);
}

// The leading decimal integer of text, as atoi reads it; strtoll saturates where atoi would overflow.
int64_t leadingWideInteger(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

// "30fps" gives 30, " 12" gives 12, and "x" gives 0, which overwrites the default instead of
// keeping it.
int32_t leadingInteger(const std::string& text) { return clampToInt32(leadingWideInteger(text)); }

// The leading real number of text, as atof reads it.
double leadingReal(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

// The leading real number truncated toward zero; clamped, since converting an out-of-range real is undefined.
int32_t truncatedReal(const std::string& text) {
  const double value = leadingReal(text);
  // NaN fails both range comparisons below, so it must be caught first; "nan" reads as 0.
  if (std::isnan(value)) {
    return 0;
  }
  // "1e300" gives 2147483647; inside the range the cast truncates, so "-2.9" gives -2.
  if (value >= static_cast<double>(kInt32Max)) {
    return static_cast<int32_t>(kInt32Max);
  }
  if (value <= static_cast<double>(kInt32Min)) {
    return static_cast<int32_t>(kInt32Min);
  }
  return static_cast<int32_t>(value);
}

// Values beyond float's range become signed infinities rather than going through an out-of-range
// narrowing.
float realAsFloat(const std::string& text) {
  const double value = leadingReal(text);
  constexpr double kFloatMax = std::numeric_limits<float>::max();
  if (value > kFloatMax) {
    return std::numeric_limits<float>::infinity();
  }
  if (value < -kFloatMax) {
    return -std::numeric_limits<float>::infinity();
  }
  return static_cast<float>(value);
}

// The setting key read as text, when it is given (not empty).
std::optional<std::string> given(const Json::Value& dynamicConfig, const std::string& key) {
  // An empty text counts as not given, so both "" and a null member keep the field's current
  // value.
  std::string text = jsonMemberText(dynamicConfig, key.c_str());
  if (text.empty()) {
    return std::nullopt;
  }
  return text;
}

void readInteger(const Json::Value& dynamicConfig, const char* key, int32_t& field) {
  if (auto text = given(dynamicConfig, key)) {
    field = leadingInteger(*text);
  }
}

void readSecondsAsMillis(const Json::Value& dynamicConfig, const char* key, int32_t& field) {
  if (auto text = given(dynamicConfig, key)) {
    // The product is formed in 64 bits so that it cannot overflow before clamping: "3000000" gives
    // 2147483647, and "1.9" gives 1000 because only the leading integer 1 is taken.
    field = clampToInt32(int64_t{leadingInteger(*text)} * 1000);
  }
}

void readTruncatedReal(const Json::Value& dynamicConfig, const char* key, int32_t& field) {
  if (auto text = given(dynamicConfig, key)) {
    field = truncatedReal(*text);
  }
}

void readReal(const Json::Value& dynamicConfig, const std::string& key, float& field) {
  if (auto text = given(dynamicConfig, key)) {
    field = realAsFloat(*text);
  }
}

void readWideInteger(const Json::Value& dynamicConfig, const std::string& key, int64_t& field) {
  if (auto text = given(dynamicConfig, key)) {
    field = leadingWideInteger(*text);
  }
}

// True exactly when the text is "1".
void readEqualsOne(const Json::Value& dynamicConfig, const char* key, bool& field) {
  if (auto text = given(dynamicConfig, key)) {
    // Any other given text, such as "true", "0" or "2", sets the flag false rather than leaving
    // it.
    field = *text == "1";
  }
}

}  // namespace

void readVexoBitrates(const Json::Value& dynamicConfig, VexoMediaSettings& media) {
  readInteger(dynamicConfig, "minBitrate", media.minBitrate);
  readInteger(dynamicConfig, "maxBitrate", media.maxBitrate);
  // Copying the maximum before reading startBitrate makes a missing or empty start end at the
  // maximum: {"maxBitrate": "800"} gives a start of 800. Without a maximum either, the start takes
  // the record's current maximum.
  media.startBitrate = media.maxBitrate;
  readInteger(dynamicConfig, "startBitrate", media.startBitrate);
}

void readVexoDynamicConfig(const Json::Value& settings, VexoChannelConfig& config) {
  VexoMediaSettings& media = config.media;
  readVexoBitrates(settings, media);
  readEqualsOne(settings, "gccS", media.gccS);
  for (int i = 0; i < kTenSettings; ++i) {
    readWideInteger(settings, "gccRtt" + std::to_string(i), media.gccRtt[static_cast<size_t>(i)]);
  }
  for (int i = 0; i < kTenSettings; ++i) {
    readReal(settings, "gccLoss" + std::to_string(i), media.gccLoss[static_cast<size_t>(i)]);
  }
  readInteger(settings, "gop2", media.gop2);
  readInteger(settings, "h264_gopf", media.h264_gopf);
  readEqualsOne(settings, "useDRL", media.useDRL);
  readReal(settings, "h264_drl", media.h264_drl);
  if (auto text = given(settings, "h264_rt")) {
    // True for any non-zero leading integer, so "5" gives true, while "0" and "abc" give false.
    media.h264_rt = leadingInteger(*text) != 0;
  }
  readInteger(settings, "h264_pl", media.h264_pl);
  readInteger(settings, "h264_em", media.h264_em);
  readInteger(settings, "fps", media.fps);
  readInteger(settings, "acat", media.acat);
  readEqualsOne(settings, "sacat2", media.sacat2);
  readTruncatedReal(settings, "anack", media.anack);
  readSecondsAsMillis(settings, "icrt", media.icrt);
  readSecondsAsMillis(settings, "icwt", media.icwt);
  readSecondsAsMillis(settings, "icdt", media.icdt);
  // The server's "0" turns the speed test after a join off.
  if (auto text = given(settings, "dapt")) {
    // Any other given text, such as "1", sets dapt false rather than leaving it.
    config.dapt = *text == "0";
  }
  readInteger(settings, "vmi", config.vmi);
  readTruncatedReal(settings, "afec", media.afec);
  readTruncatedReal(settings, "afecrate", media.afecrate);
  readInteger(settings, "ffmf", media.ffmf);
  readInteger(settings, "ffmt", media.ffmt);
  readEqualsOne(settings, "enqp", media.enqp);
  readEqualsOne(settings, "encpu", media.encpu);
  readInteger(settings, "maxqp", media.maxqp);
  readInteger(settings, "minqp", media.minqp);
  // Any given value switches the signal-strength report off.
  if (given(settings, "enss")) {
    config.enss = false;
  }
  readInteger(settings, "ns", media.ns);
  if (auto text = given(settings, "mpbr")) {
    // Kept as text exactly as read, so a number 32000 is stored as "32000".
    media.mpbr = *text;
  }
}

}  // namespace doridoraz
