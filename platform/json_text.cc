#include "platform/json_text.h"

#include <json/writer.h>

#include <cmath>
#include <memory>
#include <sstream>

namespace doridoraz {

namespace {

bool allNumbersFinite(const Json::Value& value) {
  if (value.isDouble()) {
    return std::isfinite(value.asDouble());
  }
  if (value.isArray() || value.isObject()) {
    for (const Json::Value& member : value) {
      if (!allNumbersFinite(member)) {
        return false;
      }
    }
  }
  return true;
}

// Builders are costly to make; one per thread and style is kept.
std::unique_ptr<Json::StreamWriter> makeWriter(const char* indentation) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = indentation;
  builder["emitUTF8"] = true;
  // A value read from a text with comments carries them; written, a "//" comment would swallow the rest of a line.
  builder["commentStyle"] = "None";
  return std::unique_ptr<Json::StreamWriter>(builder.newStreamWriter());
}

std::optional<std::string> write(Json::StreamWriter& writer, const Json::Value& value) {
  if (!(value.isObject() || value.isArray()) || !allNumbersFinite(value)) {
    return std::nullopt;
  }
  std::ostringstream out;
  writer.write(value, &out);
  return std::move(out).str();
}

}  // namespace

std::optional<std::string> compactJsonText(const Json::Value& value) {
  thread_local const std::unique_ptr<Json::StreamWriter> writer = makeWriter("");
  return write(*writer, value);
}

std::optional<std::string> prettyJsonText(const Json::Value& value) {
  thread_local const std::unique_ptr<Json::StreamWriter> writer = makeWriter("  ");
  return write(*writer, value);
}

void appendJsonQuoted(std::string_view text, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out.push_back(kHex[static_cast<unsigned char>(c) >> 4]);
          out.push_back(kHex[static_cast<unsigned char>(c) & 0xF]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

}  // namespace doridoraz
