/*
 * Reads typed values out of JSON dictionaries without failing. Each reader finds its member
 * through jsonMember and converts what it finds into the wanted type. A missing or unsuited member
 * yields none, false or 0. readText takes only strings and readNumber only numbers and bools,
 * while readBool, readInteger and readUnsigned also parse strings. Numbers outside int64's range
 * are held at its ends rather than wrapped.
 */
#include "service/model_readings.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include "engine/safe_json.h"

namespace doridoraz {

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Saturates into int64: true gives 1 and false 0, an unsigned above int64's max gives kMax, and a
// double is truncated toward zero and held to [kMin, kMax], with NaN as 0. For example, 1e19 gives
// kMax and -2.7 gives -2.
int64_t numberOf(const Json::Value& value) {
  if (value.isBool()) {
    return value.asBool() ? 1 : 0;
  }
  if (value.isUInt64() && !value.isInt64()) {
    return kMax;
  }
  if (value.isInt64()) {
    return value.asInt64();
  }
  const double number = value.asDouble();
  if (std::isnan(number)) {
    return 0;
  }
  // 2^63 is exactly representable; anything at or beyond it is held to the range.
  if (number >= 9223372036854775808.0) {
    return kMax;
  }
  return number <= static_cast<double>(kMin) ? kMin : static_cast<int64_t>(number);
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The leading decimal number of a text, after white space and an optional sign.
int64_t textInteger(std::string_view text) {
  size_t at = 0;
  while (at < text.size() && isSpace(text[at])) {
    ++at;
  }
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  // Accumulated as a negative number, whose range is the larger one.
  int64_t value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    const int digit = text[at] - '0';
    // This checks that value * 10 - digit stays at or above kMin. With value -922337203685477580
    // and digit 9, the bound (kMin + 9) / 10 truncates to -922337203685477579, so the text
    // saturates; with digit 8 it passes and lands exactly on kMin.
    if (value < (kMin + digit) / 10) {
      return negative ? kMin : kMax;
    }
    value = value * 10 - digit;
  }
  if (negative) {
    return value;
  }
  // kMin has no positive counterpart, so "9223372036854775808" saturates to kMax instead of
  // overflowing on negation.
  return value == kMin ? kMax : -value;
}

// The decision rests on the first character after white space, an optional sign and leading zeros:
// 1-9, Y, y, T or t mean true. For example, "007" and "yes" are true, while "-0", "000", "no" and
// "" are false.
bool textBool(std::string_view text) {
  size_t at = 0;
  while (at < text.size() && isSpace(text[at])) {
    ++at;
  }
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    ++at;
  }
  while (at < text.size() && text[at] == '0') {
    ++at;
  }
  if (at == text.size()) {
    return false;
  }
  const char c = text[at];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

}  // namespace

std::optional<std::string> readText(const Json::Value& dictionary, const char* key) {
  const Json::Value* value = jsonMember(dictionary, key);
  if (value == nullptr || !value->isString()) {
    return std::nullopt;
  }
  return value->asString();
}

std::optional<int64_t> readNumber(const Json::Value& dictionary, const char* key) {
  const Json::Value* value = jsonMember(dictionary, key);
  if (value == nullptr || !(value->isNumeric() || value->isBool())) {
    return std::nullopt;
  }
  return numberOf(*value);
}

bool readBool(const Json::Value& dictionary, const char* key) {
  const Json::Value* value = jsonMember(dictionary, key);
  if (value == nullptr) {
    return false;
  }
  if (value->isBool()) {
    return value->asBool();
  }
  if (value->isNumeric()) {
    return value->asDouble() != 0.0;
  }
  if (value->isString()) {
    return textBool(value->asString());
  }
  return false;
}

int64_t readInteger(const Json::Value& dictionary, const char* key) {
  const Json::Value* value = jsonMember(dictionary, key);
  if (value == nullptr) {
    return 0;
  }
  if (value->isNumeric() || value->isBool()) {
    return numberOf(*value);
  }
  if (value->isString()) {
    return textInteger(value->asString());
  }
  return 0;
}

uint64_t readUnsigned(const Json::Value& dictionary, const char* key, uint64_t max) {
  const Json::Value* value = jsonMember(dictionary, key);
  // A uint64 member is taken whole, so values above int64's max are not cut to kMax by
  // readInteger. Anything else, strings included, goes through readInteger, where zero or a
  // negative gives 0.
  if (value != nullptr && value->isUInt64()) {
    return std::min<uint64_t>(value->asUInt64(), max);
  }
  const int64_t integer = readInteger(dictionary, key);
  if (integer <= 0) {
    return 0;
  }
  return std::min<uint64_t>(static_cast<uint64_t>(integer), max);
}

}  // namespace doridoraz
