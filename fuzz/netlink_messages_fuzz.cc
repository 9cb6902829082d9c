// Datagrams of the kernel's route notifications as the network change watcher reads them.

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/network_change_watcher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace doridoraz;
  (void)netlinkMessagesTellOfNetworkChange(std::span<const uint8_t>(data, size));
  return 0;
}
