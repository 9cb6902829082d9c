#pragma once

#include <json/reader.h>
#include <json/value.h>

#include <cstddef>
#include <limits>
#include <optional>
#include <string_view>

#include "platform/json_value_count.h"
#include "platform/result.h"

namespace doridoraz {

// A maxValues that lets a text of any number of values be read: for the library's own files, which it wrote itself.
inline constexpr size_t kAnyNumberOfJsonValues = std::numeric_limits<size_t>::max();

// The JSON value that text holds, parsed by reader, whose settings stay the caller's. A failure, with the reader's
// description of what is wrong, when text is not JSON by those settings or nests deeper than the limit (JsonCpp
// throws then; the exception never leaves this function); without reading, when it holds more than maxValues
// values (platform/json_value_count.h). Any thread, with a reader that no other thread uses at the same time.
Expected<Json::Value> readJsonValue(Json::CharReader& reader, std::string_view text,
                                    size_t maxValues = kMaxJsonValues);

// The JSON object that text holds, parsed by reader, whose settings (strictness, special floats, nesting limit)
// stay the caller's. Nothing when text is not JSON by those settings, when it nests deeper than the limit (JsonCpp
// throws then; the exception never leaves this function), when it holds more than maxValues values, or when its
// outermost value is not an object.
// Any thread, with a reader that no other thread uses at the same time.
std::optional<Json::Value> readJsonObject(Json::CharReader& reader, std::string_view text,
                                          size_t maxValues = kMaxJsonValues);

}  // namespace doridoraz
