#include "monitor/NMOUtil.h"

#include <json/reader.h>
#include <json/writer.h>

#include <cmath>
#include <memory>

#include "platform/json_object_reader.h"

namespace doridoraz {

namespace {

// Whether every number inside value can be written as JSON.
bool allNumbersFinite(const Json::Value& value) {
  if (value.isDouble()) {
    return std::isfinite(value.asDouble());
  }
  if (value.isArray() || value.isObject()) {
    for (const Json::Value& member : value) {
      if (!allNumbersFinite(member)) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

std::optional<Json::Value> NMOUtil::jsonToDict(const std::string& text) {
  if (text.empty()) {
    return std::nullopt;
  }
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  builder["rejectDupKeys"] = false;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  return readJsonObject(*reader, text);
}

std::optional<std::string> NMOUtil::recordContent(const Json::Value& object) {
  if (object.isString()) {
    return object.asString();
  }
  if (!(object.isObject() || object.isArray()) || !allNumbersFinite(object)) {
    return std::nullopt;
  }
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, object);
}

}  // namespace doridoraz
