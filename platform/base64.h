#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace doridoraz {

// Standard Base64 (alphabet "A-Z a-z 0-9 + /", "=" padding), one line without breaks. Any thread.

std::string base64Encode(std::string_view bytes);

// The bytes of a standard Base64 text. Refused, with a text that says why: a character outside the alphabet
// (whitespace and the URL-safe "-" and "_" included), a length that is not a multiple of 4, "=" anywhere but in the
// last two places, or a lone character in the last group.
Expected<std::string> base64Decode(std::string_view text);

}  // namespace doridoraz
