/*
 * Table tests of the text helpers: trimming of ASCII and Unicode blanks, emptiness of absent or
 * blank text, slash joining, number and truth readings with their clamps, and ASCII-only
 * lower-casing. Each case runs under SCOPED_TRACE, so a failure names its input.
 */
#include "storage/NSString_BLB.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

namespace doridoraz {
namespace {

TEST(NSStringBLBTest, TrimRemovesWhitespaceAndLineBreaksAtBothEnds) {
  struct Case {
    const char* given;
    const char* trimmed;
  };
  // The UTF-8 cases are a no-break space, an ideographic space and a line separator, each removed
  // as a whole sequence, plus a two-byte letter that stays because it is not a blank.
  constexpr Case kCases[] = {
      {"  key  ", "key"},
      {"\t\r\n key \n", "key"},
      {"a b", "a b"},
      {"\xC2\xA0" "key" "\xE3\x80\x80", "key"},  // no-break space and ideographic space
      {"\xE2\x80\xA8" "x", "x"},                 // line separator
      {"\xC3\xA9", "\xC3\xA9"},                  // a letter stays
      {"", ""},
      {" \n ", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(c.trimmed, blb_trim(c.given));
  }
}

TEST(NSStringBLBTest, BlanksAndLineBreaksOnlyCountAsEmpty) {
  EXPECT_FALSE(blb_isNotEmpty(std::optional<std::string>()));
  EXPECT_FALSE(blb_isNotEmpty(std::optional<std::string>("")));
  EXPECT_FALSE(blb_isNotEmpty(std::optional<std::string>(" \n\t ")));
  EXPECT_TRUE(blb_isNotEmpty(std::optional<std::string>(" a ")));
}

TEST(NSStringBLBTest, AppendingAComponentInsertsOneSlashAtMost) {
  EXPECT_EQ("/bucket/key", blb_stringByAppendingPathComponentForURL("/bucket/", "key"));
  EXPECT_EQ("/bucket/key", blb_stringByAppendingPathComponentForURL("/bucket", "key"));
  // The component keeps its own leading slash, so two slashes appear.
  EXPECT_EQ("/bucket//key", blb_stringByAppendingPathComponentForURL("/bucket/", "/key"));
}

TEST(NSStringBLBTest, NumbersAndTruthValuesReadAsThePlatformReadsThem) {
  struct Case {
    const char* text;
    int64_t longLong;
    int32_t integer;
    bool truth;
  };
  // Past 2^32 the 64-bit reading keeps the value while blb_intValue clamps to the 32-bit limits;
  // past the 64-bit range the reading itself stops at INT64_MAX or INT64_MIN. "true" and "YES"
  // read 0 as numbers but true as truth values. "-0" and "0" are false, while "007" is true
  // because leading zeros are skipped.
  constexpr Case kCases[] = {
      {"", 0, 0, false},
      {"  42 ", 42, 42, true},
      {"-7x", -7, -7, true},
      {"+12abc", 12, 12, true},
      {"abc", 0, 0, false},
      {"-0", 0, 0, false},
      {"0", 0, 0, false},
      {"007", 7, 7, true},
      {"true", 0, 0, true},
      {"YES", 0, 0, true},
      {"false", 0, 0, false},
      {"4294967296", 4294967296, INT32_MAX, true},
      {"-4294967296", -4294967296, INT32_MIN, true},
      {"9223372036854775807", INT64_MAX, INT32_MAX, true},
      {"9223372036854775808", INT64_MAX, INT32_MAX, true},
      {"-9223372036854775808", INT64_MIN, INT32_MIN, true},
      {"-99999999999999999999", INT64_MIN, INT32_MIN, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.longLong, blb_longLongValue(c.text));
    EXPECT_EQ(c.integer, blb_intValue(c.text));
    EXPECT_EQ(c.truth, blb_boolValue(c.text));
  }
}

TEST(NSStringBLBTest, AsciiLowerCasingChangesOnlyTheLettersAToZ) {
  struct Case {
    const char* given;
    const char* lowered;
  };
  // The ASCII neighbours of A and Z stay, and so does every byte above 0x7F, so a UTF-8 capital
  // keeps its case.
  constexpr Case kCases[] = {
      {"HTTPS://Static.Example.COM:8080/Path", "https://static.example.com:8080/path"},
      {"JPG ", "jpg "},
      {"@[`{", "@[`{"},                            // the neighbours of A to Z
      {"\xC3\x89T\xC3\x89", "\xC3\x89t\xC3\x89"},  // É stays, as every byte of UTF-8 above 0x7F
      {"", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(c.lowered, asciiLowerCased(c.given));
  }
}

}  // namespace
}  // namespace doridoraz
