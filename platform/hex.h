#pragma once

#include <string>
#include <string_view>

namespace doridoraz {

namespace hex_internal {
inline std::string hexText(std::string_view bytes, const char* digits) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 0x0f]);
  }
  return text;
}
}  // namespace hex_internal

// Bytes as hexadecimal text, two digits a byte: "\x01\xab" gives "01ab" (lower case) or "01AB" (upper case).
inline std::string hexLower(std::string_view bytes) { return hex_internal::hexText(bytes, "0123456789abcdef"); }
inline std::string hexUpper(std::string_view bytes) { return hex_internal::hexText(bytes, "0123456789ABCDEF"); }

}  // namespace doridoraz
