#include "signaling/envelope_log.h"

#include <utility>

#include "engine/log_redaction.h"
#include "platform/json_text.h"

namespace doridoraz {

namespace {

// The body without its token and with its engine message reduced to the message's size.
Json::Value bodyLogCopy(const Json::Value& body) {
  Json::Value copy(Json::objectValue);
  for (auto member = body.begin(); member != body.end(); ++member) {
    const std::string name = member.name();
    if (name == "token") {
      continue;
    }
    const char* begin = nullptr;
    const char* end = nullptr;
    if (name == "mediaSignal" && member->getString(&begin, &end)) {
      std::string size = "<";
      size.append(std::to_string(end - begin)).append(" bytes>");
      copy[name] = std::move(size);
    } else {
      copy[name] = *member;
    }
  }
  return copy;
}

// --- The same, over the compact text of an envelope: members are "name":value with nothing in between, names and
// strings escaped as the platform's JSON writer escapes them, so that a name reads as written.

constexpr size_t kNotValue = std::string_view::npos;

// One past the string literal whose opening quote is at `open`; kNotValue when it is not closed. Each backslash
// takes the character after it along, so that an escaped quote does not close the string.
// (A loop of its own: find_first_of looks each character up in its set with a call.)
size_t stringEnd(std::string_view text, size_t open) {
  for (size_t at = open + 1; at < text.size(); ++at) {
    if (text[at] == '"') {
      return at + 1;
    }
    if (text[at] == '\\') {
      ++at;
    }
  }
  return kNotValue;
}

// One past the value that starts at `at`: a string, an object or array with everything in it, or a bare word.
size_t valueEnd(std::string_view text, size_t at) {
  if (at >= text.size()) {
    return kNotValue;
  }
  if (text[at] == '"') {
    return stringEnd(text, at);
  }
  if (text[at] != '{' && text[at] != '[') {
    size_t end = at;
    while (end < text.size() && text[end] != ',' && text[end] != '}' && text[end] != ']') {
      ++end;
    }
    return end == at || end == text.size() ? kNotValue : end;
  }
  size_t depth = 0;
  for (size_t i = at; i < text.size();) {
    switch (text[i]) {
      case '"':
        i = stringEnd(text, i);
        if (i == kNotValue) {
          return kNotValue;
        }
        continue;
      case '{':
      case '[':
        ++depth;
        break;
      case '}':
      case ']':
        if (--depth == 0) {
          return i + 1;
        }
        break;
      default:
        break;
    }
    ++i;
  }
  return kNotValue;
}

size_t hexValue(std::string_view digits) {
  size_t value = 0;
  for (char digit : digits) {
    const int nibble = digit >= '0' && digit <= '9'   ? digit - '0'
                       : digit >= 'a' && digit <= 'f' ? digit - 'a' + 10
                       : digit >= 'A' && digit <= 'F' ? digit - 'A' + 10
                                                      : 0;
    value = value * 16 + static_cast<size_t>(nibble);
  }
  return value;
}

// The bytes that a string literal (quotes included) stands for once its escapes are read: one for each character
// and each short escape, the UTF-8 length of the code point for each \u escape (a surrogate pair taken together).
size_t decodedBytes(std::string_view literal) {
  const size_t last = literal.size() - 1;
  if (literal.find('\\') == std::string_view::npos) {
    return last - 1;
  }
  size_t bytes = 0;
  for (size_t i = 1; i < last; ++i) {
    ++bytes;
    if (literal[i] != '\\') {
      continue;
    }
    ++i;
    if (literal[i] != 'u' || i + 4 >= last) {
      continue;
    }
    const size_t unit = hexValue(literal.substr(i + 1, 4));
    i += 4;
    const bool pair = unit >= 0xD800 && unit < 0xDC00 && i + 6 < last && literal.substr(i + 1, 2) == "\\u" &&
                      hexValue(literal.substr(i + 3, 4)) >= 0xDC00 && hexValue(literal.substr(i + 3, 4)) < 0xE000;
    if (pair) {
      i += 6;
    }
    bytes += pair ? 3 : unit < 0x80 ? 0 : unit < 0x800 ? 1 : 2;
  }
  return bytes;
}

// The comma before any member of an object being written but its first.
void appendSeparator(std::string& out) {
  if (out.back() != '{') {
    out.push_back(',');
  }
}

// Appends "name": to an object being written.
void appendName(std::string& out, std::string_view name) {
  appendSeparator(out);
  out.append(name).push_back(':');
}

// Writes the object that opens at `open` to out: '{', then, for each member, what member(name, valueStart) appends
// (the name as written, quotes included), which returns one past the value; then '}'. One past the object, or
// kNotValue when the text is no object there.
template <typename Member>
size_t writeObject(std::string_view text, size_t open, std::string& out, Member&& member) {
  if (open >= text.size() || text[open] != '{') {
    return kNotValue;
  }
  out.push_back('{');
  size_t next = open + 1;
  if (next < text.size() && text[next] == '}') {
    out.push_back('}');
    return next + 1;
  }
  while (next < text.size() && text[next] == '"') {
    const size_t nameEnd = stringEnd(text, next);
    if (nameEnd == kNotValue || nameEnd >= text.size() || text[nameEnd] != ':') {
      return kNotValue;
    }
    const size_t end = member(text.substr(next, nameEnd - next), nameEnd + 1);
    if (end == kNotValue || end >= text.size()) {
      return kNotValue;
    }
    if (text[end] == '}') {
      out.push_back('}');
      return end + 1;
    }
    if (text[end] != ',') {
      return kNotValue;
    }
    next = end + 1;
  }
  return kNotValue;
}

// Appends the member as it is written, its credentials hidden as redactCredentialsForLog hides them; one past its
// value.
size_t appendMemberForLog(std::string_view text, std::string_view name, size_t valueStart, std::string& out) {
  const size_t end = valueEnd(text, valueStart);
  if (end != kNotValue) {
    appendSeparator(out);
    appendMemberRedactedForLog(name, text.substr(valueStart, end - valueStart), out);
  }
  return end;
}

// bodyLogCopy over the text of the body that opens at `open`, credentials hidden; one past it, or kNotValue.
size_t writeBodyForLog(std::string_view text, size_t open, std::string& out) {
  return writeObject(text, open, out, [&](std::string_view name, size_t valueStart) {
    if (name == "\"token\"") {
      return valueEnd(text, valueStart);
    }
    if (name == "\"mediaSignal\"" && text[valueStart] == '"') {
      const size_t end = stringEnd(text, valueStart);
      if (end != kNotValue) {
        appendName(out, name);
        out.append("\"<").append(std::to_string(decodedBytes(text.substr(valueStart, end - valueStart))));
        out.append(" bytes>\"");
      }
      return end;
    }
    return appendMemberForLog(text, name, valueStart, out);
  });
}

}  // namespace

Json::Value envelopeLogCopy(const Json::Value& envelope) {
  if (!envelope.isObject()) {
    return envelope;
  }
  // Member by member, so that the engine message, the bulk of the envelope, is never copied.
  Json::Value copy(Json::objectValue);
  for (auto member = envelope.begin(); member != envelope.end(); ++member) {
    const std::string name = member.name();
    copy[name] = name == "body" && member->isObject() ? bodyLogCopy(*member) : *member;
  }
  return copy;
}

std::string envelopeForLog(const Json::Value& envelope) {
  return redactCredentialsForLog(compactJsonText(envelopeLogCopy(envelope)).value_or(""));
}

std::string envelopeForLog(const Json::Value& envelope, std::string_view compactText) {
  std::string line;
  line.reserve(compactText.size());
  const size_t end = writeObject(compactText, 0, line, [&](std::string_view name, size_t valueStart) {
    if (name == "\"body\"" && compactText[valueStart] == '{') {
      appendName(line, name);
      return writeBodyForLog(compactText, valueStart, line);
    }
    return appendMemberForLog(compactText, name, valueStart, line);
  });
  if (end != compactText.size()) {
    return envelopeForLog(envelope);
  }
  return line;
}

}  // namespace doridoraz
