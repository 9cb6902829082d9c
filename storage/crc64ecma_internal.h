#pragma once

#include <cstddef>
#include <cstdint>

// The working parts of the CRC-64, shared by its two ways of computing. "Raw" functions work on the register
// itself: no inversion on entry or exit.
namespace doridoraz::crc64_detail {

// The ECMA-182 polynomial, and its bits in reverse order as the reflected CRC uses them.
inline constexpr uint64_t kPoly = 0x42F0E1EBA9EA3693;
inline constexpr uint64_t kPolyReflected = 0xC96C5795D7870F42;

// Below this length the tables are faster than setting up the folding.
inline constexpr size_t kCarrylessMinimum = 128;

uint64_t rawBytewise(uint64_t state, const uint8_t* data, size_t length);
uint64_t rawSlicingBy8(uint64_t state, const uint8_t* data, size_t length);
// length a multiple of 16 and at least 64.
uint64_t rawCarryless(uint64_t state, const uint8_t* data, size_t length);

}  // namespace doridoraz::crc64_detail
