/*
 * Reads typed fields from a received JSON dictionary: each reading looks the member up with
 * jsonMember, gives none, false or 0 for a missing member, and leaves the conversion to the shared
 * JSON value helpers.
 */
#include "signaling/model_readings.h"

#include <algorithm>

#include "engine/safe_json.h"
#include "platform/text_values.h"

namespace doridoraz {

std::optional<std::string> readText(const Json::Value& dictionary, const char* key) {
  const Json::Value* value = jsonMember(dictionary, key);
  if (value == nullptr || !value->isString()) {
    return std::nullopt;
  }
  return value->asString();
}

std::optional<int64_t> readNumber(const Json::Value& dictionary, const char* key) {
  const Json::Value* value = jsonMember(dictionary, key);
  if (value == nullptr || !(value->isNumeric() || value->isBool())) {
    return std::nullopt;
  }
  return jsonLongLongValue(*value);
}

bool readBool(const Json::Value& dictionary, const char* key) {
  const Json::Value* value = jsonMember(dictionary, key);
  return value != nullptr && jsonBoolValue(*value);
}

int64_t readInteger(const Json::Value& dictionary, const char* key) {
  const Json::Value* value = jsonMember(dictionary, key);
  return value != nullptr ? jsonLongLongValue(*value) : 0;
}

// A value that fits only as unsigned is taken directly, because the integer reading holds it to
// the int64_t range; anything else goes through readInteger, so -5 or "abc" read as 0, and "42"
// with max 10 reads as 10.
uint64_t readUnsigned(const Json::Value& dictionary, const char* key, uint64_t max) {
  const Json::Value* value = jsonMember(dictionary, key);
  if (value != nullptr && value->isUInt64()) {
    return std::min<uint64_t>(value->asUInt64(), max);
  }
  const int64_t integer = readInteger(dictionary, key);
  if (integer <= 0) {
    return 0;
  }
  return std::min<uint64_t>(static_cast<uint64_t>(integer), max);
}

}  // namespace doridoraz
