/*
 * Converts an engine message to and from an envelope body's mediaSignal text: JSON text,
 * zlib-compressed, then Base64.
 */
#include "testing/service_emulator/engine_signal.h"

#include <span>
#include <string_view>
#include <vector>

#include "bridge/MFZLibUtils.h"
#include "engine/safe_json.h"
#include "platform/base64.h"
#include "platform/json_text.h"

namespace doridoraz {

std::optional<Json::Value> decodeMediaSignal(const std::string& mediaSignal) {
  // Decoding stops with nothing at the first stage that fails: Base64, then inflating, then
  // parsing a JSON object.
  auto bytes = base64Decode(mediaSignal);
  if (!bytes.ok()) {
    return std::nullopt;
  }
  const std::string& compressed = bytes.value();
  auto inflated = MFZLibUtils::dataUseZLibDecompressWithData(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(compressed.data()), compressed.size()));
  if (!inflated) {
    return std::nullopt;
  }
  Json::Value message;
  if (!parseJsonObject(std::string_view(reinterpret_cast<const char*>(inflated->data()), inflated->size()), message)) {
    return std::nullopt;
  }
  return message;
}

std::string encodeMediaSignal(const Json::Value& engineMessage) {
  // A message that cannot be written becomes the text of an empty object. A compression failure
  // yields an empty string.
  const std::string text = prettyJsonText(engineMessage).value_or("{}");
  auto compressed = MFZLibUtils::dataUseZLibCompressWithData(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  if (!compressed) {
    return {};
  }
  return base64Encode(std::string_view(reinterpret_cast<const char*>(compressed->data()), compressed->size()));
}

}  // namespace doridoraz
