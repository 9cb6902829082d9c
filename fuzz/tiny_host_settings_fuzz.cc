// The tiny host's settings file, as the service emulator writes it.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "examples/tiny_host/tiny_host_settings.h"
#include "fuzz/fuzz_input.h"

// Any bytes are parsed as settings; the checks hold for every pair parseSettings returns, whatever
// the input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using doridoraz::fuzzCheck;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& [key, value] : tiny_host::parseSettings(text)) {
    fuzzCheck(key.find('\n') == std::string::npos && key.find('=') == std::string::npos &&
                  value.find('\n') == std::string::npos,
              "a setting is one line, its key before the line's first =");
    // A value that millisecondsOf reads as a time-out must lie from 1 ms to kMaxGatewayTimeoutMs;
    // values it does not read are not checked.
    if (const auto timeout = tiny_host::millisecondsOf(value)) {
      fuzzCheck(timeout->count() >= 1 && timeout->count() <= tiny_host::kMaxGatewayTimeoutMs,
                "a gateway time-out read lies between 1 ms and an hour");
    }
  }
  return 0;
}
