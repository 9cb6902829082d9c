#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace doridoraz {

// The length of text as the platform's strings count it: the number of UTF-16 code units of the UTF-8 text. None
// when text is not valid UTF-8 (overlong forms, surrogates and values past U+10FFFF included). Any thread.
std::optional<size_t> utf16Length(std::string_view text);

}  // namespace doridoraz
