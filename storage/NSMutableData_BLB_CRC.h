#pragma once

#include <cstdint>
#include <string_view>

#include "storage/crc64ecma.h"

namespace doridoraz {

// The CRC-64 of a whole buffer, from 0.
inline uint64_t blb_crc64(std::string_view data) { return ezo_crc64(0, data.data(), data.size()); }

}  // namespace doridoraz
