// Compressed signaling messages as received: any bytes inflate within the bound or not at all (saying whether they
// are no zlib stream or went past the bound), and what does inflate deflates with the codec and inflates back to
// itself.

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

  std::string text;
  dataUseZLibDecompressWithDataCpp(data, static_cast<int32_t>(size), text);
  fuzzCheck(text.size() <= MFZLibUtils::maxInflatedBytes(), "inflated text stays within the bound");

  const std::optional<std::vector<uint8_t>> inflated =
      MFZLibUtils::dataUseZLibDecompressWithData(std::span<const uint8_t>(data, size));
  const Expected<std::vector<uint8_t>> told = MFZLibUtils::inflateWithinBound(std::span<const uint8_t>(data, size));
  fuzzCheck(told.ok() == inflated.has_value() && (!told.ok() || *told == *inflated),
            "both inflations give the same bytes");
  fuzzCheck(told.ok() || told.result().code() == MFZLibUtils::kNotOneStream ||
                told.result().code() == MFZLibUtils::kPastBound,
            "a failed inflation says which failure it was");
  if (!inflated) {
    return 0;
  }
  fuzzCheck(inflated->size() <= MFZLibUtils::maxInflatedBytes(), "inflation stays within its bound");
  // Deflating costs a large window each time: only what inflated is deflated again.
  const std::optional<std::vector<uint8_t>> deflated = MFZLibUtils::dataUseZLibCompressWithData(*inflated);
  fuzzCheck(deflated.has_value(), "inflated bytes deflate");
  const std::optional<std::vector<uint8_t>> back = MFZLibUtils::dataUseZLibDecompressWithData(*deflated);
  fuzzCheck(back.has_value() && *back == *inflated, "deflated bytes inflate back");
  return 0;
}
