#pragma once

#include <json/value.h>

#include <string>

namespace doridoraz {

// The text of value exactly as Json::Value::toStyledString() writes it (JsonCpp's styled stream writer with its
// default settings: tab indentation, " : " between name and value, every non-empty array and object over several
// lines), written straight into one string instead of through a stream and a freshly built writer. Values that
// carry comments, and strings that hold a zero byte beside other bytes that need escaping, are left to JsonCpp
// itself. Any thread; no state.
std::string styledJsonText(const Json::Value& value);

}  // namespace doridoraz
