#pragma once

#include <json/value.h>

#include <string>

namespace doridoraz {

// The Base64 of a dictionary's compact JSON text ("\/" written "/"), as the upload-callback headers and bodies
// carry it; "e30=" (an empty object) when the value is not a dictionary. While the storage client's log is on, the
// JSON text is written as the debug line "callback json - <text>". Any thread.
std::string base64JsonString(const Json::Value& dictionary);

}  // namespace doridoraz
