// The resolver configuration file (/etc/resolv.conf) as found on the machine: the name servers read from it are at
// most three address literals, all of each, without a zone.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/address_text.h"
#include "fuzz/fuzz_input.h"
#include "storage/ipv6/BLBIPv6Probes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace doridoraz;
  const std::vector<std::string> servers =
      blb_resolvConfNameservers(std::string_view(reinterpret_cast<const char*>(data), size));
  fuzzCheck(servers.size() <= 3, "at most three name servers");
  for (const std::string& server : servers) {
    fuzzCheck(isWholeAddressLiteral(server), "a name server is an address literal, all of it");
    fuzzCheck(server.find('%') == std::string::npos, "a name server has no zone");
  }
  return 0;
}
