#include "storage/crc64ecma.h"

#include <array>
#include <bit>
#include <cstring>

#include "storage/crc64ecma_internal.h"

namespace doridoraz {

namespace crc64_detail {

constexpr std::array<std::array<uint64_t, 256>, 8> buildTables() {
  std::array<std::array<uint64_t, 256>, 8> tables{};
  for (uint64_t n = 0; n < 256; ++n) {
    uint64_t crc = n;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1) ? (crc >> 1) ^ kPolyReflected : crc >> 1;
    }
    tables[0][n] = crc;
  }
  for (size_t k = 1; k < 8; ++k) {
    for (size_t n = 0; n < 256; ++n) {
      tables[k][n] = (tables[k - 1][n] >> 8) ^ tables[0][tables[k - 1][n] & 0xff];
    }
  }
  return tables;
}

// Built by the compiler, so nothing is left to build at run time.
constexpr std::array<std::array<uint64_t, 256>, 8> crc64_little_table = buildTables();

uint64_t rawBytewise(uint64_t state, const uint8_t* data, size_t length) {
  const auto& t0 = crc64_little_table[0];
  for (size_t i = 0; i < length; ++i) {
    state = (state >> 8) ^ t0[(state ^ data[i]) & 0xff];
  }
  return state;
}

uint64_t rawSlicingBy8(uint64_t state, const uint8_t* data, size_t length) {
  const auto& t = crc64_little_table;
  while (length > 0 && (reinterpret_cast<uintptr_t>(data) & 7) != 0) {
    state = (state >> 8) ^ t[0][(state ^ *data++) & 0xff];
    --length;
  }
  for (; length >= 8; data += 8, length -= 8) {
    uint64_t word;
    std::memcpy(&word, data, 8);
    if constexpr (std::endian::native == std::endian::big) {
      word = __builtin_bswap64(word);
    }
    const uint64_t x = state ^ word;
    state = t[7][x & 0xff] ^ t[6][(x >> 8) & 0xff] ^ t[5][(x >> 16) & 0xff] ^ t[4][(x >> 24) & 0xff] ^
            t[3][(x >> 32) & 0xff] ^ t[2][(x >> 40) & 0xff] ^ t[1][(x >> 48) & 0xff] ^ t[0][x >> 56];
  }
  return rawBytewise(state, data, length);
}

}  // namespace crc64_detail

uint64_t crc64SlicingBy8(uint64_t crc, const uint8_t* data, size_t length) {
  if (length == 0) {
    return crc;
  }
  return ~crc64_detail::rawSlicingBy8(~crc, data, length);
}

uint64_t crc64Carryless(uint64_t crc, const uint8_t* data, size_t length) {
  if (length == 0) {
    return crc;
  }
  uint64_t state = ~crc;
  const size_t folded = length >= crc64_detail::kCarrylessMinimum ? length & ~size_t{15} : 0;
  if (folded > 0) {
    state = crc64_detail::rawCarryless(state, data, folded);
  }
  return ~crc64_detail::rawSlicingBy8(state, data + folded, length - folded);
}

namespace {

// Applies a 64 x 64 matrix over GF(2), given by its columns, to vector.
uint64_t gf2MatrixTimes(const uint64_t* matrix, uint64_t vector) {
  uint64_t sum = 0;
  for (int column = 0; vector != 0; ++column, vector >>= 1) {
    if (vector & 1) {
      sum ^= matrix[column];
    }
  }
  return sum;
}

void gf2MatrixSquare(uint64_t* square, const uint64_t* matrix) {
  for (int n = 0; n < 64; ++n) {
    square[n] = gf2MatrixTimes(matrix, matrix[n]);
  }
}

}  // namespace

}  // namespace doridoraz

extern "C" {

uint64_t ezo_crc64(uint64_t crc, const void* buf, uint64_t len) {
  const auto* data = static_cast<const uint8_t*>(buf);
  static const bool carryless = doridoraz::crc64CarrylessAvailable();
  return carryless ? doridoraz::crc64Carryless(crc, data, len) : doridoraz::crc64SlicingBy8(crc, data, len);
}

// The operator for len2 zero bytes is built by squaring the one for a zero bit, as zlib combines its CRC-32s.
uint64_t ezo_crc64_combine(uint64_t crc1, uint64_t crc2, uint64_t len2) {
  using doridoraz::gf2MatrixSquare;
  using doridoraz::gf2MatrixTimes;
  if (len2 == 0) {
    return crc1;
  }
  uint64_t even[64];
  uint64_t odd[64];
  odd[0] = doridoraz::crc64_detail::kPolyReflected;  // the operator for one zero bit
  uint64_t row = 1;
  for (int n = 1; n < 64; ++n, row <<= 1) {
    odd[n] = row;
  }
  gf2MatrixSquare(even, odd);  // two zero bits
  gf2MatrixSquare(odd, even);  // four zero bits
  for (;;) {
    gf2MatrixSquare(even, odd);
    if (len2 & 1) {
      crc1 = gf2MatrixTimes(even, crc1);
    }
    len2 >>= 1;
    if (len2 == 0) {
      break;
    }
    gf2MatrixSquare(odd, even);
    if (len2 & 1) {
      crc1 = gf2MatrixTimes(odd, crc1);
    }
    len2 >>= 1;
    if (len2 == 0) {
      break;
    }
  }
  return crc1 ^ crc2;
}

}  // extern "C"
