// Remote session descriptions and ICE candidate texts as the stand-in media engine receives them from a peer.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "mediaengine/sdp_reader.h"

namespace doridoraz {
namespace {

// Both reading paths below share these range checks, so a candidate found inside a description
// must meet the same bounds as one read from a single line.
void checkCandidate(const IceCandidate& candidate) {
  fuzzCheck(candidate.component >= 1 && candidate.component <= 256, "a candidate's component is 1 to 256");
  fuzzCheck(candidate.port >= 1, "a candidate's port is 1 to 65535");
}

}  // namespace
}  // namespace doridoraz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace doridoraz;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Only a description that reads gets checked; any text the reader rejects yields no summary.
  if (const std::optional<RemoteSdpSummary> summary = readRemoteSdp(text)) {
    fuzzCheck(!summary->media.empty(), "a read description has a media section");
    for (const IceCandidate& candidate : summary->candidates) {
      checkCandidate(candidate);
    }
  }
  // The same input is also split on newlines, and each line is tried as a single candidate text,
  // so one input exercises both readers.
  for (std::string_view line : splitFuzzText(text, "\n")) {
    if (const std::optional<IceCandidate> candidate = readCandidate(line)) {
      checkCandidate(*candidate);
    }
  }
  return 0;
}
