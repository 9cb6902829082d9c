#pragma once

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <memory>
#include <string>

namespace doridoraz {

// The JSON value that text holds, for tests that write inputs and expected values as JSON. A text that does not
// parse fails the test and gives null.
inline Json::Value parseJsonLiteral(const std::string& text) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) {
    ADD_FAILURE() << "not JSON: " << text << ": " << errors;
    return Json::Value();
  }
  return value;
}

}  // namespace doridoraz
