#pragma once

#include <optional>
#include <string>

namespace doridoraz {

// A platform text is held as std::optional<std::string>: absent, or UTF-8 text.

// The text's UTF-8 bytes; an absent or empty text gives an empty string.
std::string stdStringForString(const std::optional<std::string>& text);

}  // namespace doridoraz
