#include "storage/crc64ecma.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace doridoraz {
namespace {

// The CRC one bit at a time, straight from the definition: no tables, nothing shared with the library.
uint64_t referenceCrc64(uint64_t crc, const uint8_t* data, size_t length) {
  crc = ~crc;
  for (size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1) ? (crc >> 1) ^ 0xC96C5795D7870F42ULL : crc >> 1;
    }
  }
  return ~crc;
}

std::vector<uint8_t> randomBytes(size_t length, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(length);
  for (auto& b : bytes) {
    b = static_cast<uint8_t>(random());
  }
  return bytes;
}

using Crc64Function = uint64_t (*)(uint64_t, const uint8_t*, size_t);

uint64_t viaExport(uint64_t crc, const uint8_t* data, size_t length) { return ezo_crc64(crc, data, length); }

// Every way of computing that this processor can run.
std::vector<std::pair<const char*, Crc64Function>> implementations() {
  std::vector<std::pair<const char*, Crc64Function>> all = {{"ezo_crc64", viaExport},
                                                            {"slicing-by-8", crc64SlicingBy8}};
  if (crc64CarrylessAvailable()) {
    all.emplace_back("carry-less", crc64Carryless);
  }
  return all;
}

const uint8_t* bytesOf(const char* text) { return reinterpret_cast<const uint8_t*>(text); }

TEST(Crc64Test, GivesTheKnownValues) {
  struct Known {
    const char* text;
    uint64_t crc;
  };
  constexpr Known kKnown[] = {
      {"123456789", 0x995DC9BBDF1939FAULL},
      {"abc", 0x2CD8094A1A277627ULL},
      {"", 0},
  };
  for (const auto& [name, crc64] : implementations()) {
    for (const Known& k : kKnown) {
      SCOPED_TRACE(std::string(name) + " " + k.text);
      EXPECT_EQ(k.crc, crc64(0, bytesOf(k.text), std::strlen(k.text)));
    }
  }
}

TEST(Crc64Test, LengthZeroReturnsTheGivenCrc) {
  for (const auto& [name, crc64] : implementations()) {
    SCOPED_TRACE(name);
    for (uint64_t crc : {uint64_t{0}, uint64_t{1}, uint64_t{0x995DC9BBDF1939FA}, ~uint64_t{0}}) {
      EXPECT_EQ(crc, crc64(crc, nullptr, 0));
    }
  }
}

TEST(Crc64Test, EveryAlignmentAndShortLengthMatchesTheReference) {
  const std::vector<uint8_t> buffer = randomBytes(64, 1);
  for (const auto& [name, crc64] : implementations()) {
    for (size_t offset = 0; offset <= 7; ++offset) {
      for (size_t length = 0; length <= 17; ++length) {
        SCOPED_TRACE(std::string(name) + " offset " + std::to_string(offset) + " length " + std::to_string(length));
        const uint8_t* start = buffer.data() + offset;
        EXPECT_EQ(referenceCrc64(0, start, length), crc64(0, start, length));
        EXPECT_EQ(referenceCrc64(0x0123456789ABCDEFULL, start, length), crc64(0x0123456789ABCDEFULL, start, length));
      }
    }
  }
}

// Long enough for every path of the folding: the four lanes, the single-lane steps and the tail.
TEST(Crc64Test, LongerBuffersAtEveryAlignmentMatchTheReference) {
  const std::vector<uint8_t> buffer = randomBytes(1100, 2);
  for (const auto& [name, crc64] : implementations()) {
    for (size_t offset = 0; offset <= 7; ++offset) {
      for (size_t length = 18; length <= 1090; length += (length < 300 ? 1 : 37)) {
        SCOPED_TRACE(std::string(name) + " offset " + std::to_string(offset) + " length " + std::to_string(length));
        const uint8_t* start = buffer.data() + offset;
        ASSERT_EQ(referenceCrc64(7, start, length), crc64(7, start, length));
      }
    }
  }
}

TEST(Crc64Test, EverySplitChainedOrCombinedGivesTheWholeCrc) {
  const std::vector<uint8_t> buffer = randomBytes(300, 3);
  const uint64_t whole = referenceCrc64(0, buffer.data(), buffer.size());
  for (size_t split = 0; split <= buffer.size(); ++split) {
    SCOPED_TRACE(split);
    const size_t second = buffer.size() - split;
    const uint64_t first = ezo_crc64(0, buffer.data(), split);
    EXPECT_EQ(whole, ezo_crc64(first, buffer.data() + split, second));
    EXPECT_EQ(whole, ezo_crc64_combine(first, ezo_crc64(0, buffer.data() + split, second), second));
  }
}

TEST(Crc64Test, CombineWithSecondLengthZeroReturnsTheFirstCrc) {
  EXPECT_EQ(0x995DC9BBDF1939FAULL, ezo_crc64_combine(0x995DC9BBDF1939FAULL, 0x1234, 0));
  EXPECT_EQ(0u, ezo_crc64_combine(0, 0, 0));
}

// Combining with a zero second CRC moves the first CRC over len2 zero bytes; moving over m and then n bytes must
// equal moving over m + n, also where m + n no longer fits in 32 bits.
TEST(Crc64Test, CombineKeepsLengthsBeyondFourGigabytes) {
  constexpr uint64_t kFourGiB = uint64_t{1} << 32;
  struct Lengths {
    uint64_t m;
    uint64_t n;
  };
  constexpr Lengths kCases[] = {{kFourGiB - 1, 2}, {3, 2 * kFourGiB}, {kFourGiB, kFourGiB + 7}, {1, 1}};
  const uint64_t crc = 0x995DC9BBDF1939FAULL;
  for (const Lengths& c : kCases) {
    SCOPED_TRACE(std::to_string(c.m) + " + " + std::to_string(c.n));
    EXPECT_EQ(ezo_crc64_combine(crc, 0, c.m + c.n), ezo_crc64_combine(ezo_crc64_combine(crc, 0, c.m), 0, c.n));
  }
  // And it agrees with the data itself for a length that is checked byte by byte.
  const std::vector<uint8_t> zeros(1000, 0);
  EXPECT_EQ(ezo_crc64(crc, zeros.data(), zeros.size()),
            ezo_crc64_combine(crc, ezo_crc64(0, zeros.data(), zeros.size()), zeros.size()));
}

TEST(Crc64Test, ExportedFunctionsAreFoundByName) {
  using Crc64 = uint64_t (*)(uint64_t, const void*, uint64_t);
  using Combine = uint64_t (*)(uint64_t, uint64_t, uint64_t);
  auto crc64 = reinterpret_cast<Crc64>(dlsym(RTLD_DEFAULT, "ezo_crc64"));
  auto combine = reinterpret_cast<Combine>(dlsym(RTLD_DEFAULT, "ezo_crc64_combine"));
  ASSERT_NE(nullptr, crc64) << dlerror();
  ASSERT_NE(nullptr, combine) << dlerror();
  EXPECT_EQ(0x995DC9BBDF1939FAULL, crc64(0, "123456789", 9));
  const uint64_t first = crc64(0, "1234", 4);
  const uint64_t second = crc64(0, "56789", 5);
  EXPECT_EQ(0x995DC9BBDF1939FAULL, combine(first, second, 5));
}

}  // namespace
}  // namespace doridoraz
