// The datagrams that relay hosts echo to the speed test: any bytes read as an answer only when long enough, and
// the fields of a datagram we send read back unchanged.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "engine/vexo_ping_datagram.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace doridoraz;
  const std::optional<VexoPingAnswer> answer = decodeVexoPingAnswer(data, size);
  fuzzCheck(answer.has_value() == (size >= kVexoPingDatagramSize), "only a whole datagram reads");
  if (!answer) {
    return 0;
  }
  (void)answer->isValidFor(answer->processId);
  fuzzCheck(answer->magicText().size() == 2, "the magic reads as two characters");

  const VexoPingDatagram sent = encodeVexoPingDatagram(answer->sequence, answer->processId, answer->sendTimeMs);
  const std::optional<VexoPingAnswer> echoed = decodeVexoPingAnswer(sent.data(), sent.size());
  fuzzCheck(echoed && echoed->sequence == answer->sequence && echoed->processId == answer->processId &&
                echoed->sendTimeMs == answer->sendTimeMs && echoed->version == kVexoPingVersion &&
                echoed->isValidFor(answer->processId) == (answer->sequence % 2 == 0),
            "a sent datagram reads back");
  return 0;
}
