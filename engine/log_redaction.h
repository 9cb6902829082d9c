#pragma once

#include <string>
#include <string_view>

namespace doridoraz {

// Logged copies of messages that may carry secrets (relay passwords, tokens, keys). Only the logged copy is
// redacted; the message that is sent or used stays unchanged. Any thread; no state.

// True when a JSON member of this name holds a credential: "pwd", or a name that contains "password", "passwd",
// "secret", "token" or "credential", in any letter case.
bool isCredentialName(std::string_view name);

// The copy of text for a log line: the value of every member with a credential name (a string, a number, a bare
// word, or a whole object or array) becomes "***", at any depth; everything else is kept byte for byte, so the
// line keeps its layout. The text need not be well-formed JSON: a cut or malformed text is redacted as far as it
// goes.
std::string redactCredentialsForLog(std::string_view text);

}  // namespace doridoraz
