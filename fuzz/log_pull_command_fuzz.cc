// Log-pull commands of the monitoring configuration. Input: the command as JSON text, or, when it does not start
// with "{", its three entries "date", "level" and "uniqueIds" on three lines.

#include <json/reader.h>
#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "monitor/PLXLogger.h"
#include "platform/json_object_reader.h"

namespace {

constexpr const char* kDeviceId = "6F9619FF-8B86-D011-B42D-00C04FC964FF";

// Builds the command to check: text starting with "{" is read as a JSON object, and a refused text
// becomes a null value rather than an object. Any other text becomes an object of three string
// entries, each line one entry, the third taking whatever follows the second line.
Json::Value commandOf(std::string_view text) {
  if (!text.empty() && text.front() == '{') {
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    return doridoraz::readJsonObject(*reader, text).value_or(Json::Value());
  }
  doridoraz::FuzzInput lines(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  Json::Value command(Json::objectValue);
  command["date"] = std::string(lines.takeUntil("\n"));
  command["level"] = std::string(lines.takeUntil("\n"));
  command["uniqueIds"] = std::string(lines.rest());
  return command;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace doridoraz;
  const Json::Value command = commandOf(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::optional<PLXLogPull> pull = PLXLogger::logPullOfCommand(command, kDeviceId);
  if (pull) {
    // 86400 is 24 × 60 × 60, one day counted in seconds.
    fuzzCheck(pull->endDate - pull->startDate == 86400, "a pull covers one day");
    fuzzCheck(!pull->levels.empty(), "a pull names a level");
  }
  // The same command, accepted or not above, must give no pull once the device id is empty.
  fuzzCheck(!PLXLogger::logPullOfCommand(command, "").has_value(), "a device without an id is never named");
  return 0;
}
