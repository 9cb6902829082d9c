#pragma once

#include <string>
#include <string_view>

#include "platform/plist_value.h"
#include "platform/result.h"

namespace doridoraz {

// Property lists in the platform's XML form: an XML declaration, a plist DOCTYPE and one value inside
// <plist version="1.0">, with the elements dict (key, value pairs), array, string, integer, real, true, false,
// data (Base64) and date (ISO 8601 UTC, "2024-01-31T08:00:00Z"). Any thread; files are replaced atomically.

// The XML text of value. Fails only for text holding a NUL character, which XML cannot carry.
Expected<std::string> propertyListText(const PlistValue& value);

// The value of an XML property list. Fails, with a text that says where, for text that is not XML, a root other
// than <plist> holding one value, an unknown element, a dictionary key without its value, an integer, real, data or
// date that does not read as one, or nesting deeper than 256 levels.
Expected<PlistValue> parsePropertyList(std::string_view xml);

// Writes value as the whole file at path, atomically and owner-only (0600).
Result writePropertyListFile(const std::string& path, const PlistValue& value);

// The value of the file at path: fails when it is missing (code ENOENT), unreadable or not a property list.
Expected<PlistValue> readPropertyListFile(const std::string& path);

// The array or dictionary of the file at path; empty when the file is missing, unreadable, not a property list or
// holds another kind of value.
PlistValue::Array readPropertyListArray(const std::string& path);
PlistValue::Dictionary readPropertyListDictionary(const std::string& path);

}  // namespace doridoraz
