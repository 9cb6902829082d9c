/*
 * Checks that vprintfText gives the whole formatted text, including empty output, and does not cut
 * long results short.
 */
#include "platform/printf_text.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

namespace doridoraz {
namespace {

std::string printfText(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string printfText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vprintfText(format, args);
  // vprintfText leaves ending args to its caller.
  va_end(args);
  return text;
}

TEST(PrintfTextTest, FormatsTheWholeText) {
  EXPECT_EQ("", printfText("%s", ""));
  EXPECT_EQ("plain", printfText("plain"));
  EXPECT_EQ("call ch-1 -3 0x1f", printfText("call %s %d 0x%x", "ch-1", -3, 31));
  // At 100000 characters, the text checks that the result is not cut at some small buffer size.
  const std::string longText(100000, 'x');
  EXPECT_EQ("[" + longText + "]", printfText("[%s]", longText.c_str()));
}

}  // namespace
}  // namespace doridoraz
