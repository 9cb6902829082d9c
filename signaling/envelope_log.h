#pragma once

#include <json/value.h>

#include <string>
#include <string_view>

namespace doridoraz {

// Service envelopes as log lines show them. Any thread; no state.

// The copy of an envelope that a log line writes: the body's service token left out, and the body's "mediaSignal"
// (the engine's message, compressed: SDP with both sides' ICE passwords, the application key) given only as its
// size, "<n bytes>". The engine logs each message that it sends or takes in itself, redacted; decoding it here again
// would cost an inflation per line for a second copy.
Json::Value envelopeLogCopy(const Json::Value& envelope);

// envelopeLogCopy as one line of compact JSON with every other credential hidden (redactCredentialsForLog).
std::string envelopeForLog(const Json::Value& envelope);

// The same line as envelopeForLog(envelope), made from compactText, the envelope's compact text
// (compactJsonText) as it is sent, in one pass over the text that hides credentials member by member, instead of a
// copy of the envelope and a second pass over the line. Should the text not
// read as an object (it always does when it is the envelope's compact text), the line is made from the envelope.
std::string envelopeForLog(const Json::Value& envelope, std::string_view compactText);

}  // namespace doridoraz
