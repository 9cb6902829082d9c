#include "engine/styled_json.h"

#include <json/writer.h>

#include <array>
#include <charconv>
#include <cstring>

namespace doridoraz {

namespace {

constexpr char kIndentation = '\t';
constexpr const char* kColon = " : ";

bool hasAnyComment(const Json::Value& value) {
  return value.hasComment(Json::commentBefore) || value.hasComment(Json::commentAfterOnSameLine) ||
         value.hasComment(Json::commentAfter);
}

// How JsonCpp quotes each byte of a text: 0 as itself, a letter for a two-character escape ("\\n"), kComplex for
// what it works out itself (other control bytes, bytes of multi-byte sequences).
constexpr char kComplex = 1;
constexpr std::array<char, 256> kQuoting = [] {
  std::array<char, 256> table{};
  for (int byte = 0; byte < 0x20; ++byte) {
    table[byte] = kComplex;
  }
  for (int byte = 0x80; byte < 0x100; ++byte) {
    table[byte] = kComplex;
  }
  table['"'] = '"';
  table['\\'] = '\\';
  table['\b'] = 'b';
  table['\f'] = 'f';
  table['\n'] = 'n';
  table['\r'] = 'r';
  table['\t'] = 't';
  return table;
}();

// Follows the state of JsonCpp's styled stream writer step by step, so that line ends and indentation fall
// where it puts them. write() answers false for what it leaves to JsonCpp.
class StyledJsonWriter {
 public:
  bool write(const Json::Value& root) {
    out_.reserve(kInitialCapacity);
    indented_ = true;
    if (!writeValue(root)) {
      return false;
    }
    out_ += '\n';
    return true;
  }
  std::string take() { return std::move(out_); }

 private:
  bool writeValue(const Json::Value& value) {
    if (hasAnyComment(value)) {
      return false;
    }
    switch (value.type()) {
      case Json::nullValue:
        out_ += "null";
        return true;
      case Json::intValue:
        appendNumber(value.asLargestInt());
        return true;
      case Json::uintValue:
        appendNumber(value.asLargestUInt());
        return true;
      case Json::realValue:
        out_ += Json::valueToString(value.asDouble());
        return true;
      case Json::stringValue: {
        const char* begin = nullptr;
        const char* end = nullptr;
        return !value.getString(&begin, &end) || appendQuoted(begin, end);
      }
      case Json::booleanValue:
        out_ += value.asBool() ? "true" : "false";
        return true;
      case Json::arrayValue:
        return writeArray(value);
      case Json::objectValue:
        return writeObject(value);
    }
    return false;
  }

  bool writeArray(const Json::Value& array) {
    if (array.empty()) {
      out_ += "[]";
      return true;
    }
    writeWithIndent("[");
    indentString_ += kIndentation;
    const Json::ArrayIndex size = array.size();
    for (Json::ArrayIndex index = 0; index < size; ++index) {
      if (!indented_) {
        writeIndent();
      }
      indented_ = true;
      if (!writeValue(array[index])) {
        return false;
      }
      indented_ = false;
      if (index + 1 < size) {
        out_ += ',';
      }
    }
    indentString_.pop_back();
    writeWithIndent("]");
    return true;
  }

  bool writeObject(const Json::Value& object) {
    if (object.empty()) {
      out_ += "{}";
      return true;
    }
    writeWithIndent("{");
    indentString_ += kIndentation;
    // Members come in the order JsonCpp writes them: its map's order.
    const auto end = object.end();
    for (auto it = object.begin(); it != end;) {
      const char* nameEnd = nullptr;
      const char* name = it.memberName(&nameEnd);
      if (!indented_) {
        writeIndent();
      }
      if (!appendQuoted(name, nameEnd)) {
        return false;
      }
      indented_ = false;
      out_ += kColon;
      if (!writeValue(*it)) {
        return false;
      }
      if (++it != end) {
        out_ += ',';
      }
    }
    indentString_.pop_back();
    writeWithIndent("}");
    return true;
  }

  void writeIndent() {
    out_ += '\n';
    out_ += indentString_;
  }

  void writeWithIndent(const char* text) {
    if (!indented_) {
      writeIndent();
    }
    out_ += text;
    indented_ = false;
  }

  template <typename Number>
  void appendNumber(Number number) {
    char digits[24];
    const auto [end, error] = std::to_chars(digits, digits + sizeof(digits), number);
    out_.append(digits, end);
  }

  // Appends the quoted text of [begin, end). Printable ASCII and the two-character escapes are written here; a text
  // with anything else goes whole to JsonCpp's own quoting, which stops at a zero byte, so a text that also holds
  // one is left to JsonCpp altogether (false).
  bool appendQuoted(const char* begin, const char* end) {
    const size_t start = out_.size();
    out_ += '"';
    const char* run = begin;
    for (const char* c = begin; c != end; ++c) {
      const char escape = kQuoting[static_cast<unsigned char>(*c)];
      if (escape == 0) {
        continue;
      }
      if (escape == kComplex) {
        out_.resize(start);
        if (std::memchr(begin, '\0', static_cast<size_t>(end - begin)) != nullptr) {
          return false;
        }
        out_ += Json::valueToQuotedString(std::string(begin, end).c_str());
        return true;
      }
      out_.append(run, c);
      out_ += '\\';
      out_ += escape;
      run = c + 1;
    }
    out_.append(run, end);
    out_ += '"';
    return true;
  }

  // Most engine messages fit, so the text is rarely moved while it grows.
  static constexpr size_t kInitialCapacity = 4096;

  std::string out_;
  std::string indentString_;
  bool indented_ = false;
};

}  // namespace

std::string styledJsonText(const Json::Value& value) {
  StyledJsonWriter writer;
  if (writer.write(value)) {
    return writer.take();
  }
  return value.toStyledString();
}

}  // namespace doridoraz
