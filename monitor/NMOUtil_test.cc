/*
 * Table cases check that jsonToDict yields only objects and refuses arrays, scalars, trailing
 * text, trailing commas and deep nesting. recordContent must keep text unchanged, write compact
 * JSON with sorted keys, and refuse scalars and non-finite numbers.
 */
#include "monitor/NMOUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace doridoraz {
namespace {

TEST(NMOUtilTest, JsonToDictGivesOnlyObjects) {
  struct Case {
    std::string text;
    bool object;
  };
  const std::vector<Case> cases = {
      {"", false},
      {"{}", true},
      {R"({"a":1,"b":[true,null]})", true},
      {"[1,2]", false},
      {"\"text\"", false},
      {"12", false},
      {"not json", false},
      {"{} trailing", false},
      {"{\"a\":1,}", false},
      {std::string(5000, '[') + std::string(5000, ']'), false},
  };
  for (const Case& c : cases) {
    // Only the first 30 characters go into the trace, keeping the 10000-character case readable.
    SCOPED_TRACE(c.text.substr(0, 30));
    std::optional<Json::Value> dict = NMOUtil::jsonToDict(c.text);
    EXPECT_EQ(c.object, dict.has_value());
    if (dict) {
      EXPECT_TRUE(dict->isObject());
    }
  }
  EXPECT_TRUE(NMOUtil::jsonToDict("{}")->empty());
  EXPECT_EQ(1, (*NMOUtil::jsonToDict(R"({"a":1})"))["a"].asInt());
}

TEST(NMOUtilTest, RecordContentIsTextUnchangedOrCompactJson) {
  Json::Value dictionary(Json::objectValue);
  dictionary["b"] = "中文";
  dictionary["a"] = Json::Value(Json::arrayValue);
  dictionary["a"].append(1);
  dictionary["a"].append(true);
  dictionary["a"].append(Json::Value());
  // Keys come out in sorted order though b was set first, and the Chinese text stays UTF-8 rather
  // than escaped.
  EXPECT_EQ(R"({"a":[1,true,null],"b":"中文"})", NMOUtil::recordContent(dictionary).value_or("none"));
  EXPECT_EQ("[]", NMOUtil::recordContent(Json::Value(Json::arrayValue)).value_or("none"));
  EXPECT_EQ("not { json", NMOUtil::recordContent(Json::Value("not { json")).value_or("none"));
  // An empty string is still text, so it gives an empty result rather than none.
  EXPECT_EQ("", NMOUtil::recordContent(Json::Value("")).value_or("none"));

  Json::Value notANumber(Json::objectValue);
  notANumber["x"]["y"] = std::nan("");
  Json::Value infinite(Json::arrayValue);
  infinite.append(std::numeric_limits<double>::infinity());
  // Null, a bare number and a boolean give none, as do containers holding NaN or infinity, even
  // nested ones.
  for (const Json::Value& refused : {Json::Value(), Json::Value(3), Json::Value(false), notANumber, infinite}) {
    EXPECT_EQ(std::nullopt, NMOUtil::recordContent(refused));
  }
}

}  // namespace
}  // namespace doridoraz
