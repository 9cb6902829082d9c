#pragma once

#include <json/value.h>

#include <cstdint>
#include <optional>
#include <string>

namespace doridoraz {

// How the service reads the values of a received JSON dictionary into typed fields, the way the platform's number
// and text objects answer boolValue, longLongValue and unsignedIntValue. A value of a type that a reading does not
// take reads as missing; nothing here throws. Any thread; no state.

// A text as it comes; anything else (a number, null, a list, an object, or no member) is none.
std::optional<std::string> readText(const Json::Value& dictionary, const char* key);
// A number as it comes, truncated toward zero and held to the int64_t range; a boolean as 1 or 0; anything else is
// none.
std::optional<int64_t> readNumber(const Json::Value& dictionary, const char* key);
// The boolean reading: a boolean as it is; a number as "not zero"; a text as true when, after leading white space,
// an optional sign and leading zeros, it starts with 'Y', 'y', 'T', 't' or a digit 1 to 9; anything else false.
bool readBool(const Json::Value& dictionary, const char* key);
// The integer reading: a number as readNumber; a text by its leading decimal digits after white space and an
// optional sign (held to the int64_t range; 0 without digits); anything else 0.
int64_t readInteger(const Json::Value& dictionary, const char* key);
// The unsigned reading of a number or a text by the integer reading, held to 0 .. max.
uint64_t readUnsigned(const Json::Value& dictionary, const char* key, uint64_t max);

}  // namespace doridoraz
