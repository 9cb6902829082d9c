// The extension texts that peers put into the engine's call events (answered, caller cancelled).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "calls/CallPeerExtension.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace doridoraz;
  const std::string_view extension(reinterpret_cast<const char*>(data), size);
  (void)answeredCalleeRtcId(extension);
  const CanceledCallCause cause = canceledCallCause(extension);
  fuzzCheck(cause.code >= 0, "a cancel never ends a call with a negative code");
  return 0;
}
