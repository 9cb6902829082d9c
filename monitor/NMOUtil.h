#pragma once

#include <json/value.h>

#include <optional>
#include <string>

namespace doridoraz {

// The kind of object a caller hands to a monitoring front. It documents the call; the record made is the same.
enum class NMOObjectKind { kString, kDictionary, kArray };

// JSON helpers of the monitoring store. Any thread; no state.
class NMOUtil {
 public:
  // The JSON object that text holds; nothing for an empty text, a text that is not JSON, or JSON whose outermost
  // value is not an object.
  static std::optional<Json::Value> jsonToDict(const std::string& text);

  // The content of a new record made from object: a text is taken unchanged, whatever it holds; an object or an
  // array becomes compact JSON text (UTF-8, no added whitespace); anything else (null, a bare number or boolean, a
  // value holding a number JSON cannot write such as NaN) gives nothing.
  static std::optional<std::string> recordContent(const Json::Value& object);
};

}  // namespace doridoraz
