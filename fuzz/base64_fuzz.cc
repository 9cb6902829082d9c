// Standard Base64 text as received from outside (stored keys, signed headers): the strict decoder and the
// lenient one of the service's tool, which skips characters outside the alphabet.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "platform/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace doridoraz;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const Expected<std::string> decoded = base64Decode(text);
  if (decoded.ok()) {
    const std::string again = base64Encode(*decoded);
    fuzzCheck(again.size() == text.size(), "a decoded text encodes to a text of its length");
    const Expected<std::string> redecoded = base64Decode(again);
    fuzzCheck(redecoded.ok() && *redecoded == *decoded, "decoding what was encoded gives the bytes back");
  }

  const Expected<std::string> roundTrip = base64Decode(base64Encode(text));
  fuzzCheck(roundTrip.ok() && *roundTrip == text, "any bytes survive encoding and decoding");
  return 0;
}
