#include "platform/json_value_count.h"

namespace doridoraz {

namespace {

// The position just past the string that opens at text[at] (a quote): past its closing quote, or the end of text.
// A backslash takes the next character along, as a reader reads escapes.
size_t skipString(std::string_view text, size_t at) {
  for (++at; at < text.size(); ++at) {
    if (text[at] == '\\') {
      ++at;
    } else if (text[at] == '"') {
      return at + 1;
    }
  }
  return text.size();
}

// The position just past the comment that opens at text[at] ("//" up to a line end, "/*" up to "*/"), or at + 1
// for a slash that opens none (no reader takes it).
size_t skipComment(std::string_view text, size_t at) {
  if (at + 1 >= text.size()) {
    return text.size();
  }
  if (text[at + 1] == '/') {
    const size_t end = text.find_first_of("\r\n", at + 2);
    return end == std::string_view::npos ? text.size() : end;
  }
  if (text[at + 1] == '*') {
    const size_t end = text.find("*/", at + 2);
    return end == std::string_view::npos ? text.size() : end + 2;
  }
  return at + 1;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

size_t countJsonValues(std::string_view text, size_t limit) {
  size_t count = 1;
  // Set by an opening bracket or brace until the next token shows whether the array or object holds anything.
  bool justOpened = false;
  for (size_t at = 0; at < text.size() && count <= limit;) {
    const char c = text[at];
    if (c == '\0') {
      break;  // A reader takes a zero byte outside strings and comments for the end of the text.
    }
    if (isBlank(c)) {
      ++at;
      continue;
    }
    if (c == '/') {
      at = skipComment(text, at);
      continue;
    }
    if (justOpened && c != ']' && c != '}') {
      ++count;
    }
    justOpened = c == '[' || c == '{';
    if (c == ',') {
      ++count;
    }
    at = c == '"' ? skipString(text, at) : at + 1;
  }
  return count <= limit ? count : limit + 1;
}

}  // namespace doridoraz
