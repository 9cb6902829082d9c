/*
 * Counts the UTF-16 code units of UTF-8 text in one pass, decoding each sequence from its lead
 * byte. It returns none for any malformed, cut-short, overlong, surrogate or out-of-range
 * sequence.
 */
#include "platform/utf16_text.h"

#include <cstdint>

namespace doridoraz {

std::optional<size_t> utf16Length(std::string_view text) {
  size_t units = 0;
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t length;
    uint32_t c;
    if (lead < 0x80) {
      length = 1;
      c = lead;
    } else if (lead >= 0xC2 && lead < 0xE0) {
      length = 2;
      c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead < 0xF0) {
      length = 3;
      c = lead & 0x0F;
    } else if (lead >= 0xF0 && lead < 0xF5) {
      length = 4;
      c = lead & 0x07;
    } else {
      return std::nullopt;
    }
    if (i + length > text.size()) {
      return std::nullopt;
    }
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) {
        return std::nullopt;
      }
      c = (c << 6) | (next & 0x3F);
    }
    const bool overlongOrSurrogate = length == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF));
    if (overlongOrSurrogate || (length == 4 && (c < 0x10000 || c > 0x10FFFF))) {
      return std::nullopt;
    }
    // Code points past U+FFFF take a surrogate pair: F0 9F 98 80 decodes to 0x1F600 and counts 2.
    units += c >= 0x10000 ? 2 : 1;
    i += length;
  }
  return units;
}

}  // namespace doridoraz
