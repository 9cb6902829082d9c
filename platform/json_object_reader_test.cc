#include "platform/json_object_reader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace doridoraz {
namespace {

std::unique_ptr<Json::CharReader> readerWithStackLimit(int limit) {
  Json::CharReaderBuilder builder;
  builder["stackLimit"] = limit;
  return std::unique_ptr<Json::CharReader>(builder.newCharReader());
}

TEST(JsonObjectReaderTest, GivesOnlyObjects) {
  const auto reader = readerWithStackLimit(64);
  const std::string deep = "{\"a\":" + std::string(100, '[') + std::string(100, ']') + "}";
  for (const std::string text : {"", "not json", "[1,2]", "\"text\"", "42", "null", "{\"a\":", "{", deep.c_str()}) {
    SCOPED_TRACE(text.substr(0, 20));
    EXPECT_FALSE(readJsonObject(*reader, text).has_value());
  }
  const std::optional<Json::Value> object = readJsonObject(*reader, R"({"k": [1, {"n": true}]})");
  ASSERT_TRUE(object.has_value());
  EXPECT_TRUE((*object)["k"][1]["n"].asBool());
}

TEST(JsonObjectReaderTest, TheReadersSettingsDecide) {
  Json::CharReaderBuilder strict;
  Json::CharReaderBuilder::strictMode(&strict.settings_);
  const std::unique_ptr<Json::CharReader> strictReader(strict.newCharReader());
  const auto lenientReader = readerWithStackLimit(64);
  const std::string withTrailingText = R"({"k": 1} and more)";
  EXPECT_FALSE(readJsonObject(*strictReader, withTrailingText).has_value());
  EXPECT_TRUE(readJsonObject(*lenientReader, withTrailingText).has_value());
}

}  // namespace
}  // namespace doridoraz
