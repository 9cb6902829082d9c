#pragma once

#include <json/value.h>

#include <optional>
#include <string>
#include <string_view>

namespace doridoraz {

// JSON text as the platform writes it. Objects and arrays only; texts stay UTF-8 (never \u escapes), "/" stays
// as it is, members in key order, no comments (not even those that a value kept from the text it was read from).
// Nothing for a value that is not an object or an array, and for one holding a number that JSON cannot write (NaN,
// the infinities). Any thread; no state.

// One line, no added white space: {"a":1,"b":[true]}
std::optional<std::string> compactJsonText(const Json::Value& value);

// Appends the compact text of a value of any type (a scalar too) to out, as compactJsonText writes it within its
// object or array. False when it cannot be written so: a number JSON cannot write, or a comment that the value kept
// from its text (compactJsonText then writes the value by another route); out then holds a part of the text.
bool appendCompactJsonText(const Json::Value& value, std::string& out);

// Indented by two spaces per level, "key" : value, line feeds kept, no line feed after the last brace.
std::optional<std::string> prettyJsonText(const Json::Value& value);

// Appends text as a quoted JSON string, escaped as the JSON writer escapes with UTF-8 kept as it is: the quote, the
// backslash and the control characters, the five with short forms written so, the others as \u00xx.
void appendJsonQuoted(std::string_view text, std::string& out);

}  // namespace doridoraz
