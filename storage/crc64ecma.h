#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/export.h"

// The CRC-64 of the storage service (ECMA-182 polynomial, reflected, initial value and final XOR all ones; the
// check value of "123456789" is 0x995DC9BBDF1939FA). Exported for code outside the library. Pure functions, any
// thread.
extern "C" {

// The CRC of len bytes at buf, continuing from crc (0 to start). Continuing from the CRC of a piece A over a
// piece B gives the CRC of A followed by B. Length 0 returns crc unchanged.
DORIDORAZ_EXPORT uint64_t ezo_crc64(uint64_t crc, const void* buf, uint64_t len);

// The CRC of two pieces one after the other, from the CRC of each and the length of the second in bytes.
DORIDORAZ_EXPORT uint64_t ezo_crc64_combine(uint64_t crc1, uint64_t crc2, uint64_t len2);
}

namespace doridoraz {

// The two ways ezo_crc64 computes, for tests and benchmarks; ezo_crc64 picks the fastest the processor offers.
// Eight tables, eight bytes a step, after aligning the address to eight bytes.
uint64_t crc64SlicingBy8(uint64_t crc, const uint8_t* data, size_t length);
// Carry-less multiplication (PCLMULQDQ) folding 64 bytes a step; only when crc64CarrylessAvailable().
uint64_t crc64Carryless(uint64_t crc, const uint8_t* data, size_t length);
bool crc64CarrylessAvailable();

}  // namespace doridoraz
