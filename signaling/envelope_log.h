#pragma once

#include <json/value.h>

#include <optional>
#include <string>
#include <string_view>

namespace doridoraz {

// Service envelopes as log lines show them. Any thread; no state.

// The copy of an envelope that a log line writes: the body's service token left out, the body's "mediaSignal"
// (the engine's message, compressed: SDP with both sides' ICE passwords, the application key) given only as its
// size, "<n bytes>", and the body's "dtmf" (digits often a PIN) only as their count, "<n digits>". The engine logs
// each message that it sends or takes in itself, redacted; decoding it here again would cost an inflation per line
// for a second copy.
Json::Value envelopeLogCopy(const Json::Value& envelope);

// envelopeLogCopy as one line of compact JSON with every other credential hidden (redactCredentialsForLog), written
// from the envelope in one walk, as the sent line is (see sentEnvelopeTexts), without a copy of its tree.
std::string envelopeForLog(const Json::Value& envelope);

// What sending an envelope writes.
struct SentEnvelopeTexts {
  // compactJsonText(envelope), as it is sent.
  std::string wire;
  // The log prefix, then envelopeForLog(envelope).
  std::string logLine;
};

// The wire text and the log line of an envelope, written in one walk over the envelope: each member's log form is
// made from the text just written for it, credentials hidden member by member, instead of from a copy of the
// envelope and more passes over text. None when the envelope is no object or compactJsonText gives none.
std::optional<SentEnvelopeTexts> sentEnvelopeTexts(const Json::Value& envelope, std::string_view logPrefix);

}  // namespace doridoraz
