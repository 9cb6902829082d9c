#pragma once

#include <json/value.h>

#include "platform/plist_value.h"
#include "platform/result.h"

namespace doridoraz {

// Conversions between the library's JSON values and property-list values, for dictionaries kept in property-list
// files. Any thread.

// Objects become dictionaries, arrays arrays, and texts, integers, reals and booleans keep their kind. Fails for a
// null anywhere inside, which a property list cannot hold.
Expected<PlistValue> plistFromJson(const Json::Value& json);

// The reverse; data becomes its Base64 text and a date its seconds since 1970-01-01 00:00 UTC.
Json::Value jsonFromPlist(const PlistValue& value);

}  // namespace doridoraz
