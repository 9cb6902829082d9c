#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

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

// Test support: the peak of the process's resident memory since it started or was last reset (the kernel's
// high-water mark), in bytes. Any thread.
inline Expected<uint64_t> readPeakResidentMemoryBytes() {
  constexpr std::string_view kField = "VmHWM:";
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(kField)) {
      return std::strtoull(line.c_str() + kField.size(), nullptr, 10) * 1024;  // given in KiB
    }
  }
  return Result::failure(Result::kGeneric, "/proc/self/status: no VmHWM");
}

// Test support: starts the peak of resident memory again from the memory resident now; false when the system does
// not allow it.
inline bool resetPeakResidentMemory() {
  std::ofstream clearRefs("/proc/self/clear_refs");
  clearRefs << "5";
  clearRefs.flush();
  return clearRefs.good();
}

}  // namespace doridoraz
