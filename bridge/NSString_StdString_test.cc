/*
 * Checks the text conversions both ways. Absent and empty texts reach the engine as empty, the
 * empty string comes back as an empty rather than an absent text, valid UTF-8 is kept byte for
 * byte, and invalid bytes become absent.
 */
#include "bridge/NSString_StdString.h"

#include <gtest/gtest.h>

#include <string>

namespace doridoraz {
namespace {

TEST(NSStringStdStringTest, AbsentAndEmptyTextsReachTheEngineAsEmpty) {
  EXPECT_EQ("", stdStringForString(std::nullopt));
  EXPECT_EQ("", stdStringForString(std::string()));
  EXPECT_EQ("", convert2CString(std::nullopt));
  EXPECT_EQ("", convert2CString(std::string()));
  EXPECT_EQ("中国移动", convert2CString(std::string("中国移动")));
}

TEST(NSStringStdStringTest, EmptyStringBecomesAnEmptyTextNotAnAbsentOne) {
  EXPECT_EQ(std::optional<std::string>(""), stringForStdString(""));
  EXPECT_EQ(std::optional<std::string>(""), convert2NString(""));
}

TEST(NSStringStdStringTest, ValidUtf8IsKeptByteForByte) {
  // "\xC2\x80" decodes to 0x80, exactly the two-byte form's smallest value, so that lower bound is
  // inclusive. "\xF4\x8F\xBF\xBF" decodes to 0x10FFFF, the highest value allowed.
  const std::string cases[] = {"plain",    "中国电信",     "\xF0\x9F\x93\x9E call", std::string("a\0b", 3),
                               "\xC2\x80", "\xEF\xBF\xBF", "\xF4\x8F\xBF\xBF"};
  for (const auto& bytes : cases) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(std::optional<std::string>(bytes), stringForStdString(bytes));
    EXPECT_EQ(std::optional<std::string>(bytes), convert2NString(bytes));
  }
}

TEST(NSStringStdStringTest, InvalidUtf8BecomesAnAbsentText) {
  // The unlabelled last case starts with a five-byte lead, which matches none of the three forms,
  // so it fails at its first byte.
  const std::string cases[] = {
      "\x80",              // a continuation byte alone
      "\xC0\x80",          // overlong zero
      "\xE0\x80\xAF",      // overlong slash
      "\xED\xA0\x80",      // a surrogate
      "\xF4\x90\x80\x80",  // past U+10FFFF
      "\xE4\xB8",          // cut short
      "ok\xFF",            // never valid
      "\xF8\x88\x80\x80\x80",
  };
  for (const auto& bytes : cases) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    EXPECT_FALSE(isValidUtf8(bytes));
    EXPECT_EQ(std::nullopt, stringForStdString(bytes));
    EXPECT_EQ(std::nullopt, convert2NString(bytes));
    // Round trip: invalid bytes become absent, and absent then reaches the engine as the empty
    // string.
    EXPECT_EQ("", convert2CString(convert2NString(bytes)));
  }
}

}  // namespace
}  // namespace doridoraz
