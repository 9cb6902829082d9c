#include "platform/json_text.h"

#include <json/writer.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>

namespace doridoraz {

namespace {

// JsonCpp's own writer, for values with comments (written without them). Builders are costly to make; one per thread
// and style is kept.
std::unique_ptr<Json::StreamWriter> makeWriter(const char* indentation) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = indentation;
  builder["emitUTF8"] = true;
  // A value read from a text with comments carries them; written, a "//" comment would swallow the rest of a line.
  builder["commentStyle"] = "None";
  return std::unique_ptr<Json::StreamWriter>(builder.newStreamWriter());
}

std::string writeWithJsonCpp(const Json::Value& value, bool pretty) {
  thread_local const std::unique_ptr<Json::StreamWriter> compact = makeWriter("");
  thread_local const std::unique_ptr<Json::StreamWriter> indented = makeWriter("  ");
  std::ostringstream out;
  (pretty ? indented : compact)->write(value, &out);
  return std::move(out).str();
}

// Writes a value into a string, byte for byte as JsonCpp's stream writer does with the settings above (its layout
// rules kept: a nested object or array opens on a line of its own, an array lists one element per line), without
// its stream and in one pass. It gives up at a number JSON cannot hold and at a comment (which a parsed text may
// carry).
class DirectWriter {
 public:
  enum class Outcome { kWritten, kUnwritable, kHasComments };

  DirectWriter(std::string& out, bool pretty)
      : out_(out), indentation_(pretty ? "  " : ""), colon_(pretty ? " : " : ":") {}

  Outcome write(const Json::Value& value) {
    indented_ = true;
    writeValue(value);
    return outcome_;
  }

 private:
  void writeIndent() {
    if (!indentation_.empty()) {
      out_.push_back('\n');
      out_ += indentString_;
    }
  }
  void openOnItsLine(char bracket) {
    if (!indented_) {
      writeIndent();
    }
    out_.push_back(bracket);
    indented_ = false;
    indentString_ += indentation_;
  }
  void close(char bracket) {
    indentString_.resize(indentString_.size() - indentation_.size());
    writeIndent();
    out_.push_back(bracket);
    indented_ = false;
  }

  void writeValue(const Json::Value& value) {
    if (outcome_ != Outcome::kWritten) {
      return;
    }
    if (value.hasComment(Json::commentBefore) || value.hasComment(Json::commentAfterOnSameLine) ||
        value.hasComment(Json::commentAfter)) {
      outcome_ = Outcome::kHasComments;
      return;
    }
    switch (value.type()) {
      case Json::nullValue:
        out_ += "null";
        break;
      case Json::intValue:
        out_ += Json::valueToString(value.asLargestInt());
        break;
      case Json::uintValue:
        out_ += Json::valueToString(value.asLargestUInt());
        break;
      case Json::realValue:
        if (!std::isfinite(value.asDouble())) {
          outcome_ = Outcome::kUnwritable;
          return;
        }
        out_ += Json::valueToString(value.asDouble());
        break;
      case Json::stringValue: {
        const char* begin = nullptr;
        const char* end = nullptr;
        if (value.getString(&begin, &end)) {
          appendJsonQuoted(std::string_view(begin, static_cast<size_t>(end - begin)), out_);
        }
        break;
      }
      case Json::booleanValue:
        out_ += value.asBool() ? "true" : "false";
        break;
      case Json::arrayValue:
        writeArray(value);
        break;
      case Json::objectValue:
        writeObject(value);
        break;
    }
  }

  void writeArray(const Json::Value& value) {
    if (value.empty()) {
      out_ += "[]";
      return;
    }
    openOnItsLine('[');
    bool first = true;
    for (const Json::Value& element : value) {
      if (!first) {
        out_.push_back(',');
      }
      first = false;
      if (!indented_) {
        writeIndent();
      }
      indented_ = true;
      writeValue(element);
      indented_ = false;
    }
    close(']');
  }

  void writeObject(const Json::Value& value) {
    if (value.empty()) {
      out_ += "{}";
      return;
    }
    openOnItsLine('{');
    bool first = true;
    for (auto member = value.begin(), end = value.end(); member != end; ++member) {
      if (!first) {
        out_.push_back(',');
      }
      first = false;
      writeIndent();
      const char* nameEnd = nullptr;
      const char* name = member.memberName(&nameEnd);
      appendJsonQuoted(std::string_view(name, static_cast<size_t>(nameEnd - name)), out_);
      out_ += colon_;
      indented_ = false;
      writeValue(*member);
    }
    close('}');
  }

  std::string& out_;
  const std::string_view indentation_;
  const std::string_view colon_;
  std::string indentString_;
  bool indented_ = true;
  Outcome outcome_ = Outcome::kWritten;
};

std::optional<std::string> write(const Json::Value& value, bool pretty) {
  if (!(value.isObject() || value.isArray())) {
    return std::nullopt;
  }
  // Written into a buffer the thread keeps, then copied out once: growing the text itself would copy it again for
  // each doubling. A buffer grown past the usual size of a message is not kept.
  constexpr size_t kKeptBufferBytes = 64 * 1024;
  thread_local std::string buffer;
  buffer.clear();
  const DirectWriter::Outcome outcome = DirectWriter(buffer, pretty).write(value);
  std::string text(buffer);
  if (buffer.capacity() > kKeptBufferBytes) {
    std::string().swap(buffer);
  }
  switch (outcome) {
    case DirectWriter::Outcome::kWritten:
      return text;
    case DirectWriter::Outcome::kUnwritable:
      return std::nullopt;
    case DirectWriter::Outcome::kHasComments:
      break;
  }
  return writeWithJsonCpp(value, pretty);
}

// Whether a JSON string holds the byte as it is (neither a control character, '"' nor '\\').
bool isPlainByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 0x20 && byte != '"' && byte != '\\';
}

// The index of the first byte at or after `at` that a JSON string may have to escape (a control character, '"' or
// '\\'), or a few bytes before it; the text's size when there is none. Eight bytes are tested at once: a byte b is
// below 0x20 when b - 0x20 borrows into its top bit while b's own top bit is clear, and equal to q when b ^ q is 0.
size_t plainBytesFrom(std::string_view text, size_t at) {
  constexpr uint64_t kOnes = 0x0101010101010101;
  constexpr uint64_t kTops = 0x8080808080808080;
  auto hasZeroByte = [](uint64_t word) { return ((word - kOnes) & ~word & kTops) != 0; };
  while (at + 8 <= text.size()) {
    uint64_t word;
    std::memcpy(&word, text.data() + at, sizeof(word));
    const bool control = ((word - 0x20 * kOnes) & ~word & kTops) != 0;
    if (control || hasZeroByte(word ^ ('"' * kOnes)) || hasZeroByte(word ^ ('\\' * kOnes))) {
      return at;
    }
    at += 8;
  }
  return at;
}

}  // namespace

std::optional<std::string> compactJsonText(const Json::Value& value) { return write(value, false); }

bool appendCompactJsonText(const Json::Value& value, std::string& out) {
  return DirectWriter(out, false).write(value) == DirectWriter::Outcome::kWritten;
}

std::optional<std::string> prettyJsonText(const Json::Value& value) { return write(value, true); }

void appendJsonQuoted(std::string_view text, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  // Runs of characters that stay as they are are copied whole; they are found eight bytes at a time.
  size_t run = 0;
  size_t at = 0;
  for (;;) {
    at = plainBytesFrom(text, at);
    while (at < text.size() && isPlainByte(text[at])) {
      ++at;
    }
    if (at == text.size()) {
      break;
    }
    out.append(text.data() + run, at - run);
    const auto c = static_cast<unsigned char>(text[at]);
    run = ++at;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

}  // namespace doridoraz
