#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/vexo_string.h"

namespace doridoraz {

// Conversions between platform texts and the engine's UTF-8 strings. A platform text is a
// std::optional<std::string>: absent, or valid UTF-8. Going to the engine, an absent text becomes the empty
// string; coming from it, bytes that are not valid UTF-8 become an absent text. (stdStringForString, the text's
// bytes with absent as empty, comes with the engine.) Any thread; no state.

// True when bytes are well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool isValidUtf8(std::string_view bytes);
// The text of exactly these bytes; empty for the empty string; absent when the bytes are not valid UTF-8.
std::optional<std::string> stringForStdString(const std::string& bytes);
// The text's UTF-8 bytes; an absent or empty text gives the empty string.
std::string convert2CString(const std::optional<std::string>& text);
// The text of these bytes: the empty string gives an empty text; bytes that are not valid UTF-8, an absent one.
std::optional<std::string> convert2NString(const std::string& bytes);

}  // namespace doridoraz
