/*
 * Text helpers of the storage client. blb_trim walks UTF-8 sequences inward from both ends,
 * decoding each one and stopping at the first that is not white space or a line break; the
 * emptiness checks build on it. The number and truth readers hand off to the platform's text
 * functions, and blb_intValue clamps the 64-bit result. Path joining, ASCII lower-casing and the
 * documents lookup stand alone.
 */
#include "storage/NSString_BLB.h"

#include <cstdint>

#include "platform/data_root.h"
#include "platform/text_values.h"

namespace doridoraz {

namespace {

// 0xFFFFFFFF, the marker that decode gives for a broken sequence, matches none of these, so a
// broken sequence ends the trim.
bool isWhitespaceOrNewline(uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Length in bytes of the UTF-8 sequence that starts with lead (1 for a byte that starts none).
size_t sequenceLength(unsigned char lead) {
  // Continuation bytes 0x80 to 0xBF and leads 0xF8 and above count as one-byte sequences, which
  // decode then rejects.
  if (lead >= 0xF0 && lead < 0xF8) {
    return 4;
  }
  if (lead >= 0xE0) {
    return lead < 0xF0 ? 3 : 1;
  }
  if (lead >= 0xC0) {
    return 2;
  }
  return 1;
}

// The code point of the complete sequence at text[at, at + length), or 0xFFFFFFFF when it is not one.
uint32_t decode(std::string_view text, size_t at, size_t length) {
  if (at + length > text.size()) {
    return 0xFFFFFFFF;
  }
  const auto lead = static_cast<unsigned char>(text[at]);
  if (length == 1) {
    return lead < 0x80 ? lead : 0xFFFFFFFF;
  }
  // 0x7F >> length keeps the lead's payload bits. For length 2 the mask is 0x1F, so 0xC2 0xA0
  // gives (0x02 << 6) | 0x20 = 0xA0.
  uint32_t c = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) {
      return 0xFFFFFFFF;
    }
    c = (c << 6) | (next & 0x3F);
  }
  return c;
}

}  // namespace

std::string blb_trim(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    const size_t length = sequenceLength(static_cast<unsigned char>(text[begin]));
    if (!isWhitespaceOrNewline(decode(text, begin, length))) {
      break;
    }
    begin += length;
  }
  size_t end = text.size();
  while (end > begin) {
    size_t start = end - 1;  // step back to the lead byte of the last sequence
    // Backs over at most three continuation bytes and never past begin. If the byte reached is not
    // a lead whose length equals end - start, the check below stops the trim and the tail is kept.
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) {
      --start;
    }
    const size_t length = end - start;
    if (sequenceLength(static_cast<unsigned char>(text[start])) != length ||
        !isWhitespaceOrNewline(decode(text, start, length))) {
      break;
    }
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

bool blb_isNotEmpty(const std::optional<std::string>& text) { return text && blb_isNotEmpty(std::string_view(*text)); }

bool blb_isNotEmpty(std::string_view text) { return !blb_trim(text).empty(); }

std::string blb_stringByAppendingPathComponentForURL(std::string_view text, std::string_view component) {
  std::string joined(text);
  if (!joined.ends_with('/')) {
    joined += '/';
  }
  joined += component;
  return joined;
}

int64_t blb_longLongValue(std::string_view text) { return textLongLongValue(text); }

int32_t blb_intValue(std::string_view text) {
  const int64_t value = blb_longLongValue(text);
  // Clamps rather than truncates: 4294967296 gives INT32_MAX, not 0.
  return value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : static_cast<int32_t>(value);
}

bool blb_boolValue(std::string_view text) { return textBoolValue(text); }

std::string asciiLowerCased(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return text;
}

std::string blb_documentDirectory() {
  Expected<std::string> found = StorePath(StorePath::Folder::kDocuments, "").find();
  return found.ok() ? *found : std::string(kRefusedDataRoot) + "/Documents";
}

}  // namespace doridoraz
