// Base64 text handed to the service's tool by peers and the host: the lenient decoder that skips every character
// outside the alphabet.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "signaling/RTCTool.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace doridoraz;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)RTCTool::dencodeBase64(text);

  // Any bytes encoded by the tool, with line breaks and blanks strewn in, decode back to the same bytes.
  std::string spread;
  const std::string encoded = RTCTool::encodeBase64(text);
  for (size_t i = 0; i < encoded.size(); ++i) {
    spread.push_back(encoded[i]);
    if (i % 7 == 3) {
      spread.append("\r\n ");
    }
  }
  const std::optional<std::string> decoded = RTCTool::dencodeBase64(spread);
  fuzzCheck(decoded.has_value() && *decoded == text, "encoded bytes survive blanks between the digits");
  return 0;
}
