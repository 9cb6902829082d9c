/*
 * Reads numbers and truth values out of texts and JSON values, and counts the UTF-16 units of
 * UTF-8 text, keeping no state. The JSON readers switch on the value's type and hand a string to
 * the text readers, so a number sent as text gives the same answer as the number. Every input gets
 * an answer: numbers out of range stop at the int64_t limits, and only utf16Length can answer
 * nothing.
 */
#include "platform/text_values.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace doridoraz {

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The index of the first character that is not white space; the text's size when there is none, so
// an empty text gives 0.
size_t skipSpace(std::string_view text) {
  size_t at = 0;
  while (at < text.size() && isSpace(text[at])) {
    ++at;
  }
  return at;
}

}  // namespace

int64_t textLongLongValue(std::string_view text) {
  size_t at = skipSpace(text);
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  // Accumulated as a negative number, whose range holds the smallest value.
  int64_t value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    const int digit = text[at] - '0';
    // value * 10 - digit stays at or above kMin exactly when value is at least (kMin + digit) /
    // 10, since the division truncates toward zero, which rounds a negative quotient up. For
    // 9223372036854775809, value -922337203685477580 is below (kMin + 9) / 10 =
    // -922337203685477579, so the limit is returned; with a last digit 8 the check passes and
    // value reaches kMin exactly.
    if (value < (kMin + digit) / 10) {
      return negative ? kMin : kMax;
    }
    value = value * 10 - digit;
  }
  if (negative) {
    return value;
  }
  // Only kMin has no positive counterpart: the digits 9223372036854775808 reach it and are held to
  // kMax.
  return value == kMin ? kMax : -value;
}

bool textBoolValue(std::string_view text) {
  size_t at = skipSpace(text);
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    ++at;
  }
  // Leading zeros are passed over, so "000" and "-0" end here and are false, while "0012" is read
  // at its 1 and is true.
  while (at < text.size() && text[at] == '0') {
    ++at;
  }
  if (at == text.size()) {
    return false;
  }
  const char c = text[at];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

int64_t jsonLongLongValue(const Json::Value& value) {
  switch (value.type()) {
    case Json::booleanValue:
      return value.asBool() ? 1 : 0;
    case Json::intValue:
      return value.asInt64();
    case Json::uintValue:
      // An unsigned value above kMax, such as 18446744073709551615, is held to kMax.
      return value.asUInt64() > static_cast<uint64_t>(kMax) ? kMax : static_cast<int64_t>(value.asUInt64());
    case Json::realValue: {
      const double number = value.asDouble();
      if (std::isnan(number)) {
        return 0;
      }
      // 2^63 is exactly representable; anything at or beyond it is held to the range.
      if (number >= 9223372036854775808.0) {
        return kMax;
      }
      // kMin is exactly -2^63 as a double, so anything at or below it gives kMin; in between, the
      // cast truncates toward zero, so -2.9 gives -2.
      return number <= static_cast<double>(kMin) ? kMin : static_cast<int64_t>(number);
    }
    case Json::stringValue:
      return textLongLongValue(value.asString());
    default:
      return 0;
  }
}

bool jsonBoolValue(const Json::Value& value) {
  switch (value.type()) {
    case Json::booleanValue:
      return value.asBool();
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue:
      // asDouble covers all three number types, so 0.25 is true even though its integer value is
      // 0.
      return value.asDouble() != 0.0;
    case Json::stringValue:
      return textBoolValue(value.asString());
    default:
      return false;
  }
}

std::optional<size_t> utf16Length(std::string_view text) {
  size_t units = 0;
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t length;
    uint32_t c;
    if (lead < 0x80) {
      length = 1;
      c = lead;
    } else if (lead >= 0xC2 && lead < 0xE0) {
      length = 2;
      c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead < 0xF0) {
      length = 3;
      c = lead & 0x0F;
    } else if (lead >= 0xF0 && lead < 0xF5) {
      length = 4;
      c = lead & 0x07;
    } else {
      return std::nullopt;
    }
    if (i + length > text.size()) {
      return std::nullopt;
    }
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) {
        return std::nullopt;
      }
      c = (c << 6) | (next & 0x3F);
    }
    // A three-byte form below 0x800 is overlong, and ED A0 80 decodes to 0xD800, a surrogate. A
    // four-byte form below 0x10000 is overlong, and F4 90 80 80 decodes to 0x110000.
    const bool overlongOrSurrogate = length == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF));
    if (overlongOrSurrogate || (length == 4 && (c < 0x10000 || c > 0x10FFFF))) {
      return std::nullopt;
    }
    units += c >= 0x10000 ? 2 : 1;
    i += length;
  }
  return units;
}

}  // namespace doridoraz
