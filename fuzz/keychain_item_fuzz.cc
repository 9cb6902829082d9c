// Keychain items as read from their files (any bytes: a cut write, another program's file): an item decodes only
// under the service and account it was stored with, and anything else is refused as corrupt, never taken for data.
// An item written with the bytes' own names and data reads back as exactly that data.
// Input: a line of the service's name, then the file's text (also the data of the item written).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "platform/keychain.h"
#include "platform/result.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace doridoraz;
  FuzzInput input(data, size);
  const std::string service(input.takeUntil("\n"));
  const std::string_view text = input.rest();

  const Expected<std::string> read = Keychain::dataOfItem(text, service, service);
  fuzzCheck(read.ok() || read.result().code() == Keychain::kItemCorrupt, "a file that is no such item is corrupt");
  if (read.ok()) {
    const Expected<std::string> again = Keychain::itemText(service, service, *read);
    fuzzCheck(again.ok(), "the data of an item read writes again");
  }

  const Expected<std::string> written = Keychain::itemText(service, service, text);
  if (!written.ok()) {
    return 0;  // a name with a character that XML cannot carry
  }
  const Expected<std::string> back = Keychain::dataOfItem(*written, service, service);
  fuzzCheck(back.ok() && *back == text, "an item written reads back as its data");
  const Expected<std::string> other = Keychain::dataOfItem(*written, service + "x", service + "x");
  fuzzCheck(!other.ok() && other.result().code() == Keychain::kItemCorrupt,
            "an item read under another name is corrupt");
  return 0;
}
