#pragma once

#include <cstdint>

#include "platform/process_stats.h"
#include "platform/result.h"

// Declared weakly so that the test builds without a sanitizer link too; AddressSanitizer's runtime defines it.
extern "C" void __sanitizer_purge_allocator() __attribute__((weak));

namespace doridoraz {

// Test support: the process's resident memory once freed memory can go back to the system. AddressSanitizer keeps
// freed blocks resident in its quarantine, so that is emptied first; without it the figure would count every
// block freed lately. Any thread.
inline Expected<uint64_t> settledResidentMemoryBytes() {
  if (__sanitizer_purge_allocator != nullptr) {
    __sanitizer_purge_allocator();
  }
  return readResidentMemoryBytes();
}

}  // namespace doridoraz
