// The expiry text of a federation token, as the host's token server gives it ("yyyy-MM-dd'T'HH:mm:ssZ" with a zone).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz/fuzz_input.h"
#include "storage/BLBFederationToken.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace doridoraz;
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (const std::optional<int64_t> ms = blbExpirationFromGMTText(text)) {
    fuzzCheck(*ms % 1000 == 0, "an expiry is a whole second");
  }
  return 0;
}
