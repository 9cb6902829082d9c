/*
 * Converts between bytes and standard Base64 text. The encoder turns each 3 bytes into 4 letters
 * and pads a shorter last group with "=". The decoder first checks the length and strips up to two
 * trailing "=", then looks up each remaining character in a 256-entry table, so any character
 * outside the alphabet, "=" included, is refused. It then rebuilds 3 bytes per 4 letters, plus one
 * or two bytes from a short last group.
 */
#include "platform/base64.h"

#include <array>
#include <cstdint>

namespace doridoraz {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int8_t kNotInAlphabet = -1;

// Indexed by byte value; a byte that is not one of the 64 letters keeps -1, so decoding needs one
// lookup and one comparison per character.
constexpr std::array<int8_t, 256> makeDecodeTable() {
  std::array<int8_t, 256> table{};
  table.fill(kNotInAlphabet);
  for (int i = 0; i < 64; ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  }
  return table;
}

constexpr std::array<int8_t, 256> kDecodeTable = makeDecodeTable();

Result refuse(const std::string& why) { return Result::failure(Result::kGeneric, "invalid Base64: " + why); }

}  // namespace

std::string base64Encode(std::string_view bytes) {
  std::string text;
  // Exact output length: each started group of 3 bytes makes 4 letters, so 4 bytes take 8 letters.
  text.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                     static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                     static_cast<unsigned char>(bytes[i + 2]);
    text.push_back(kAlphabet[group >> 18]);
    text.push_back(kAlphabet[(group >> 12) & 63]);
    text.push_back(kAlphabet[(group >> 6) & 63]);
    text.push_back(kAlphabet[group & 63]);
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    // A trailing 1 or 2 bytes sit in the top of a 24-bit group; for "f" (0x66) the group is
    // 0x660000, giving the letters 25 and 32, "Zg", then "==".
    uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) {
      group |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    }
    text.push_back(kAlphabet[group >> 18]);
    text.push_back(kAlphabet[(group >> 12) & 63]);
    text.push_back(rest == 2 ? kAlphabet[(group >> 6) & 63] : '=');
    text.push_back('=');
  }
  return text;
}

Expected<std::string> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) {
    return refuse("length " + std::to_string(text.size()) + " is not a multiple of 4");
  }
  size_t padding = 0;
  // At most two "=" are stripped, so in "Z===" the third stays among the digits and is refused as
  // padding before the end.
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
    ++padding;
  }
  std::string_view digits = text.substr(0, text.size() - padding);
  std::string bytes;
  bytes.reserve(digits.size() / 4 * 3 + 2);
  uint32_t group = 0;
  int count = 0;
  for (size_t i = 0; i < digits.size(); ++i) {
    int8_t value = kDecodeTable[static_cast<unsigned char>(digits[i])];
    if (value == kNotInAlphabet) {
      return refuse(digits[i] == '=' ? "padding before the end" : "character at offset " + std::to_string(i));
    }
    group = group << 6 | static_cast<uint32_t>(value);
    if (++count == 4) {
      bytes.push_back(static_cast<char>(group >> 16));
      bytes.push_back(static_cast<char>((group >> 8) & 0xff));
      bytes.push_back(static_cast<char>(group & 0xff));
      group = 0;
      count = 0;
    }
  }
  // Two or three digits remain exactly when the padding is two or one.
  if (count == 2) {
    // Two digits hold 12 bits and the byte is the top 8: "Zg" is 25 and 32, group 1632, and 1632
    // >> 4 is 102 ("f").
    bytes.push_back(static_cast<char>(group >> 4));
  } else if (count == 3) {
    // Three digits hold 18 bits; the first byte is the top 8, and the second is the next 8 above
    // the 2 spare bits.
    bytes.push_back(static_cast<char>(group >> 10));
    bytes.push_back(static_cast<char>((group >> 2) & 0xff));
  }
  return bytes;
}

}  // namespace doridoraz
