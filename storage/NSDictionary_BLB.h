#pragma once

#include <json/value.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace doridoraz {

// The Base64 of a dictionary's compact JSON text ("\/" written "/"), as the upload-callback headers and bodies
// carry it; "e30=" (an empty object) when the value is not a dictionary. While the storage client's log is on, the
// JSON text is written as the debug line "callback json - <text>". Any thread.
std::string base64JsonString(const Json::Value& dictionary);

// The JSON object that a server's answer holds, read with the default settings; nothing when the text is not JSON,
// nests too deep, or is not an object. Never throws. Any thread.
std::optional<Json::Value> blb_jsonObjectOf(std::string_view text);

// An entry of a server's dictionary read as a signed 64-bit number, as the platform's number and text classes read
// it: an integer as it is (stopping at the type's limits), a real number cut toward zero (likewise), a text's
// leading digits (blb_longLongValue), anything else 0. Any thread.
int64_t blb_longLongValueOf(const Json::Value& value);

}  // namespace doridoraz
