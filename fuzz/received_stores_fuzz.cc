// The service's property-list stores as found in the Caches folder, read by the stores' own readers from memory:
// the ids of the messages received lately ("msgid.plist") and the participants of removal requests
// ("requestId.plist"). Any bytes read as a list of at most 101 ids that an envelope can carry, which written back
// reads the same, and as a dictionary whose every entry names a participant.

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "platform/result.h"
#include "service/receive_stores.h"
#include "signaling/Participant.h"
#include "signaling/VEXOTransport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace doridoraz;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const std::deque<std::string> ids = ReceivedMessageIds::idsFromText(bytes);
  fuzzCheck(ids.size() <= ReceivedMessageIds::kCapacity, "no more ids than the list keeps");
  for (const std::string& id : ids) {
    fuzzCheck(!id.empty() && id.size() <= VEXOTransport::kMaxEnvelopeIdBytes, "every id kept can be an envelope's");
  }
  // A text holding a NUL character cannot be written as XML; anything else reads back as written.
  if (const Expected<std::string> text = ReceivedMessageIds::textOf(ids); text.ok()) {
    fuzzCheck(ReceivedMessageIds::idsFromText(*text) == ids, "a list written reads back the same");
  }

  const Json::Value participants = MessageRequestIds::participantsFromText(bytes);
  fuzzCheck(participants.isObject(), "the request store reads as a dictionary");
  int asked = 0;
  for (const Json::Value& participant : participants) {
    if (++asked > 8) {
      break;
    }
    (void)Participant(participant);
  }
  return 0;
}
