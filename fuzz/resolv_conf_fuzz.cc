// The resolver configuration file (/etc/resolv.conf) as found on the machine: the name servers read from it are at
// most three address literals, without a zone. (The servers only tell which address families the network has, so a
// NUL inside a line, which ends the line for the system's resolver, is not held against them.)

#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "storage/ipv6/BLBIPv6Probes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace doridoraz;
  const std::vector<std::string> servers =
      blb_resolvConfNameservers(std::string_view(reinterpret_cast<const char*>(data), size));
  fuzzCheck(servers.size() <= 3, "at most three name servers");
  for (const std::string& server : servers) {
    unsigned char bytes[16];
    fuzzCheck(::inet_pton(AF_INET, server.c_str(), bytes) == 1 || ::inet_pton(AF_INET6, server.c_str(), bytes) == 1,
              "a name server is an address literal");
    fuzzCheck(server.find_first_of("% \t\r\n") == std::string::npos, "a name server has no zone and no blank");
  }
  return 0;
}
