/*
 * Checks the resolver from outside. It covers where blb_embedIPv4InIPv6 puts the IPv4 bytes for
 * each prefix length, how the prefix comparison limits itself to the shorter length, and how
 * discovery learns, keeps and reports prefixes. The discovery tests build their own resolver over
 * FakeIPv6Probes and move queued work forward only through MockTimeEnvironment::runUntilIdle. That
 * lets them observe the state between a conversion and the background discovery it starts.
 */
#include "storage/ipv6/BLBIPv6PrefixResolver.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/fake_ipv6_probes.h"
#include "testing/mock_time.h"

namespace doridoraz {
namespace {

// Gives the text form as inet_ntop writes it, so the expected addresses drop leading zeros and
// shorten the longest zero run to "::".
std::string textOf(const std::array<uint8_t, 16>& address) {
  char text[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET6, address.data(), text, sizeof(text));
  return text;
}

std::vector<uint8_t> prefixOf(const BLBIPv6PrefixResolver& resolver) {
  std::span<const uint8_t> prefix = resolver.ipv6Prefix();
  return std::vector<uint8_t>(prefix.begin(), prefix.end());
}

TEST(BLBIPv6PrefixResolverTest, EmbedsTheIPv4AddressWhereEachPrefixLengthPutsIt) {
  struct Case {
    std::span<const uint8_t> prefix;
    const char* address;
  };
  const Case kCases[] = {
      {WK_PREFIX_96, "64:ff9b::c000:221"},          {NS_PREFIX_32, "2001:db8:c000:221::"},
      {NS_PREFIX_40, "2001:db8:1c0:2:21::"},        {NS_PREFIX_48, "2001:db8:122:c000:2:2100::"},
      {NS_PREFIX_56, "2001:db8:122:3c0:0:221::"},   {NS_PREFIX_64, "2001:db8:122:344:c0:2:2100:0"},
      {NS_PREFIX_96, "2001:db8:122:344::c000:221"},
  };
  const std::array<uint8_t, 4> ipv4 = {192, 0, 2, 33};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.address);
    std::optional<std::array<uint8_t, 16>> embedded = blb_embedIPv4InIPv6(c.prefix, ipv4);
    ASSERT_TRUE(embedded);
    EXPECT_EQ(c.address, textOf(*embedded));
  }
  // Bits 64 to 71 are skipped: after a 7-byte prefix one IPv4 byte goes before them and three after.
  const uint8_t ones[8] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  EXPECT_EQ("ffff:ffff:ffff:ffff:ff:ffff::",
            textOf(*blb_embedIPv4InIPv6(std::span<const uint8_t>(ones, 7), {0xff, 0xff, 0xff, 0xff})));
  // Any length other than 4, 5, 6, 7, 8 or 12 gives nothing, an empty prefix and a full 16 bytes
  // included.
  for (size_t length : {0, 3, 9, 11, 13, 16}) {
    SCOPED_TRACE(length);
    const std::vector<uint8_t> prefix(length, 0x20);
    EXPECT_FALSE(blb_embedIPv4InIPv6(prefix, ipv4));
  }
}

TEST(BLBIPv6PrefixResolverTest, PrefixComparisonCoversTheShorterLength) {
  // Every byte after the sixth is 0, so a longer prefix matches only while its own later bytes are
  // 0 too.
  const uint8_t address[16] = {0x20, 0x01, 0x0d, 0xb8, 0x01, 0x22};
  using R = BLBIPv6PrefixResolver;
  EXPECT_TRUE(R::isIPv6Prefix_withPrefixLen_withIP_withIPLen(NS_PREFIX_48, 6, address, 16));
  EXPECT_TRUE(R::isIPv6Prefix_withPrefixLen_withIP_withIPLen(NS_PREFIX_32, 4, address, 16));
  // NS_PREFIX_56's seventh byte is 0x03 against the address's 0, so the match fails there.
  EXPECT_FALSE(R::isIPv6Prefix_withPrefixLen_withIP_withIPLen(NS_PREFIX_56, 7, address, 16));
  EXPECT_FALSE(R::isIPv6Prefix_withPrefixLen_withIP_withIPLen(WK_PREFIX_96, 12, address, 16));
  // Only the first two bytes compared.
  EXPECT_TRUE(R::isIPv6Prefix_withPrefixLen_withIP_withIPLen(NS_PREFIX_56, 7, address, 2));
  // A length below 1 on either side counts as a match.
  EXPECT_TRUE(R::isIPv6Prefix_withPrefixLen_withIP_withIPLen(WK_PREFIX_96, 0, address, 16));
  EXPECT_TRUE(R::isIPv6Prefix_withPrefixLen_withIP_withIPLen(WK_PREFIX_96, 12, address, -1));
}

// Each test gets a fresh resolver over fake probes, and its queued discoveries run only when the
// test calls runUntilIdle.
class BLBIPv6PrefixResolverDiscoveryTest : public ::testing::Test {
 protected:
  MockTimeEnvironment env_;
  std::shared_ptr<FakeIPv6Probes> probes_ = std::make_shared<FakeIPv6Probes>();
  std::shared_ptr<BLBIPv6PrefixResolver> resolver_ = BLBIPv6PrefixResolver::create(probes_);
};

TEST_F(BLBIPv6PrefixResolverDiscoveryTest, ConversionUsesTheKnownPrefixAndStartsOneDiscoveryInTheBackground) {
  EXPECT_EQ(BLBIPv6PrefixResolver::kStatusIdle, resolver_->ipv6PrefixResolveStatus());
  EXPECT_EQ(12, resolver_->prefixLen());
  // This answer shares only 2001:db8 with the table, because its fifth byte is 0 and
  // NS_PREFIX_40's is 1, so discovery learns NS_PREFIX_32.
  probes_->setDiscoveryAnswer("2001:db8:aa::c000:aa");

  EXPECT_EQ("64:ff9b::c000:221", resolver_->convertIPv4toIPv6("192.0.2.33"));
  EXPECT_EQ(BLBIPv6PrefixResolver::kStatusRunning, resolver_->ipv6PrefixResolveStatus());
  // A second conversion while the first discovery waits starts none of its own.
  EXPECT_EQ("64:ff9b::c000:221", resolver_->convertIPv4toIPv6("192.0.2.33"));
  // There is still no lookup: the discovery is only queued until the mock queues run.
  EXPECT_EQ(0, probes_->lookups());

  env_.runUntilIdle();
  EXPECT_EQ(1, probes_->lookups());
  // The discovery asks for ipv4only.arpa with the service http.
  EXPECT_EQ("ipv4only.arpa|http", probes_->lastLookup());
  EXPECT_EQ(BLBIPv6PrefixResolver::kStatusIdle, resolver_->ipv6PrefixResolveStatus());
  // The learned 4-byte prefix puts c0 00 02 21 right after 2001:db8. Since the resolver is idle
  // again, this conversion queues another discovery, which is the second lookup.
  EXPECT_EQ("2001:db8:c000:221::", resolver_->convertIPv4toIPv6("192.0.2.33"));
  env_.runUntilIdle();
  EXPECT_EQ(2, probes_->lookups());
}

TEST_F(BLBIPv6PrefixResolverDiscoveryTest, LearnsOnlyPrefixesOfTheTable) {
  struct Case {
    const char* what;
    std::optional<std::string> answer;
    std::vector<uint8_t> prefix;
  };
  const std::vector<uint8_t> wellKnown(std::begin(WK_PREFIX_96), std::end(WK_PREFIX_96));
  const std::vector<uint8_t> ns32(std::begin(NS_PREFIX_32), std::end(NS_PREFIX_32));
  // Each case uses its own resolver, so a prefix learned in one case does not carry into the next.
  // The 2001:db8:122:344 answer begins with every NS entry, but the table is tried in order and
  // NS_PREFIX_32 comes first.
  const Case kCases[] = {
      {"well-known prefix", "64:ff9b::c000:aa", wellKnown},
      {"2001:db8 gives the first such entry", "2001:db8:122:344::c000:aa", ns32},
      {"prefix outside the table", "2001:67c:27e4:1064::c000:aa", wellKnown},
      {"IPv4-mapped answer of a network without NAT64", "::ffff:192.0.0.170", wellKnown},
      {"failed lookup", std::nullopt, wellKnown},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    auto resolver = BLBIPv6PrefixResolver::create(probes_);
    probes_->setDiscoveryAnswer(c.answer);
    resolver->updateIPv6Prefix();
    env_.runUntilIdle();
    EXPECT_EQ(c.prefix, prefixOf(*resolver));
    EXPECT_EQ(static_cast<int32_t>(c.prefix.size()), resolver->prefixLen());
    EXPECT_EQ(BLBIPv6PrefixResolver::kStatusIdle, resolver->ipv6PrefixResolveStatus());
  }
}

TEST_F(BLBIPv6PrefixResolverDiscoveryTest, LaterDiscoveryWithoutAMatchKeepsTheLearnedPrefix) {
  // This answer learns NS_PREFIX_32. The two later discoveries, one without a table match and one
  // failing, must both leave it in place.
  probes_->setDiscoveryAnswer("2001:db8::c000:aa");
  resolver_->updateIPv6Prefix();
  env_.runUntilIdle();
  ASSERT_EQ(4, resolver_->prefixLen());
  probes_->setDiscoveryAnswer("2001:67c::c000:aa");
  resolver_->updateIPv6Prefix();
  env_.runUntilIdle();
  EXPECT_EQ(4, resolver_->prefixLen());
  probes_->setDiscoveryAnswer(std::nullopt);
  resolver_->updateIPv6Prefix();
  env_.runUntilIdle();
  EXPECT_EQ("2001:db8:c000:221::", resolver_->convertIPv4toIPv6("192.0.2.33"));
}

TEST_F(BLBIPv6PrefixResolverDiscoveryTest, UpdateStartsADiscoveryEvenWhileOneIsRunning) {
  // The second call starts its own discovery even though the first has not run yet, so two lookups
  // happen.
  resolver_->updateIPv6Prefix();
  resolver_->updateIPv6Prefix();
  env_.runUntilIdle();
  EXPECT_EQ(2, probes_->lookups());
}

TEST_F(BLBIPv6PrefixResolverDiscoveryTest, PrefixCopyNeedsABuffer) {
  // Without a buffer no discovery starts either, so the status stays idle.
  EXPECT_EQ(0, resolver_->resolveIPv6Prefix(nullptr));
  EXPECT_EQ(BLBIPv6PrefixResolver::kStatusIdle, resolver_->ipv6PrefixResolveStatus());
  std::array<uint8_t, 16> buffer;
  // The buffer is filled with 0xee so that any write past the 12 prefix bytes would show.
  buffer.fill(0xee);
  EXPECT_EQ(12, resolver_->resolveIPv6Prefix(&buffer));
  EXPECT_TRUE(std::equal(std::begin(WK_PREFIX_96), std::end(WK_PREFIX_96), buffer.begin()));
  EXPECT_EQ(0xee, buffer[12]);  // only the prefix is written
}

TEST_F(BLBIPv6PrefixResolverDiscoveryTest, TextsThatAreNoDottedQuadGiveNothing) {
  // Too few or too many parts, a hexadecimal part, a part above 255, a host name and an IPv6
  // literal each give nothing.
  for (const char* text : {"", "1.2.3", "1.2.3.4.5", "0x7f.1", "192.0.2.256", "host.example", "2001:db8::1"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(resolver_->convertIPv4toIPv6(text));
  }
  // The highest IPv4 value still converts: the well-known prefix is 12 bytes, so the IPv4 address
  // fills the last four.
  EXPECT_EQ("64:ff9b::ffff:ffff", resolver_->convertIPv4toIPv6("255.255.255.255"));
}

}  // namespace
}  // namespace doridoraz
