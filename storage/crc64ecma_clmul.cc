// The CRC-64 by carry-less multiplication: the data is folded 64 bytes a step into four 128-bit lanes, the lanes
// into one, and that one is reduced with the tables. Works in the reflected bit order throughout, in which a
// carry-less product of two 64-bit values a and b stands for x * A(x) * B(x): hence the constants x^(d+63) and
// x^(d-1) mod P that move a lane d bits forward.

#include "storage/crc64ecma.h"
#include "storage/crc64ecma_internal.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace doridoraz {

namespace crc64_detail {

namespace {

// x^n mod P, with bit i the coefficient of x^i.
constexpr uint64_t xPowerModPoly(unsigned n) {
  uint64_t r = 1;
  for (unsigned i = 0; i < n; ++i) {
    const bool carry = (r >> 63) != 0;
    r <<= 1;
    if (carry) {
      r ^= kPoly;
    }
  }
  return r;
}

constexpr uint64_t reflect64(uint64_t v) {
  uint64_t r = 0;
  for (int i = 0; i < 64; ++i) {
    r = (r << 1) | ((v >> i) & 1);
  }
  return r;
}

// The two constants that fold a 128-bit lane d bits forward: for its first (low) half and its second (high) half.
struct FoldConstants {
  uint64_t low;
  uint64_t high;
};
constexpr FoldConstants foldBy(unsigned d) {
  return {reflect64(xPowerModPoly(d + 63)), reflect64(xPowerModPoly(d - 1))};
}

constexpr FoldConstants kFold512 = foldBy(512);
constexpr FoldConstants kFold384 = foldBy(384);
constexpr FoldConstants kFold256 = foldBy(256);
constexpr FoldConstants kFold128 = foldBy(128);

}  // namespace

#if defined(__x86_64__)

namespace {

__attribute__((target("pclmul,sse2"))) inline __m128i load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

__attribute__((target("pclmul,sse2"))) inline __m128i constants(FoldConstants k) {
  return _mm_set_epi64x(static_cast<long long>(k.high), static_cast<long long>(k.low));
}

// lane * x^d + next, with k the constants of d.
__attribute__((target("pclmul,sse2"))) inline __m128i fold(__m128i lane, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(lane, k, 0x00), _mm_clmulepi64_si128(lane, k, 0x11)),
                       next);
}

}  // namespace

__attribute__((target("pclmul,sse2"))) uint64_t rawCarryless(uint64_t state, const uint8_t* data, size_t length) {
  __m128i x0 = _mm_xor_si128(load(data), _mm_cvtsi64_si128(static_cast<long long>(state)));
  __m128i x1 = load(data + 16);
  __m128i x2 = load(data + 32);
  __m128i x3 = load(data + 48);
  data += 64;
  length -= 64;
  const __m128i k512 = constants(kFold512);
  for (; length >= 64; data += 64, length -= 64) {
    x0 = fold(x0, k512, load(data));
    x1 = fold(x1, k512, load(data + 16));
    x2 = fold(x2, k512, load(data + 32));
    x3 = fold(x3, k512, load(data + 48));
  }
  __m128i x = fold(x0, constants(kFold384), x3);
  x = fold(x1, constants(kFold256), x);
  x = fold(x2, constants(kFold128), x);
  const __m128i k128 = constants(kFold128);
  for (; length >= 16; data += 16, length -= 16) {
    x = fold(x, k128, load(data));
  }
  // The lane is congruent to everything read so far: its CRC from a zero register is the register after it.
  uint8_t rest[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(rest), x);
  return rawSlicingBy8(0, rest, sizeof(rest));
}

#else

uint64_t rawCarryless(uint64_t state, const uint8_t* data, size_t length) { return rawSlicingBy8(state, data, length); }

#endif

}  // namespace crc64_detail

bool crc64CarrylessAvailable() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
#else
  return false;
#endif
}

}  // namespace doridoraz
