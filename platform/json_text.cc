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

}  // namespace doridoraz
