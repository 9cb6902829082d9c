#pragma once

#include <json/value.h>

#include <cstdint>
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

// How a number beyond the range of int32_t reads: held to the nearer end of the range (so that a failure code
// stays a failure), or as 0. The engine's managers differ here, and each keeps its own way.
enum class Int32OutOfRange { kClampToRange, kReadAsZero };
// A number read as a signed 32-bit integer: a real truncated toward zero, NaN as 0, a number beyond the range as
// outOfRange says. Anything else (a boolean too, null, text, array, object, missing) reads as 0.
int32_t jsonNumberInt32(const Json::Value* value, Int32OutOfRange outOfRange);
// The member key of obj read as a signed 32-bit integer: a number as jsonNumberInt32, a boolean as 1 or 0,
// anything else as 0.
int32_t jsonMemberInt32(const Json::Value& obj, const char* key, Int32OutOfRange outOfRange);
// A value read as a flag: a boolean as it is, a number as "not zero", anything else (or nothing) as false.
bool jsonBool(const Json::Value* value);
// The member key of obj read as a flag, as jsonBool.
bool jsonMemberBool(const Json::Value& obj, const char* key);

}  // namespace doridoraz
