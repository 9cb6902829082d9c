// The service's property-list stores as found in the Caches folder: the ids of the messages received lately
// ("msgid.plist") and the participants of removal requests ("requestId.plist"). Any bytes in either file read as
// a list (possibly empty) that still filters a message delivered twice.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "platform/data_root.h"
#include "platform/plist_value.h"
#include "platform/property_list.h"
#include "service/receive_stores.h"

namespace {

void writeCachesFile(const char* name, std::string_view bytes) {
  std::ofstream(doridoraz::cachesDirectory() + "/" + name, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace doridoraz;
  static const bool rooted = [] {
    char folder[] = "/tmp/doridoraz-fuzz-stores-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
      std::abort();
    }
    setDataRoot(folder);
    return true;
  }();
  (void)rooted;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  writeCachesFile(ReceivedMessageIds::kFileName, bytes);
  {
    ReceivedMessageIds ids;
    fuzzCheck(!ids.containsOrRecord(std::string("\x01fuzz-new-id")), "an id never seen is new");
    fuzzCheck(ids.containsOrRecord(std::string("\x01fuzz-new-id")), "an id seen once is filtered");
  }
  ReceivedMessageIds reloaded;
  fuzzCheck(reloaded.containsOrRecord(std::string("\x01fuzz-new-id")), "a recorded id is filtered after a reload");

  writeCachesFile(MessageRequestIds::kFileName, bytes);
  const MessageRequestIds requests;
  int asked = 0;
  for (const auto& entry : readPropertyListDictionary(cachesDirectory() + "/" + MessageRequestIds::kFileName)) {
    if (++asked > 8) {
      break;
    }
    fuzzCheck(requests.participantFor(entry.first).has_value(), "a stored request names its participant");
  }
  (void)requests.participantFor("");
  return 0;
}
