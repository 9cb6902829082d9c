#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/result.h"

namespace doridoraz {

// CPU time used by the running process, read from procfs. The tick counts are exact; the seconds derive from them.
struct ProcessCpuTimes {
  // Clock ticks per second (the unit procfs counts in).
  uint64_t ticksPerSecond = 0;
  // User and system time of all the process's threads, in ticks.
  uint64_t cpuTicks = 0;
  // Ticks since the process started.
  uint64_t ageTicks = 0;
  // The same two figures in seconds.
  double cpuSeconds = 0.0;
  double ageSeconds = 0.0;
};

// Figures of the running process from /proc. Any thread; each call reads afresh.
// A failure carries the file that could not be read or understood.
Expected<ProcessCpuTimes> readProcessCpuTimes();
// Ticks from startTicks (a process's start, counted from boot) to the time since boot in uptimeText (the first figure
// of /proc/uptime, seconds with up to two decimals); 0 when the start is later. Nothing when uptimeText is no such figure.
std::optional<uint64_t> ticksSinceStart(std::string_view uptimeText, uint64_t startTicks, uint64_t ticksPerSecond);
// The process's resident memory, in bytes.
Expected<uint64_t> readResidentMemoryBytes();

}  // namespace doridoraz
