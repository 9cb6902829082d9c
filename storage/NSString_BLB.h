#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace doridoraz {

// Text operations of the storage client. Any thread.

// The text without white space and line breaks at either end (ASCII and the Unicode space and line separators).
std::string blb_trim(std::string_view text);
// True when the trimmed text is not empty; an absent text counts as empty.
bool blb_isNotEmpty(const std::optional<std::string>& text);
bool blb_isNotEmpty(std::string_view text);
// text + component when text ends in "/", else text + "/" + component; the component is taken as it is.
std::string blb_stringByAppendingPathComponentForURL(std::string_view text, std::string_view component);
// The application's documents directory, walked to at each call (StorePath). While the data root cannot be reached
// (no descriptor left), its Documents folder under kRefusedDataRoot, where every file operation fails: the operation
// that asked fails alone, and the next call looks again.
std::string blb_documentDirectory();
// text with the letters A to Z lower-cased and every other byte as it is, whatever the process's locale, so that
// host names, extensions and list entries compare the same everywhere.
std::string asciiLowerCased(std::string text);

// Numbers and truth values read from text as the platform's text class reads them: leading blanks skipped, an
// optional sign, then the digits up to the first other character; 0 (false) when there are none. Out-of-range
// numbers stop at the type's limit.
int32_t blb_intValue(std::string_view text);
int64_t blb_longLongValue(std::string_view text);
// True when the first character after the blanks, an optional sign and leading zeros is "Y", "y", "T", "t" or a
// digit 1 to 9.
bool blb_boolValue(std::string_view text);

}  // namespace doridoraz
