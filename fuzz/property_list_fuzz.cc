// XML property lists as read from files (the stores of received ids, keychain items, archived records): a value
// that reads must write as text that reads back to the same text, and must convert to JSON and back.

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "platform/plist_json.h"
#include "platform/plist_value.h"
#include "platform/property_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace doridoraz;
  const std::string_view xml(reinterpret_cast<const char*>(data), size);
  const Expected<PlistValue> value = parsePropertyList(xml);
  if (!value.ok()) {
    return 0;
  }
  const Expected<std::string> text = propertyListText(*value);
  if (!text.ok()) {
    return 0;  // A text with a NUL character, which XML cannot carry.
  }
  const Expected<PlistValue> again = parsePropertyList(*text);
  fuzzCheck(again.ok(), "a written property list reads");
  const Expected<std::string> textAgain = propertyListText(*again);
  fuzzCheck(textAgain.ok() && *textAgain == *text, "a written property list reads as the same list");

  const Json::Value json = jsonFromPlist(*value);
  fuzzCheck(plistFromJson(json).ok(), "the JSON of a property list converts back");
  return 0;
}
