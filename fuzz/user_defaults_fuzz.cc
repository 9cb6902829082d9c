// The user defaults file as found on disk (any bytes: a cut write, another program's file), read from memory by the
// store's own reader: every key reads by each typed reading, and the values with one more written read back from
// the text the store writes.

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "platform/user_defaults.h"

namespace {

void readEveryWay(const Json::Value& value) {
  using doridoraz::UserDefaults;
  (void)UserDefaults::stringOf(value);
  (void)UserDefaults::integerOf(value);
  (void)UserDefaults::doubleOf(value);
  (void)UserDefaults::boolOf(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace doridoraz;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Json::Value values = UserDefaults::valuesFromText(text).value_or(Json::Value(Json::objectValue));
  fuzzCheck(values.isObject(), "the store reads as a dictionary");
  // The keys the library reads, and the file's own.
  static constexpr std::string_view kKeys[] = {"norvel_login_rtcid", "norvel_login_customid", "norvel_sid_str",
                                               "NMO_Zelk_NMO_IsLimited", "NMO_Zelk_NMO_LimitCount"};
  for (const std::string_view key : kKeys) {
    if (const Json::Value* value = values.find(key.data(), key.data() + key.size())) {
      readEveryWay(*value);
    }
  }
  int read = 0;
  for (const std::string& key : values.getMemberNames()) {
    if (++read > 16) {
      break;
    }
    readEveryWay(values[key]);
  }

  values["written"] = "value";
  const std::optional<Json::Value> reread = UserDefaults::valuesFromText(UserDefaults::textOf(values));
  fuzzCheck(reread.has_value(), "what the store writes reads back");
  fuzzCheck(UserDefaults::stringOf((*reread)["written"]) == "value", "what was written reads back");
  fuzzCheck(reread->size() == values.size(), "no key is lost or gained in a write");
  return 0;
}
