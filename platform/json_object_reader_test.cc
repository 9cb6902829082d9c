/*
 * Checks that readJsonObject gives only objects, that the reader's own settings decide what counts
 * as JSON, and that the limit on the number of values refuses a text exactly one value past it.
 */
#include "platform/json_object_reader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/json_value_count.h"

namespace doridoraz {
namespace {

std::unique_ptr<Json::CharReader> readerWithStackLimit(int limit) {
  Json::CharReaderBuilder builder;
  builder["stackLimit"] = limit;
  return std::unique_ptr<Json::CharReader>(builder.newCharReader());
}

TEST(JsonObjectReaderTest, GivesOnlyObjects) {
  const auto reader = readerWithStackLimit(64);
  // One hundred nested arrays, deeper than the stack limit of 64 that the reader is given.
  const std::string deep = "{\"a\":" + std::string(100, '[') + std::string(100, ']') + "}";
  // Each of these is empty, not JSON, not an object, cut short, or too deep.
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
  // Strict mode refuses text after the value; the builder's defaults accept it.
  Json::CharReaderBuilder::strictMode(&strict.settings_);
  const std::unique_ptr<Json::CharReader> strictReader(strict.newCharReader());
  const auto lenientReader = readerWithStackLimit(64);
  const std::string withTrailingText = R"({"k": 1} and more)";
  EXPECT_FALSE(readJsonObject(*strictReader, withTrailingText).has_value());
  EXPECT_TRUE(readJsonObject(*lenientReader, withTrailingText).has_value());
}

// An object holding values values in all: itself, a list and values - 2 zeros in the list.
std::string objectOfValues(size_t values) {
  std::string text = "{\"list\": [0";
  // Starting at 3 adds values - 3 zeros to the first one, giving values - 2 zeros: values 3 gives
  // {"list": [0]}, which is the object, the list and one zero. This holds for values of 3 or more.
  for (size_t i = 3; i < values; ++i) {
    text += ",0";
  }
  return text + "]}";
}

TEST(JsonObjectReaderTest, RefusesATextOfMoreValuesThanTheBoundWithoutReadingIt) {
  const auto reader = readerWithStackLimit(64);
  const std::pair<size_t, bool> cases[] = {
      {kMaxJsonValues - 1, true}, {kMaxJsonValues, true}, {kMaxJsonValues + 1, false}, {4 * kMaxJsonValues, false}};
  for (const auto& [values, taken] : cases) {
    SCOPED_TRACE(values);
    const std::string text = objectOfValues(values);
    const Expected<Json::Value> value = readJsonValue(*reader, text);
    EXPECT_EQ(taken, value.ok());
    EXPECT_EQ(taken, readJsonObject(*reader, text).has_value());
    if (taken) {
      // The list holds every value except the object and the list themselves.
      EXPECT_EQ(values - 2, (*value)["list"].size());
    } else {
      // The message names the bound, which this test expects to be 65536.
      EXPECT_EQ("more than 65536 values", value.result().message());
    }
  }
}

}  // namespace
}  // namespace doridoraz
