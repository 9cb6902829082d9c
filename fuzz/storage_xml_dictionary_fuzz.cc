// XML answers of the object storage service (listings, results, error bodies) read as dictionaries.

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "storage/blb_xml_dictionary.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace doridoraz;
  const std::string_view xml(reinterpret_cast<const char*>(data), size);
  if (const std::optional<Json::Value> dictionary = blbXmlDictionary(xml)) {
    fuzzCheck(dictionary->isObject(), "an answer reads as a dictionary");
  }
  return 0;
}
