/*
 * Reads text into a JSON object and turns a JSON value into record text. Both jobs go through
 * platform helpers that read only objects and write compact JSON.
 */
#include "monitor/NMOUtil.h"

#include <json/reader.h>

#include <memory>

#include "platform/json_object_reader.h"
#include "platform/json_text.h"

namespace doridoraz {

std::optional<Json::Value> NMOUtil::jsonToDict(const std::string& text) {
  if (text.empty()) {
    return std::nullopt;
  }
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  // The rest of strict mode stays in force; a repeated key no longer fails the parse.
  builder["rejectDupKeys"] = false;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  return readJsonObject(*reader, text);
}

std::optional<std::string> NMOUtil::recordContent(const Json::Value& object) {
  if (object.isString()) {
    return object.asString();
  }
  return compactJsonText(object);
}

}  // namespace doridoraz
