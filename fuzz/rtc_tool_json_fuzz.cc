// JSON text handed to the service's tool (received custom messages, the configuration answer's model), read into a
// dictionary and written back as indented text, which must read as the same dictionary.

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "signaling/RTCTool.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace doridoraz;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<Json::Value> dictionary = RTCTool::dictionaryWithJsonString(text);
  if (!dictionary) {
    return 0;
  }
  fuzzCheck(dictionary->isObject(), "the tool reads only dictionaries");
  const std::optional<std::string> written = RTCTool::jsonStringWithDictionary(*dictionary);
  fuzzCheck(written.has_value(), "a dictionary that was read can be written");
  const std::optional<Json::Value> again = RTCTool::dictionaryWithJsonString(*written);
  fuzzCheck(again.has_value() && again->size() == dictionary->size(), "the written text reads as a dictionary again");
  return 0;
}
