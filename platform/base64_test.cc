/*
 * Checks base64Encode and base64Decode against known pairs of bytes and text, round trips over
 * every byte value, and the exact refusal message for each kind of bad input.
 */
#include "platform/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace doridoraz {
namespace {

TEST(Base64Test, EncodesAndDecodesTheStandardVectors) {
  struct Vector {
    const char* bytes;
    const char* text;
  };
  const Vector vectors[] = {{"", ""},
                            {"f", "Zg=="},
                            {"fo", "Zm8="},
                            {"foo", "Zm9v"},
                            {"foob", "Zm9vYg=="},
                            {"fooba", "Zm9vYmE="},
                            {"foobar", "Zm9vYmFy"}};
  for (const auto& v : vectors) {
    SCOPED_TRACE(v.bytes);
    EXPECT_EQ(v.text, base64Encode(v.bytes));
    auto decoded = base64Decode(v.text);
    ASSERT_TRUE(decoded.ok()) << decoded.result().message();
    EXPECT_EQ(v.bytes, *decoded);
  }
}

TEST(Base64Test, EveryByteValueRoundTrips) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) {
    bytes.push_back(static_cast<char>(i));
  }
  // Lengths 0, 37, 74 and so on up to 222 end with every remainder modulo 3, so both kinds of
  // padding are tried. Taking the tail of the table puts the high byte values in every part.
  for (size_t length = 0; length <= bytes.size(); length += 37) {
    SCOPED_TRACE(length);
    std::string part = bytes.substr(bytes.size() - length);
    EXPECT_EQ(part, *base64Decode(base64Encode(part)));
  }
  // The last two letters of the alphabet are "+" and "/".
  EXPECT_EQ("+/8=", base64Encode("\xfb\xff"));
}

TEST(Base64Test, DecodeRefusesBadInput) {
  struct Refused {
    std::string text;
    const char* why;
  };
  // Offsets count from the start of the text with the trailing padding stripped. A NUL byte and a
  // byte above 127 are refused like any other character outside the alphabet.
  const Refused cases[] = {
      {"Zg", "length 2 is not a multiple of 4"},
      {"Zg=", "length 3 is not a multiple of 4"},
      {"Zm9vY", "length 5 is not a multiple of 4"},
      {"Z===", "padding before the end"},
      {"====", "padding before the end"},
      {"Zg==Zg==", "padding before the end"},
      {"=Zg=", "padding before the end"},
      {"Zm9-", "character at offset 3"},
      {"Zm_v", "character at offset 2"},
      {"Zm*v", "character at offset 2"},
      {"Zm9v\r\n\r\n", "character at offset 4"},
      {"Zm 9", "character at offset 2"},
      {std::string("Zm9\0", 4), "character at offset 3"},
      {"Zm9\xc3", "character at offset 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto decoded = base64Decode(c.text);
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(std::string("invalid Base64: ") + c.why, decoded.result().message());
  }
}

}  // namespace
}  // namespace doridoraz
