// Compressed signaling messages as received: any bytes inflate within the bound or not at all, and any text
// deflated by the codec inflates back to itself.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bridge/MFZLibUtils.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace doridoraz;
  // A small bound, so that the fuzzer reaches it.
  static const bool bounded = [] {
    MFZLibUtils::setMaxInflatedBytes(64 * 1024);
    return true;
  }();
  (void)bounded;

  const std::span<const uint8_t> bytes(data, size);
  if (const std::optional<std::vector<uint8_t>> inflated = MFZLibUtils::dataUseZLibDecompressWithData(bytes)) {
    fuzzCheck(inflated->size() <= MFZLibUtils::maxInflatedBytes(), "inflation stays within its bound");
  }
  std::string text;
  dataUseZLibDecompressWithDataCpp(data, static_cast<int32_t>(size), text);
  fuzzCheck(text.size() <= MFZLibUtils::maxInflatedBytes(), "inflated text stays within the bound");

  if (size > MFZLibUtils::maxInflatedBytes()) {
    return 0;
  }
  const std::optional<std::vector<uint8_t>> deflated = MFZLibUtils::dataUseZLibCompressWithData(bytes);
  fuzzCheck(deflated.has_value(), "any bytes deflate");
  const std::optional<std::vector<uint8_t>> back = MFZLibUtils::dataUseZLibDecompressWithData(*deflated);
  fuzzCheck(back.has_value() && std::vector<uint8_t>(data, data + size) == *back, "deflated bytes inflate back");
  return 0;
}
