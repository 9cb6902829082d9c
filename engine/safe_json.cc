#include "engine/safe_json.h"

#include <json/reader.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>

#include "platform/json_object_reader.h"

namespace doridoraz {

namespace {

// Deep nesting is refused rather than parsed: a hostile message must not exhaust the stack.
constexpr int kMaxJsonDepth = 256;

const Json::Value& emptyObject() {
  static const Json::Value* empty = new Json::Value(Json::objectValue);
  return *empty;
}

std::unique_ptr<Json::CharReader> newReader() {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = true;
  builder["stackLimit"] = kMaxJsonDepth;
  return std::unique_ptr<Json::CharReader>(builder.newCharReader());
}

}  // namespace

bool parseJsonObject(std::string_view text, Json::Value& root) {
  root = Json::Value();
  // One reader per thread: building one costs more than many short parses.
  thread_local const std::unique_ptr<Json::CharReader> reader = newReader();
  std::optional<Json::Value> parsed = readJsonObject(*reader, text);
  if (!parsed) {
    return false;
  }
  root.swap(*parsed);
  return true;
}

const Json::Value* jsonMember(const Json::Value& obj, const char* key) {
  if (!obj.isObject()) {
    return nullptr;
  }
  return obj.find(key, key + std::char_traits<char>::length(key));
}

const Json::Value& jsonObjectMember(const Json::Value& obj, const char* key) {
  const Json::Value* member = jsonMember(obj, key);
  return member != nullptr && member->isObject() ? *member : emptyObject();
}

std::string jsonText(const Json::Value* value) {
  if (value == nullptr) {
    return {};
  }
  switch (value->type()) {
    case Json::stringValue:
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue:
    case Json::booleanValue:
      return value->asString();  // Never throws for these types.
    case Json::nullValue:
    case Json::arrayValue:
    case Json::objectValue:
      break;
  }
  return {};
}

std::string jsonMemberText(const Json::Value& obj, const char* key) { return jsonText(jsonMember(obj, key)); }

int32_t jsonNumberInt32(const Json::Value* value, Int32OutOfRange outOfRange) {
  if (value == nullptr) {
    return 0;
  }
  switch (value->type()) {
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue:
      break;
    case Json::nullValue:
    case Json::stringValue:
    case Json::booleanValue:
    case Json::arrayValue:
    case Json::objectValue:
      return 0;
  }
  // Exact for every integer in range; integers too large for a double are out of range either way.
  const double number = value->asDouble();  // Never throws for numbers.
  if (std::isnan(number)) {
    return 0;
  }
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  // Reals just beyond an end truncate onto it, so only these bounds are out of range.
  if (number <= kMin - 1.0 || number >= kMax + 1.0) {
    if (outOfRange == Int32OutOfRange::kReadAsZero) {
      return 0;
    }
    return number < 0 ? kMin : kMax;
  }
  return static_cast<int32_t>(number);
}

int32_t jsonMemberInt32(const Json::Value& obj, const char* key, Int32OutOfRange outOfRange) {
  const Json::Value* value = jsonMember(obj, key);
  if (value != nullptr && value->isBool()) {
    return value->asBool() ? 1 : 0;
  }
  return jsonNumberInt32(value, outOfRange);
}

bool jsonBool(const Json::Value* value) {
  if (value == nullptr) {
    return false;
  }
  switch (value->type()) {
    case Json::booleanValue:
      return value->asBool();
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue:
      return value->asDouble() != 0.0;  // No integer but 0 converts to 0.0.
    case Json::nullValue:
    case Json::stringValue:
    case Json::arrayValue:
    case Json::objectValue:
      break;
  }
  return false;
}

bool jsonMemberBool(const Json::Value& obj, const char* key) { return jsonBool(jsonMember(obj, key)); }

}  // namespace doridoraz
