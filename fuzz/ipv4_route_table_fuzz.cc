// The kernel's IPv4 route table (/proc/net/route) as read from the machine: the answer to "is there a default route
// off the machine" never depends on how the last line ends, and after the kernel's header a route line added to a
// readable table changes the answer only when it is such a default route.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "storage/ipv6/BLBIPv6Probes.h"

namespace {

constexpr std::string_view kHeader =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
constexpr std::string_view kSubnetRoute = "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n";
constexpr std::string_view kLoopbackDefault = "lo\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n";
constexpr std::string_view kDefaultViaGateway = "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace doridoraz;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::optional<bool> found = blb_hasIPv4DefaultRoute(text);
  fuzzCheck(blb_hasIPv4DefaultRoute(text + "\n") == found, "a final line break changes nothing");

  // The same bytes as the routes of a table with the kernel's header.
  const std::string table = std::string(kHeader) + text;
  const std::optional<bool> inTable = blb_hasIPv4DefaultRoute(table);
  if (inTable && (text.empty() || text.back() == '\n')) {
    fuzzCheck(blb_hasIPv4DefaultRoute(table + std::string(kSubnetRoute)) == inTable, "a subnet route changes nothing");
    fuzzCheck(blb_hasIPv4DefaultRoute(table + std::string(kLoopbackDefault)) == inTable,
              "a default route on loopback changes nothing");
    fuzzCheck(blb_hasIPv4DefaultRoute(table + std::string(kDefaultViaGateway)) == true,
              "a default route via a gateway is found");
  }
  return 0;
}
