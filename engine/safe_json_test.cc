#include "engine/safe_json.h"

#include <gtest/gtest.h>

#include <string>

namespace doridoraz {
namespace {

TEST(SafeJsonTest, OnlyObjectsParse) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string deepObject = "{\"a\":" + deep + "}";
  const std::string refused[] = {"", "not json", "[1,2]", "\"text\"", "42", "null", "{\"a\":", "{", deep, deepObject};
  for (const auto& text : refused) {
    SCOPED_TRACE(text.substr(0, 20));
    Json::Value root(5);
    EXPECT_FALSE(parseJsonObject(text, root));
    EXPECT_TRUE(root.isNull());
  }
  Json::Value root;
  ASSERT_TRUE(parseJsonObject(R"({"api": "call", /* comment */ "data": {"n": 1}})", root));
  EXPECT_EQ("call", root["api"].asString());
}

TEST(SafeJsonTest, ValuesOfTheWrongTypeReadAsMissing) {
  Json::Value root;
  ASSERT_TRUE(parseJsonObject(R"({"s": "text", "i": -12, "u": 18446744073709551615, "r": 1.5, "b": true,)"
                              R"( "n": null, "a": [1], "o": {"k": "v"}})",
                              root));
  struct Case {
    const char* key;
    const char* text;
  };
  const Case cases[] = {{"s", "text"}, {"i", "-12"},  {"u", "18446744073709551615"},
                        {"r", "1.5"},  {"b", "true"}, {"n", ""},
                        {"a", ""},     {"o", ""},     {"missing", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(c.text, jsonMemberText(root, c.key));
  }
  EXPECT_EQ("v", jsonMemberText(jsonObjectMember(root, "o"), "k"));
  EXPECT_TRUE(jsonObjectMember(root, "a").isObject());
  EXPECT_TRUE(jsonObjectMember(root, "a").empty());
  EXPECT_EQ("", jsonMemberText(jsonObjectMember(root, "s"), "k"));
}

TEST(SafeJsonTest, MembersOfNonObjectsAreMissing) {
  for (const Json::Value& value : {Json::Value(), Json::Value(3), Json::Value("x"), Json::Value(Json::arrayValue)}) {
    EXPECT_EQ(nullptr, jsonMember(value, "k"));
    EXPECT_EQ("", jsonMemberText(value, "k"));
    EXPECT_TRUE(jsonObjectMember(value, "k").empty());
  }
}

}  // namespace
}  // namespace doridoraz
