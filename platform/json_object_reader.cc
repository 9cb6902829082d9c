#include "platform/json_object_reader.h"

#include <exception>

namespace doridoraz {

std::optional<Json::Value> readJsonObject(Json::CharReader& reader, std::string_view text) {
  Json::Value root;
  try {
    if (!reader.parse(text.data(), text.data() + text.size(), &root, nullptr)) {
      return std::nullopt;
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!root.isObject()) {
    return std::nullopt;
  }
  return root;
}

}  // namespace doridoraz
