#include "engine/log_redaction.h"

#include <algorithm>
#include <cctype>
#include <cstddef>

namespace doridoraz {

namespace {

constexpr std::string_view kRedacted = "\"***\"";

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t skipSpace(std::string_view text, size_t at) {
  while (at < text.size() && isJsonSpace(text[at])) {
    ++at;
  }
  return at;
}

// The index just past the string that opens at `open` (a quote), or the end of the text when it is not closed.
size_t stringEnd(std::string_view text, size_t open) {
  for (size_t at = open + 1; at < text.size(); ++at) {
    if (text[at] == '\\') {
      ++at;
    } else if (text[at] == '"') {
      return at + 1;
    }
  }
  return text.size();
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
// false, null) that ends at a separator.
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
  while (at < text.size() && text[at] != ',' && text[at] != '}' && text[at] != ']' && !isJsonSpace(text[at])) {
    ++at;
  }
  return at;
}

}  // namespace

bool isCredentialName(std::string_view name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static constexpr std::string_view kMarks[] = {"password", "passwd", "secret", "token", "credential"};
  return lower == "pwd" || std::any_of(std::begin(kMarks), std::end(kMarks), [&lower](std::string_view mark) {
           return lower.find(mark) != std::string::npos;
         });
}

std::string redactCredentialsForLog(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    if (text[at] != '"') {
      out.push_back(text[at++]);
      continue;
    }
    const size_t end = stringEnd(text, at);
    const std::string_view quoted = text.substr(at, end - at);
    out.append(quoted);
    at = end;
    const size_t colon = skipSpace(text, at);
    if (colon >= text.size() || text[colon] != ':' || quoted.size() < 2 ||
        !isCredentialName(quoted.substr(1, quoted.size() - 2))) {
      continue;
    }
    const size_t valueStart = skipSpace(text, colon + 1);
    const size_t valueStop = valueEnd(text, valueStart);
    if (valueStop == valueStart) {
      continue;  // A name with no value yet (a cut text): nothing to hide.
    }
    out.append(text.substr(at, valueStart - at));
    out.append(kRedacted);
    at = valueStop;
  }
  return out;
}

}  // namespace doridoraz
