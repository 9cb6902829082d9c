#pragma once

#include <json/reader.h>
#include <json/value.h>

#include <optional>
#include <string_view>

#include "platform/result.h"

namespace doridoraz {

// The JSON value that text holds, parsed by reader, whose settings stay the caller's. A failure, with the reader's
// description of what is wrong, when text is not JSON by those settings or nests deeper than the limit (JsonCpp
// throws then; the exception never leaves this function); without reading, when it holds more than kMaxJsonValues
// values (platform/json_value_count.h). Any thread, with a reader that no other thread uses at the same time.
Expected<Json::Value> readJsonValue(Json::CharReader& reader, std::string_view text);

// The JSON object that text holds, parsed by reader, whose settings (strictness, special floats, nesting limit)
// stay the caller's. Nothing when text is not JSON by those settings, when it nests deeper than the limit (JsonCpp
// throws then; the exception never leaves this function), when it holds more than kMaxJsonValues values, or when
// its outermost value is not an object.
// Any thread, with a reader that no other thread uses at the same time.
std::optional<Json::Value> readJsonObject(Json::CharReader& reader, std::string_view text);

}  // namespace doridoraz
