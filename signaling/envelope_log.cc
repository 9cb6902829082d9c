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

// One past the string literal whose opening quote is at `at`; kNotValue when it is not closed.
size_t stringEnd(std::string_view text, size_t at) {
  for (size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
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
    const size_t end = text.find_first_of(",}]", at);
    return end == at ? kNotValue : end;
  }
  size_t depth = 0;
  for (size_t i = at; i < text.size(); ++i) {
    switch (text[i]) {
      case '"':
        i = stringEnd(text, i);
        if (i == kNotValue) {
          return kNotValue;
        }
        --i;
        break;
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

// Walks the members of the object that starts at `at`, calling member(name, value) with each name and value as
// written (the name with its quotes); one past the object, or kNotValue when the text is no object there.
template <typename Member>
size_t forEachMember(std::string_view text, size_t at, Member&& member) {
  if (at >= text.size() || text[at] != '{') {
    return kNotValue;
  }
  size_t next = at + 1;
  if (next < text.size() && text[next] == '}') {
    return next + 1;
  }
  while (next < text.size() && text[next] == '"') {
    const size_t nameEnd = stringEnd(text, next);
    if (nameEnd == kNotValue || nameEnd >= text.size() || text[nameEnd] != ':') {
      return kNotValue;
    }
    const size_t end = valueEnd(text, nameEnd + 1);
    if (end == kNotValue || end >= text.size()) {
      return kNotValue;
    }
    member(text.substr(next, nameEnd - next), text.substr(nameEnd + 1, end - nameEnd - 1));
    if (text[end] == '}') {
      return end + 1;
    }
    if (text[end] != ',') {
      return kNotValue;
    }
    next = end + 1;
  }
  return kNotValue;
}

// Appends "name":value to an object being written, with the comma before any member but its first.
void appendMember(std::string& out, std::string_view name, std::string_view value) {
  if (out.back() != '{') {
    out.push_back(',');
  }
  out.append(name).push_back(':');
  out.append(value);
}

// bodyLogCopy over the text of a body; false when the text is no object.
bool appendBodyForLog(std::string_view body, std::string& out) {
  out.push_back('{');
  const size_t end = forEachMember(body, 0, [&out](std::string_view name, std::string_view value) {
    if (name == "\"token\"") {
      return;
    }
    if (name == "\"mediaSignal\"" && value.front() == '"') {
      appendMember(out, name, "\"<" + std::to_string(decodedBytes(value)) + " bytes>\"");
    } else {
      appendMember(out, name, value);
    }
  });
  out.push_back('}');
  return end == body.size();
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
  line.push_back('{');
  bool bodyRead = true;
  const size_t end = forEachMember(compactText, 0, [&](std::string_view name, std::string_view value) {
    if (name == "\"body\"" && value.front() == '{') {
      appendMember(line, name, {});
      bodyRead = appendBodyForLog(value, line);
    } else {
      appendMember(line, name, value);
    }
  });
  line.push_back('}');
  if (end != compactText.size() || !bodyRead) {
    return envelopeForLog(envelope);
  }
  return redactCredentialsForLog(line);
}

}  // namespace doridoraz
