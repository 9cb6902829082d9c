// The example host's settings text, as the service emulator prints it or writes it to its settings file.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "examples/host_settings.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace doridoraz;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Expected<HostSettings> settings = parseHostSettings(text);
  if (settings.ok()) {
    fuzzCheck(!settings->brokerHost.empty() && settings->brokerPort >= 1 && !settings->caFile.empty() &&
                  !settings->tokenUrl.empty(),
              "read settings name the broker, its authority and the token service");
    fuzzCheck(settings->gatewayTimeout.count() >= 0 && settings->gatewayTimeout.count() <= kMaxGatewayTimeoutMs,
              "a gateway time-out read is the library's own or lies between 1 ms and an hour");
  }
  (void)isHostUserId(text);
  return 0;
}
