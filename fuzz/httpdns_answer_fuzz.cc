// Answers of the HTTP DNS service: the address it gives goes into request URLs as their host, so it must be an
// address literal and nothing else; an IPv4 address is then embedded in each NAT64 prefix that an IPv6-only
// network may use.

#include <arpa/inet.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "fuzz/address_text.h"
#include "fuzz/fuzz_input.h"
#include "storage/BLBHttpdns.h"
#include "storage/ipv6/BLBIPv6Adapter.h"
#include "storage/ipv6/BLBIPv6PrefixResolver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace doridoraz;
  const BLBHttpdnsAnswer answer = blb_parseHttpdnsAnswer(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!answer.ip) {
    return 0;
  }
  fuzzCheck(isWholeAddressLiteral(*answer.ip), "the address of an answer is an address literal, all of it");
  if (!BLBIPv6Adapter::isIPv4Address(*answer.ip)) {
    return 0;
  }
  std::array<uint8_t, 4> ipv4{};
  fuzzCheck(::inet_pton(AF_INET, answer.ip->c_str(), ipv4.data()) == 1, "an IPv4 address reads");
  for (size_t i = 0; i < std::size(V6_PREFIX_CONTENT_TABLE); ++i) {
    const std::span<const uint8_t> prefix(V6_PREFIX_CONTENT_TABLE[i], static_cast<size_t>(V6_PREFIX_SIZE_TABLE[i]));
    const std::optional<std::array<uint8_t, 16>> embedded = blb_embedIPv4InIPv6(prefix, ipv4);
    fuzzCheck(embedded.has_value() && std::memcmp(embedded->data(), prefix.data(), prefix.size()) == 0,
              "an IPv4 address embeds after each known prefix");
  }
  return 0;
}
