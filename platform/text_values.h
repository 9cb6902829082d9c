#pragma once

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace doridoraz {

// Numbers and truth values read the way the platform's text and number objects answer longLongValue and boolValue,
// for values that a server or a store may send as a number, a boolean or a text. Any thread; no state.

// Leading white space skipped, an optional sign, then the decimal digits up to the first other character; 0 when
// there are none; a value beyond the int64_t range stops at its limit.
int64_t textLongLongValue(std::string_view text);
// True when the first character after the white space, an optional sign and leading zeros is 'Y', 'y', 'T', 't' or
// a digit 1 to 9.
bool textBoolValue(std::string_view text);

// A boolean as 1 or 0; a number truncated toward zero and held to the int64_t range (NaN as 0); a text by
// textLongLongValue; anything else (null, a list, a dictionary) 0.
int64_t jsonLongLongValue(const Json::Value& value);
// A boolean as it is; a number as "not zero"; a text by textBoolValue; anything else false.
bool jsonBoolValue(const Json::Value& value);

// The number of UTF-16 code units of text, as the platform counts a text's length; nothing when text is not valid
// UTF-8 (overlong forms and surrogates included).
std::optional<size_t> utf16Length(std::string_view text);

}  // namespace doridoraz
