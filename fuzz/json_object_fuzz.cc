// JSON text received from outside, read by each of the library's JSON object readers (the engine's messages, the
// monitoring records, the storage client's answers), then every value inside read the way the engine and the
// storage client read typed fields.

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/safe_json.h"
#include "fuzz/fuzz_input.h"
#include "monitor/NMOUtil.h"
#include "storage/NSDictionary_BLB.h"

namespace doridoraz {
namespace {

// Reads every member of value, at any depth, by each typed reading; the readings must neither throw nor overflow.
void readEverything(const Json::Value& value, int depth) {
  if (depth > 300) {
    return;
  }
  (void)jsonText(&value);
  (void)jsonNumberInt32(&value, Int32OutOfRange::kClampToRange);
  (void)jsonNumberInt32(&value, Int32OutOfRange::kReadAsZero);
  (void)jsonBool(&value);
  (void)blb_longLongValueOf(value);
  (void)NMOUtil::recordContent(value);
  if (value.isObject()) {
    for (const std::string& name : value.getMemberNames()) {
      (void)jsonMemberText(value, name.c_str());
      (void)jsonMemberInt32(value, name.c_str(), Int32OutOfRange::kClampToRange);
      (void)jsonMemberBool(value, name.c_str());
      (void)jsonObjectMember(value, name.c_str());
      readEverything(value[name], depth + 1);
    }
  } else if (value.isArray()) {
    for (const Json::Value& element : value) {
      readEverything(element, depth + 1);
    }
  }
}

}  // namespace
}  // namespace doridoraz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace doridoraz;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  Json::Value message;
  if (parseJsonObject(text, message)) {
    fuzzCheck(message.isObject(), "the engine's reader gives an object");
    readEverything(message, 0);
  } else {
    fuzzCheck(message.isNull(), "a refused text leaves the engine's root null");
  }
  if (const std::optional<Json::Value> record = NMOUtil::jsonToDict(std::string(text))) {
    fuzzCheck(record->isObject(), "the monitoring reader gives an object");
    readEverything(*record, 0);
  }
  if (const std::optional<Json::Value> answer = blb_jsonObjectOf(text)) {
    fuzzCheck(answer->isObject(), "the storage reader gives an object");
    readEverything(*answer, 0);
  }
  return 0;
}
