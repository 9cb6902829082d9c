/*
 * Checks the safe JSON helpers. parseJsonObject accepts only a JSON object within the value bound,
 * and it leaves the root null whenever it refuses. The member readers turn missing members,
 * members of non-objects and members of the wrong type into empty text, an empty object, zero or
 * false. One table of number texts drives the int32 readers in both out-of-range modes and the
 * flag readers together, so each row pins every way that text reads.
 */
#include "engine/safe_json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "platform/json_value_count.h"
#include "testing/engine/largest_engine_message.h"

namespace doridoraz {
namespace {

TEST(SafeJsonTest, OnlyObjectsParse) {
  // One hundred thousand nested arrays are refused. They are refused alone, and also when wrapped
  // as a member of an object.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string deepObject = "{\"a\":" + deep + "}";
  const std::string refused[] = {"", "not json", "[1,2]", "\"text\"", "42", "null", "{\"a\":", "{", deep, deepObject};
  for (const auto& text : refused) {
    SCOPED_TRACE(text.substr(0, 20));
    // The root starts non-null, so the check below shows that a refusal also resets it to null.
    Json::Value root(5);
    EXPECT_FALSE(parseJsonObject(text, root));
    EXPECT_TRUE(root.isNull());
  }
  Json::Value root;
  // A comment between members is accepted, and members read normally after it.
  ASSERT_TRUE(parseJsonObject(R"({"api": "call", /* comment */ "data": {"n": 1}})", root));
  EXPECT_EQ("call", root["api"].asString());
}

// The largest real message is read with room to spare; a text of more values than the bound is refused as one
// that is not JSON is.
TEST(SafeJsonTest, ATextOfMoreValuesThanTheLargestRealMessageCanHoldIsRefused) {
  const std::string largest = largestEngineMessageText();
  // The count stops at kMaxJsonValues, so a text over the bound cannot run the count on.
  const size_t largestValues = countJsonValues(largest, kMaxJsonValues);
  // The bound must be at least twice the largest real message's value count.
  EXPECT_LE(2 * largestValues, kMaxJsonValues) << largestValues;
  Json::Value root;
  ASSERT_TRUE(parseJsonObject(largest, root));
  EXPECT_EQ(static_cast<Json::ArrayIndex>(kLargestChannelUsers), root["data"]["userList"].size());

  // The message, its "api" and its "data" list hold three values; the list's zeros make up the rest.
  auto withValues = [](size_t values) {
    // The object, the "api" string and the array count as three values, and the first zero is the
    // fourth.
    std::string text = R"({"api": "sdp", "data": [0)";
    // Starting at 4 adds values-4 more zeros, so there are values-3 zeros in all. For example,
    // values 10 gives 7 zeros and 10 values.
    for (size_t i = 4; i < values; ++i) {
      text += ",0";
    }
    return text + "]}";
  };
  ASSERT_TRUE(parseJsonObject(withValues(kMaxJsonValues), root));
  EXPECT_EQ(static_cast<Json::ArrayIndex>(kMaxJsonValues - 3), root["data"].size());
  // Reset to a non-null value so that the refusal below must clear it.
  root = Json::Value(5);
  EXPECT_FALSE(parseJsonObject(withValues(kMaxJsonValues + 1), root));
  EXPECT_TRUE(root.isNull());
}

TEST(SafeJsonTest, ValuesOfTheWrongTypeReadAsMissing) {
  Json::Value root;
  // Holds one member of each JSON type, with "u" above the signed 64-bit range.
  ASSERT_TRUE(parseJsonObject(R"({"s": "text", "i": -12, "u": 18446744073709551615, "r": 1.5, "b": true,)"
                              R"( "n": null, "a": [1], "o": {"k": "v"}})",
                              root));
  struct Case {
    const char* key;
    const char* text;
  };
  // Strings, numbers and booleans read as their text; null, arrays, objects and absent keys read
  // as "".
  const Case cases[] = {{"s", "text"}, {"i", "-12"},  {"u", "18446744073709551615"},
                        {"r", "1.5"},  {"b", "true"}, {"n", ""},
                        {"a", ""},     {"o", ""},     {"missing", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(c.text, jsonMemberText(root, c.key));
  }
  EXPECT_EQ("v", jsonMemberText(jsonObjectMember(root, "o"), "k"));
  // A member that is not an object reads as an empty object, so chained member reads need no
  // checks.
  EXPECT_TRUE(jsonObjectMember(root, "a").isObject());
  EXPECT_TRUE(jsonObjectMember(root, "a").empty());
  EXPECT_EQ("", jsonMemberText(jsonObjectMember(root, "s"), "k"));
}

TEST(SafeJsonTest, MembersOfNonObjectsAreMissing) {
  // Null, a number, a string and an array all have no members.
  for (const Json::Value& value : {Json::Value(), Json::Value(3), Json::Value("x"), Json::Value(Json::arrayValue)}) {
    EXPECT_EQ(nullptr, jsonMember(value, "k"));
    EXPECT_EQ("", jsonMemberText(value, "k"));
    EXPECT_TRUE(jsonObjectMember(value, "k").empty());
  }
}

// Each row: a member's JSON text, then how it reads as a number (clamped, and read as 0 beyond the range), as a
// member integer (which takes booleans as 1 or 0) and as a flag.
struct NumberCase {
  const char* json;
  int32_t clamped;
  int32_t zeroBeyond;
  int32_t memberClamped;
  int32_t memberZeroBeyond;
  bool flag;
};
// Out-of-range rows go one past these limits. For example, "2147483648" clamps to kMax or reads as
// 0.
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
const NumberCase kNumberCases[] = {
    {"0", 0, 0, 0, 0, false},
    {"-7", -7, -7, -7, -7, true},
    {"2147483647", kMax, kMax, kMax, kMax, true},
    {"2147483648", kMax, 0, kMax, 0, true},
    {"-2147483648", kMin, kMin, kMin, kMin, true},
    {"-2147483649", kMin, 0, kMin, 0, true},
    {"18446744073709551615", kMax, 0, kMax, 0, true},
    {"-9223372036854775808", kMin, 0, kMin, 0, true},
    {"3.9", 3, 3, 3, 3, true},
    {"-3.9", -3, -3, -3, -3, true},
    {"0.25", 0, 0, 0, 0, true},
    {"2147483647.5", kMax, kMax, kMax, kMax, true},
    {"-2147483648.5", kMin, kMin, kMin, kMin, true},
    {"2147483648.0", kMax, 0, kMax, 0, true},
    {"1e300", kMax, 0, kMax, 0, true},
    {"-1e300", kMin, 0, kMin, 0, true},
    {"true", 0, 0, 1, 1, true},
    {"false", 0, 0, 0, 0, false},
    {"\"12\"", 0, 0, 0, 0, false},
    {"null", 0, 0, 0, 0, false},
    {"[1]", 0, 0, 0, 0, false},
    {"{\"a\": 1}", 0, 0, 0, 0, false},
};

// Each row's value is parsed as member "v" and read by the pointer readers and the member readers,
// in both out-of-range modes.
TEST(SafeJsonTest, NumbersReadAsInt32AndFlags) {
  for (const NumberCase& c : kNumberCases) {
    SCOPED_TRACE(c.json);
    Json::Value root;
    // Wraps the row's text as {"v": ...}, so every row must parse as an object.
    ASSERT_TRUE(parseJsonObject(std::string(R"({"v": )") + c.json + "}", root));
    const Json::Value* value = jsonMember(root, "v");
    EXPECT_EQ(c.clamped, jsonNumberInt32(value, Int32OutOfRange::kClampToRange));
    EXPECT_EQ(c.zeroBeyond, jsonNumberInt32(value, Int32OutOfRange::kReadAsZero));
    EXPECT_EQ(c.memberClamped, jsonMemberInt32(root, "v", Int32OutOfRange::kClampToRange));
    EXPECT_EQ(c.memberZeroBeyond, jsonMemberInt32(root, "v", Int32OutOfRange::kReadAsZero));
    EXPECT_EQ(c.flag, jsonBool(value));
    EXPECT_EQ(c.flag, jsonMemberBool(root, "v"));
  }
}

TEST(SafeJsonTest, MissingNumbersReadAsZeroAndFalse) {
  // Covers an empty object, a number and null: the member is missing in each.
  for (const Json::Value& obj : {Json::Value(Json::objectValue), Json::Value(3), Json::Value()}) {
    EXPECT_EQ(0, jsonNumberInt32(jsonMember(obj, "v"), Int32OutOfRange::kClampToRange));
    EXPECT_EQ(0, jsonMemberInt32(obj, "v", Int32OutOfRange::kClampToRange));
    EXPECT_EQ(0, jsonMemberInt32(obj, "v", Int32OutOfRange::kReadAsZero));
    EXPECT_FALSE(jsonMemberBool(obj, "v"));
  }
  EXPECT_EQ(0, jsonNumberInt32(nullptr, Int32OutOfRange::kClampToRange));
  EXPECT_FALSE(jsonBool(nullptr));
  // NaN cannot come from JSON text, but a value built in code can hold it.
  const Json::Value nan(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(0, jsonNumberInt32(&nan, Int32OutOfRange::kClampToRange));
  EXPECT_EQ(0, jsonNumberInt32(&nan, Int32OutOfRange::kReadAsZero));
}

}  // namespace
}  // namespace doridoraz
