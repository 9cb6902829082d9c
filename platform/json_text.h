#pragma once

#include <json/value.h>

#include <optional>
#include <string>

namespace doridoraz {

// JSON text as the platform writes it. Objects and arrays only; texts stay UTF-8 (never \u escapes), "/" stays
// as it is, members in key order. Nothing for a value that is not an object or an array, and for one holding a
// number that JSON cannot write (NaN, the infinities). Any thread; no state.

// One line, no added white space: {"a":1,"b":[true]}
std::optional<std::string> compactJsonText(const Json::Value& value);

// Indented by two spaces per level, "key" : value, line feeds kept, no line feed after the last brace.
std::optional<std::string> prettyJsonText(const Json::Value& value);

}  // namespace doridoraz
