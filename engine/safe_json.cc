#include "engine/safe_json.h"

#include <json/reader.h>

#include <exception>
#include <memory>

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
  Json::Value parsed;
  try {
    // One reader per thread: building one costs more than many short parses.
    thread_local const std::unique_ptr<Json::CharReader> reader = newReader();
    if (!reader->parse(text.data(), text.data() + text.size(), &parsed, nullptr)) {
      return false;
    }
  } catch (const std::exception&) {
    // JsonCpp throws on some malformed input (nesting past the stack limit); that input is unparsable.
    return false;
  }
  if (!parsed.isObject()) {
    return false;
  }
  root.swap(parsed);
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

}  // namespace doridoraz
