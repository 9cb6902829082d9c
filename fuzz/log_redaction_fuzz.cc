// Messages as they reach the log: the redacted copy of any text that the engine's JSON reader reads as an object
// must read as an object too, and every member with a credential name in it, at any depth, must hold only the
// mark "***", so that no credential value survives in the log line.

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "engine/log_redaction.h"
#include "engine/safe_json.h"
#include "fuzz/fuzz_input.h"

namespace doridoraz {
namespace {

bool credentialsHidden(const Json::Value& value) {
  if (value.isObject()) {
    for (auto member = value.begin(); member != value.end(); ++member) {
      if (isCredentialName(member.name())) {
        if (!member->isString() || member->asString() != "***") {
          return false;
        }
      } else if (!credentialsHidden(*member)) {
        return false;
      }
    }
  } else if (value.isArray()) {
    for (const Json::Value& element : value) {
      if (!credentialsHidden(element)) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace
}  // namespace doridoraz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace doridoraz;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string redacted = redactCredentialsForLog(text);

  Json::Value message;
  if (!parseJsonObject(text, message)) {
    return 0;
  }
  Json::Value logged;
  if (!parseJsonObject(redacted, logged)) {
    std::fprintf(stderr, "logged copy: %s\n", redacted.c_str());
    fuzzCheck(false, "the logged copy of a JSON object reads as one");
  }
  if (!credentialsHidden(logged)) {
    std::fprintf(stderr, "logged copy: %s\n", redacted.c_str());
    fuzzCheck(false, "no credential value survives in the logged copy");
  }
  return 0;
}
