/*
 * Checks UTF-8 and turns engine bytes into platform texts. isValidUtf8 decodes each multibyte
 * sequence and refuses malformed, overlong, surrogate or out-of-range ones. stringForStdString
 * passes the bytes through only when they pass that check, and the two convert functions forward
 * to the matching direction.
 */
#include "bridge/NSString_StdString.h"

#include <cstdint>

namespace doridoraz {

namespace {

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

bool isValidUtf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    // The sequence's continuation bytes, the lead's payload bits and the smallest code point the length may hold.
    struct Form {
      size_t extra;
      unsigned char payloadMask;
      uint32_t smallest;
    };
    Form form{};
    if ((lead & 0xE0) == 0xC0) {
      form = {1, 0x1F, 0x80};
    } else if ((lead & 0xF0) == 0xE0) {
      form = {2, 0x0F, 0x800};
    } else if ((lead & 0xF8) == 0xF0) {
      form = {3, 0x07, 0x10000};
    } else {
      // Continuation bytes used as leads, and leads from 0xF8 up, match no form and end here.
      return false;
    }
    const size_t extra = form.extra;
    uint32_t codePoint = lead & form.payloadMask;
    // Fewer than extra bytes after the lead means a cut-short sequence. Since i is below the size,
    // the subtraction cannot wrap: for "\xE4\xB8", 2 <= 2 refuses it.
    if (bytes.size() - i <= extra) {
      return false;
    }
    for (size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if (!isContinuation(next)) {
        return false;
      }
      codePoint = (codePoint << 6) | (next & 0x3F);
    }
    // "\xC0\x80" decodes to 0, below 0x80, so the overlong form is refused; "\xED\xA0\x80" decodes
    // to 0xD800, a surrogate.
    if (codePoint < form.smallest || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

std::optional<std::string> stringForStdString(const std::string& bytes) {
  if (!isValidUtf8(bytes)) {
    return std::nullopt;
  }
  return bytes;
}

std::string convert2CString(const std::optional<std::string>& text) { return stdStringForString(text); }

std::optional<std::string> convert2NString(const std::string& bytes) { return stringForStdString(bytes); }

}  // namespace doridoraz
