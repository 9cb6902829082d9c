#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace doridoraz {

// Logged copies of messages that may carry secrets (relay passwords, tokens, keys, ICE passwords, the stream key
// of a push address). Only the logged copy is redacted; the message that is sent or used stays unchanged. Any
// thread; no state.

// True when a JSON member of this name holds a credential: "pwd" or "appkey", or a name that contains "password",
// "passwd", "secret", "token" or "credential", in any letter case.
bool isCredentialName(std::string_view name);

// The copy of text for a log line. Member names are read as the engine's JSON reader reads them (escapes decoded,
// comments skipped around the colon), and the value of every member with a credential name (a string, a number, a
// bare word, or a whole object or array) becomes "***", at any depth; an "rtmpUrl" keeps its address without the
// stream key (redactPushUrlForLog); a string holding SDP text keeps it without ICE passwords (redactSdpForLog).
// Everything else is kept byte for byte, so the line keeps its layout. The text need not be well-formed JSON: a
// cut or malformed text is redacted as far as it goes.
std::string redactCredentialsForLog(std::string_view text);
// The same, appended to out.
void appendRedactedForLog(std::string_view text, std::string& out);
// Appends the member quotedName:value to out as redactCredentialsForLog writes it within a text: quotedName is a
// member name as written (quotes included), value its whole value as written, with no white space or comment
// around it.
void appendMemberRedactedForLog(std::string_view quotedName, std::string_view value, std::string& out);

// SDP text for a log line: the value of every "a=ice-pwd:" attribute becomes "***".
std::string redactSdpForLog(std::string_view sdp);

// Test seam: observer is called, on the redacting thread, with each text that redactCredentialsForLog redacts. An
// empty function removes it.
using RedactionObserver = std::function<void(std::string_view text)>;
void setRedactionObserverForTesting(RedactionObserver observer);

// DTMF digits for a log line: only how many characters there are, "<n digits>" ("<1 digit>" for one), since such
// digits are often a PIN. The digits sent or reported stay unchanged.
std::string dtmfDigitsForLog(std::string_view digits);

// A push address for a log line: the last part of its path (the stream key) and any query become "***"
// ("rtmp://host/app/key?auth=1" is logged as "rtmp://host/app/***"); a text that is no URL becomes "***" whole.
std::string redactPushUrlForLog(std::string_view url);

}  // namespace doridoraz
