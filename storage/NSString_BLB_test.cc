#include "storage/NSString_BLB.h"

#include <gtest/gtest.h>

namespace doridoraz {
namespace {

TEST(NSStringBLBTest, TrimRemovesWhitespaceAndLineBreaksAtBothEnds) {
  struct Case {
    const char* given;
    const char* trimmed;
  };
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
  EXPECT_EQ("/bucket//key", blb_stringByAppendingPathComponentForURL("/bucket/", "/key"));
}

}  // namespace
}  // namespace doridoraz
