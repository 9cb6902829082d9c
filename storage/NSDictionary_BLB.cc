#include "storage/NSDictionary_BLB.h"

#include <json/reader.h>
#include <json/writer.h>

#include <cmath>
#include <limits>
#include <memory>

#include "platform/base64.h"
#include "platform/json_object_reader.h"
#include "storage/BLBLog.h"
#include "storage/NSString_BLB.h"

namespace doridoraz {

std::string base64JsonString(const Json::Value& dictionary) {
  if (!dictionary.isObject()) {
    return "e30=";
  }
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  // The writer leaves "/" as it is (never "\/"), so the text goes out with plain slashes as it stands.
  const std::string json = Json::writeString(builder, dictionary);
  // The callback's parameters reach the console only while the log is on, like every other line of the client.
  blbLogDebug("callback json - %s", json);
  return base64Encode(json);
}

std::optional<Json::Value> blb_jsonObjectOf(std::string_view text) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  return readJsonObject(*reader, text);
}

int64_t blb_longLongValueOf(const Json::Value& value) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  if (value.isIntegral()) {
    return value.isInt64() ? value.asInt64() : kMax;  // only unsigned numbers past the signed range are not Int64
  }
  if (value.isDouble()) {
    const double number = value.asDouble();
    if (std::isnan(number)) {
      return 0;
    }
    // 2^63 itself is past the range; a cast of a number out of range would be undefined.
    if (number >= 9223372036854775808.0) {
      return kMax;
    }
    if (number <= -9223372036854775808.0) {
      return kMin;
    }
    return static_cast<int64_t>(number);
  }
  return value.isString() ? blb_longLongValue(value.asString()) : 0;
}

}  // namespace doridoraz
