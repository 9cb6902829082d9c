#pragma once

#include <cstdint>

#include "platform/result.h"

namespace doridoraz {

// CPU time used by the running process, read from procfs.
struct ProcessCpuTimes {
  // User and system time of all the process's threads, in seconds.
  double cpuSeconds = 0.0;
  // Seconds since the process started.
  double ageSeconds = 0.0;
};

// Figures of the running process from /proc. Any thread; each call reads afresh.
// A failure carries the file that could not be read or understood.
Expected<ProcessCpuTimes> readProcessCpuTimes();
// The process's resident memory, in bytes.
Expected<uint64_t> readResidentMemoryBytes();

}  // namespace doridoraz
