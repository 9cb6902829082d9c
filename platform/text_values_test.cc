/*
 * Checks the text and JSON readers against tables that give, for each input, the number and truth
 * value it must read as, and checks utf16Length against valid and broken UTF-8. Each row runs
 * under a trace of its input, so a failure names the row.
 */
#include "platform/text_values.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "testing/json_literal.h"

namespace doridoraz {
namespace {

TEST(TextValuesTest, TextsReadAsThePlatformReadsThem) {
  struct Case {
    const char* text;
    int64_t number;
    bool truth;
  };
  // "Yes" and "true" read as 0 but are true; "9223372036854775808", one past the largest value, is
  // held to INT64_MAX.
  constexpr Case kCases[] = {
      {"", 0, false},
      {" \t\n\f\v42x", 42, true},
      {"-7", -7, true},
      {"+0012", 12, true},
      {"-0", 0, false},
      {"000", 0, false},
      {"Yes", 0, true},
      {"true", 0, true},
      {"no", 0, false},
      {"9223372036854775807", INT64_MAX, true},
      {"9223372036854775808", INT64_MAX, true},
      {"-9223372036854775808", INT64_MIN, true},
      {"-99999999999999999999", INT64_MIN, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.number, textLongLongValue(c.text));
    EXPECT_EQ(c.truth, textBoolValue(c.text));
  }
}

TEST(TextValuesTest, JsonValuesReadByTheirType) {
  struct Case {
    const char* json;
    int64_t number;
    bool truth;
  };
  // "2.9" and "-2.9" truncate toward zero; "0.25" is 0 as a number yet true; a quoted text goes
  // through the text readers, so "t" gives 0 and true.
  constexpr Case kCases[] = {
      {"true", 1, true},
      {"false", 0, false},
      {"-3", -3, true},
      {"2.9", 2, true},
      {"-2.9", -2, true},
      {"0.25", 0, true},
      {"18446744073709551615", INT64_MAX, true},
      {"1e300", INT64_MAX, true},
      {"-1e300", INT64_MIN, true},
      {"\"17\"", 17, true},
      {"\"t\"", 0, true},
      {"null", 0, false},
      {"[1]", 0, false},
      {"{\"a\": 1}", 0, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.json);
    // Each literal is wrapped in a list and its first element taken, so scalar rows are read the
    // same way as the list and dictionary rows.
    const Json::Value value = parseJsonLiteral(std::string("[") + c.json + "]")[0];
    EXPECT_EQ(c.number, jsonLongLongValue(value));
    EXPECT_EQ(c.truth, jsonBoolValue(value));
  }
}

TEST(TextValuesTest, Utf16LengthCountsCodeUnitsOfValidUtf8Only) {
  struct Case {
    std::string text;
    std::optional<size_t> units;
  };
  const Case kCases[] = {
      {"", 0},
      {"12#", 3},
      {"\xC3\xA9", 1},                 // é: two bytes, one unit
      {"\xE6\x8B\x92", 1},             // a CJK character: three bytes, one unit
      {"\xF0\x9F\x98\x80", 2},         // outside the basic plane: a surrogate pair
      {"a\xF0\x9F\x98\x80" "b", 4},
      {"\xC3", std::nullopt},          // cut short
      {"\x80", std::nullopt},          // a continuation byte first
      {"\xC0\xAF", std::nullopt},      // overlong
      {"\xED\xA0\x80", std::nullopt},  // a surrogate
      {"\xF4\x90\x80\x80", std::nullopt},  // beyond U+10FFFF
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.units, utf16Length(c.text));
  }
}

}  // namespace
}  // namespace doridoraz
