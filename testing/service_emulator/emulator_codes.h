#pragma once

#include <cstdint>

namespace doridoraz {

// The emulator's answer to a request it cannot read.
inline constexpr int kBadRequest = 400;

// An answer that accepts a call ("result" of an answer).
inline constexpr int32_t kAccepted = 1;

}  // namespace doridoraz
