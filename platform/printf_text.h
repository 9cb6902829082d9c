#pragma once

#include <cstdarg>
#include <string>

namespace doridoraz {

// The text that vprintf would write for format and args, whole, however long. Empty when format makes no output or
// cannot be formatted. Uses args up (the caller still ends it with va_end). Any thread.
std::string vprintfText(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

}  // namespace doridoraz
