#pragma once

#include <json/value.h>

#include <optional>
#include <string>

namespace doridoraz {

// The engine's messages as they ride in a service envelope's body: "mediaSignal" holds the message's JSON text,
// zlib-compressed, in standard Base64. Any thread; no state.

// The engine message in a "mediaSignal" text; nothing when it is not Base64, not one zlib stream (or inflates
// beyond the codec's bound), or not a JSON object.
std::optional<Json::Value> decodeMediaSignal(const std::string& mediaSignal);

// The "mediaSignal" text of an engine message.
std::string encodeMediaSignal(const Json::Value& engineMessage);

}  // namespace doridoraz
