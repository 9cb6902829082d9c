#include "engine/log_redaction.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include "platform/json_text.h"

namespace doridoraz {

namespace {

constexpr std::string_view kRedacted = "***";
constexpr std::string_view kQuotedRedacted = "\"***\"";
constexpr std::string_view kIcePassword = "a=ice-pwd:";

// The test seam: whether an observer is set is read on every redaction; the observer only under its lock.
std::atomic<bool> redactionObserved{false};
std::mutex redactionObserverMu;
RedactionObserver redactionObserver;  // Guarded by redactionObserverMu.

void tellRedactionObserver(std::string_view text) {
  if (!redactionObserved.load(std::memory_order_acquire)) {
    return;
  }
  RedactionObserver observer;
  {
    std::lock_guard<std::mutex> lock(redactionObserverMu);
    observer = redactionObserver;
  }
  if (observer) {
    observer(text);
  }
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

// Whether text holds word, in any letter case of ASCII letters, at `at`; word is written in lower case.
bool startsWithLowerWord(std::string_view text, size_t at, std::string_view word) {
  if (text.size() - at < word.size()) {
    return false;
  }
  for (size_t i = 0; i < word.size(); ++i) {
    if (lowerAscii(text[at + i]) != word[i]) {
      return false;
    }
  }
  return true;
}

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The index past the comment that opens at `at` ("/*" to "*/", or "//" to the end of the line), which the engine's
// JSON reader skips like white space; `at` itself when no comment opens there.
size_t commentEnd(std::string_view text, size_t at) {
  if (at + 1 >= text.size() || text[at] != '/') {
    return at;
  }
  if (text[at + 1] == '*') {
    const size_t close = text.find("*/", at + 2);
    return close == std::string_view::npos ? text.size() : close + 2;
  }
  if (text[at + 1] == '/') {
    const size_t close = text.find_first_of("\r\n", at + 2);
    return close == std::string_view::npos ? text.size() : close;
  }
  return at;
}

// The index of the next token at or after `at`, past white space and comments.
size_t skipSpaceAndComments(std::string_view text, size_t at) {
  for (;;) {
    while (at < text.size() && isJsonSpace(text[at])) {
      ++at;
    }
    const size_t end = commentEnd(text, at);
    if (end == at) {
      return at;
    }
    at = end;
  }
}

// The index of the first '"' or '/' at or after `at`, or the size of the text. (find_first_of looks each character
// up in its set of two; every logged message passes through here.)
size_t nextQuoteOrSlash(std::string_view text, size_t at) {
  while (at < text.size() && text[at] != '"' && text[at] != '/') {
    ++at;
  }
  return at;
}

// The index just past the string that opens at `open` (a quote), or the end of the text when it is not closed.
size_t stringEnd(std::string_view text, size_t open) {
  // The next quote, unless a backslash before it escapes it (or another character before it): then after that.
  // The quote is looked for again only once an escape has taken it along, so a long string with many escapes is
  // read once, not once for each escape.
  size_t at = open + 1;
  size_t quote = text.find('"', at);
  while (quote != std::string_view::npos) {
    const size_t backslash = text.substr(0, quote).find('\\', at);
    if (backslash == std::string_view::npos) {
      return quote + 1;
    }
    at = backslash + 2;
    if (at > quote) {
      quote = text.find('"', at);
    }
  }
  return text.size();
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// The four hex digits at `at` as a number; -1 when they are not all there.
int32_t hexQuad(std::string_view text, size_t at) {
  if (at + 4 > text.size()) {
    return -1;
  }
  int32_t value = 0;
  for (size_t i = at; i < at + 4; ++i) {
    const int digit = hexDigit(text[i]);
    if (digit < 0) {
      return -1;
    }
    value = value * 16 + digit;
  }
  return value;
}

void appendUtf8(uint32_t code, std::string& out) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// The text of a quoted string (quotes included, the closing one may be missing) as the engine's JSON reader reads
// it: escapes, \u sequences and surrogate pairs decoded. A broken escape is kept as it stands.
std::string decodeString(std::string_view quoted) {
  std::string out;
  size_t end = quoted.size();
  if (end >= 2 && quoted.back() == '"') {
    --end;
  }
  for (size_t at = 1; at < end; ++at) {
    const char c = quoted[at];
    if (c != '\\' || at + 1 >= end) {
      out.push_back(c);
      continue;
    }
    const char escaped = quoted[++at];
    switch (escaped) {
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        int32_t code = hexQuad(quoted, at + 1);
        if (code < 0) {
          out.push_back('\\');
          out.push_back('u');
          break;
        }
        at += 4;
        if (code >= 0xD800 && code <= 0xDBFF && at + 2 < end && quoted[at + 1] == '\\' && quoted[at + 2] == 'u') {
          const int32_t low = hexQuad(quoted, at + 3);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            at += 6;
          }
        }
        appendUtf8(static_cast<uint32_t>(code), out);
        break;
      }
      default: out.push_back(escaped); break;  // '"', '\\', '/' and anything the reader would refuse
    }
  }
  return out;
}

// The index just past the object or array that opens at `open`, or the end of the text when it is not closed.
size_t containerEnd(std::string_view text, size_t open) {
  size_t depth = 0;
  for (size_t at = open; at < text.size();) {
    const char c = text[at];
    if (c == '"') {
      at = stringEnd(text, at);
      continue;
    }
    if (const size_t end = commentEnd(text, at); end != at) {
      at = end;
      continue;
    }
    if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      return at + 1;
    }
    ++at;
  }
  return text.size();
}

// The index just past the value that starts at `at`: a string, an object, an array or a bare word (number, true,
// false, null) that ends at a separator or a comment.
size_t valueEnd(std::string_view text, size_t at) {
  if (at >= text.size()) {
    return at;
  }
  if (text[at] == '"') {
    return stringEnd(text, at);
  }
  if (text[at] == '{' || text[at] == '[') {
    return containerEnd(text, at);
  }
  while (at < text.size() && text[at] != ',' && text[at] != '}' && text[at] != ']' && !isJsonSpace(text[at]) &&
         commentEnd(text, at) == at) {
    ++at;
  }
  return at;
}

// How the value of a member is logged, by the member's name as the reader reads it.
enum class MemberKind { kPlain, kCredential, kPushUrl };

MemberKind memberKind(std::string_view name) {
  if (isCredentialName(name)) {
    return MemberKind::kCredential;
  }
  return equalsIgnoringCase(name, "rtmpUrl") ? MemberKind::kPushUrl : MemberKind::kPlain;
}

// The index of a quoted string's closing quote, as decodeString takes it; the size when the quote is missing.
size_t contentEnd(std::string_view quoted) {
  return quoted.size() >= 2 && quoted.back() == '"' ? quoted.size() - 1 : quoted.size();
}

// Whether every escape in the string is one of the two-character ones other than \u. The ICE password marker holds
// none of their letters, so the marker and the end of its line can then be found in the text as written.
bool hasOnlyShortEscapes(std::string_view quoted) {
  const size_t end = contentEnd(quoted);
  for (size_t at = quoted.find('\\', 1); at < end; at = quoted.find('\\', at + 2)) {
    if (at + 1 >= end || std::string_view("\"\\/bfnrt").find(quoted[at + 1]) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// redactSdpForLog on the string as written (see hasOnlyShortEscapes): spares decoding and quoting a long SDP text
// again. A value ends at an escaped or raw line break, or at the closing quote.
void appendSdpRedactedAsWritten(std::string_view quoted, std::string& out) {
  const size_t end = contentEnd(quoted);
  size_t at = 0;
  for (size_t found = quoted.find(kIcePassword); found < end; found = quoted.find(kIcePassword, at)) {
    const size_t valueStart = found + kIcePassword.size();
    size_t valueStop = valueStart;
    while (valueStop < end && quoted[valueStop] != '\r' && quoted[valueStop] != '\n' &&
           !(quoted[valueStop] == '\\' && (quoted[valueStop + 1] == 'r' || quoted[valueStop + 1] == 'n'))) {
      valueStop += quoted[valueStop] == '\\' ? 2 : 1;
    }
    valueStop = std::min(valueStop, end);
    out.append(quoted.substr(at, valueStart - at));
    if (valueStop > valueStart) {
      out.append(kRedacted);
    }
    at = valueStop;
  }
  out.append(quoted.substr(at));
}

// The kind of a member whose name is quoted (quotes included); a name without escapes is read as it stands.
MemberKind memberKindOfQuoted(std::string_view quoted) {
  if (quoted.size() < 2) {
    return MemberKind::kPlain;
  }
  if (quoted.find('\\') == std::string_view::npos) {
    return memberKind(quoted.substr(1, contentEnd(quoted) - 1));
  }
  return memberKind(decodeString(quoted));
}

// Whether a string that is no member name may hold an ICE password as the reader reads it: it holds the marker as
// written, or an escape that may spell it.
bool mayHoldIcePassword(std::string_view quoted) {
  return quoted.find('\\') != std::string_view::npos || quoted.find(kIcePassword) != std::string_view::npos;
}

// A string that is no member name: SDP text inside it (as the reader reads it) loses its ICE passwords.
void appendValueString(std::string_view quoted, std::string& out) {
  if (!mayHoldIcePassword(quoted)) {
    out.append(quoted);
    return;
  }
  if (hasOnlyShortEscapes(quoted)) {
    appendSdpRedactedAsWritten(quoted, out);
    return;
  }
  const std::string decoded = decodeString(quoted);
  if (decoded.find(kIcePassword) == std::string::npos) {
    out.append(quoted);
    return;
  }
  appendJsonQuoted(redactSdpForLog(decoded), out);
}

}  // namespace

bool isCredentialName(std::string_view name) {
  // Every member name of every logged message comes here: the name is read in place, one walk over it.
  if (equalsIgnoringCase(name, "pwd") || equalsIgnoringCase(name, "appkey")) {
    return true;
  }
  // The marks "password", "passwd", "secret", "token" and "credential".
  for (size_t at = 0; at < name.size(); ++at) {
    switch (lowerAscii(name[at])) {
      case 'p':
        if (startsWithLowerWord(name, at, "password") || startsWithLowerWord(name, at, "passwd")) {
          return true;
        }
        break;
      case 's':
        if (startsWithLowerWord(name, at, "secret")) {
          return true;
        }
        break;
      case 't':
        if (startsWithLowerWord(name, at, "token")) {
          return true;
        }
        break;
      case 'c':
        if (startsWithLowerWord(name, at, "credential")) {
          return true;
        }
        break;
      default:
        break;
    }
  }
  return false;
}

std::string redactSdpForLog(std::string_view sdp) {
  std::string out;
  out.reserve(sdp.size());
  size_t at = 0;
  for (size_t found = sdp.find(kIcePassword); found != std::string_view::npos; found = sdp.find(kIcePassword, at)) {
    const size_t valueStart = found + kIcePassword.size();
    size_t valueStop = sdp.find_first_of("\r\n", valueStart);
    if (valueStop == std::string_view::npos) {
      valueStop = sdp.size();
    }
    out.append(sdp.substr(at, valueStart - at));
    if (valueStop > valueStart) {
      out.append(kRedacted);
    }
    at = valueStop;
  }
  out.append(sdp.substr(at));
  return out;
}

std::string redactPushUrlForLog(std::string_view url) {
  if (url.empty()) {
    return {};
  }
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) {
    return std::string(kRedacted);  // Not a URL we can take apart: all of it may be the key.
  }
  const size_t authorityStart = scheme + 3;
  const size_t query = url.find_first_of("?#", authorityStart);
  const std::string_view beforeQuery = url.substr(0, query);
  const size_t lastSlash = beforeQuery.rfind('/');
  if (lastSlash == std::string_view::npos || lastSlash < authorityStart) {
    // Only a host: a query may still carry the key.
    return query == std::string_view::npos ? std::string(url) : std::string(beforeQuery) + "?" + std::string(kRedacted);
  }
  return std::string(url.substr(0, lastSlash + 1)) + std::string(kRedacted);
}

void appendRedactedForLog(std::string_view text, std::string& out) {
  // What is kept as it stands is copied in whole runs, up to the next change.
  size_t copied = 0;
  auto copyUpTo = [&](size_t end) {
    out.append(text.substr(copied, end - copied));
    copied = end;
  };
  size_t at = 0;
  while (at < text.size()) {
    if (text[at] != '"') {
      // Only a quote or a slash can start something to look at; comments are kept as they are, but a quote inside
      // one opens no string.
      at = text[at] == '/' ? std::max(commentEnd(text, at), at + 1) : nextQuoteOrSlash(text, at);
      continue;
    }
    const size_t end = stringEnd(text, at);
    const std::string_view quoted = text.substr(at, end - at);
    const size_t colon = skipSpaceAndComments(text, end);
    if (colon >= text.size() || text[colon] != ':') {
      if (mayHoldIcePassword(quoted)) {
        copyUpTo(at);
        appendValueString(quoted, out);
        copied = end;
      }
      at = end;
      continue;
    }
    at = end;
    const MemberKind kind = memberKindOfQuoted(quoted);
    if (kind == MemberKind::kPlain) {
      continue;
    }
    const size_t valueStart = skipSpaceAndComments(text, colon + 1);
    const size_t valueStop = valueEnd(text, valueStart);
    if (valueStop == valueStart) {
      continue;  // A name with no value yet (a cut text): nothing to hide.
    }
    copyUpTo(valueStart);
    if (kind == MemberKind::kPushUrl && text[valueStart] == '"') {
      appendJsonQuoted(redactPushUrlForLog(decodeString(text.substr(valueStart, valueStop - valueStart))), out);
    } else {
      out.append(kQuotedRedacted);
    }
    at = copied = valueStop;
  }
  copyUpTo(text.size());
}

std::string redactCredentialsForLog(std::string_view text) {
  tellRedactionObserver(text);
  std::string out;
  out.reserve(text.size());
  appendRedactedForLog(text, out);
  return out;
}

void appendMemberRedactedForLog(std::string_view quotedName, std::string_view value, std::string& out) {
  out.append(quotedName).push_back(':');
  const bool isString = !value.empty() && value.front() == '"';
  switch (memberKindOfQuoted(quotedName)) {
    case MemberKind::kPlain:
      if (isString) {
        appendValueString(value, out);
      } else {
        appendRedactedForLog(value, out);
      }
      return;
    case MemberKind::kPushUrl:
      if (isString) {
        appendJsonQuoted(redactPushUrlForLog(decodeString(value)), out);
        return;
      }
      break;
    case MemberKind::kCredential:
      break;
  }
  out.append(value.empty() ? value : kQuotedRedacted);
}

std::string dtmfDigitsForLog(std::string_view digits) {
  // Characters, not bytes: every byte but a UTF-8 continuation byte starts one.
  const auto characters = std::count_if(digits.begin(), digits.end(),
                                        [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
  // Appended piece by piece: GCC 12 warns falsely of overlapping copies in "<" + std::to_string(...) at -O2.
  std::string text = "<";
  text += std::to_string(characters);
  text += characters == 1 ? " digit>" : " digits>";
  return text;
}

void setRedactionObserverForTesting(RedactionObserver observer) {
  std::lock_guard<std::mutex> lock(redactionObserverMu);
  redactionObserved.store(static_cast<bool>(observer), std::memory_order_release);
  redactionObserver = std::move(observer);
}

}  // namespace doridoraz
