#pragma once

#include <cstddef>
#include <string>

#include "platform/result.h"

namespace doridoraz {

// Unpredictable bytes and fresh ids. Any thread.

// count bytes from the kernel's cryptographically secure generator (getrandom); its failure is returned.
Expected<std::string> randomBytes(size_t count);

// A fresh random (version 4) UUID as 36 upper-case characters in the 8-4-4-4-12 form, like
// "9F3C1A2B-4D5E-4F60-8A7B-1C2D3E4F5A6B".
std::string newUuidString();

}  // namespace doridoraz
