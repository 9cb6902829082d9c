#include "platform/utf16_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace doridoraz {
namespace {

struct LengthCase {
  std::string text;
  std::optional<size_t> units;
};

TEST(Utf16TextTest, CountsCodeUnitsAndRefusesWhatIsNotUtf8) {
  const LengthCase cases[] = {
      {"", 0},
      {"abc", 3},
      {"\xC3\xA9", 1},                      // é: two bytes, one unit
      {"\xE8\x87\xAA\xE5\xAE\x9A", 2},      // two CJK characters
      {"\xF0\x9F\x98\x80", 2},              // outside the basic plane: a surrogate pair
      {"\xEF\xBF\xBF", 1},                  // U+FFFF
      {"\xC0\xAF", std::nullopt},           // overlong
      {"\xE0\x80\xAF", std::nullopt},       // overlong
      {"\xED\xA0\x80", std::nullopt},       // a surrogate
      {"\xF4\x90\x80\x80", std::nullopt},   // past U+10FFFF
      {"\xE8\x87", std::nullopt},           // cut short
      {"a\x80", std::nullopt},              // a lone continuation byte
      {std::string("a\0b", 3), 3},          // NUL is a character
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.units, utf16Length(c.text));
  }
}

}  // namespace
}  // namespace doridoraz
