#pragma once

#include <json/value.h>

#include <string>
#include <string_view>

namespace doridoraz {

// Reading JSON from outside (the network, a peer) without letting JsonCpp throw: every read checks the type
// first, and a value of the wrong type reads as missing. Any thread; no state.

// Parses text into root. False, with root left null, when the text is not JSON or its root is not an object.
bool parseJsonObject(std::string_view text, Json::Value& root);

// The member key of obj; null when obj is not an object or has no such member.
const Json::Value* jsonMember(const Json::Value& obj, const char* key);
// The member key of obj when it is an object; an empty object otherwise.
const Json::Value& jsonObjectMember(const Json::Value& obj, const char* key);
// A value read as text: a string as it is, a number or boolean as JsonCpp writes it ("12", "true"), anything
// else (null, array, object, missing) as empty text.
std::string jsonText(const Json::Value* value);
// The member key of obj read as text, as jsonText.
std::string jsonMemberText(const Json::Value& obj, const char* key);

}  // namespace doridoraz
