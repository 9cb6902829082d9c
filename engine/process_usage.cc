#include "engine/process_usage.h"

#include <mutex>

#include "platform/process_stats.h"

namespace doridoraz {

namespace {

struct CpuMeter {
  std::mutex mu;
  // Guarded by mu: the figures at the previous call, and its answer.
  ProcessCpuTimes previous;
  float lastPercent = 0.0f;
};

CpuMeter& cpuMeter() {
  static CpuMeter meter;
  return meter;
}

}  // namespace

bool GetCpuUsage(float& out) {
  auto times = readProcessCpuTimes();
  if (!times.ok()) {
    return false;
  }
  CpuMeter& meter = cpuMeter();
  std::lock_guard<std::mutex> lock(meter.mu);
  // procfs counts in ticks: two calls within one tick see no time pass and repeat the last answer.
  if (times->ageTicks > meter.previous.ageTicks) {
    const double elapsed = times->ageSeconds - meter.previous.ageSeconds;
    const double used = times->cpuSeconds - meter.previous.cpuSeconds;
    meter.lastPercent = static_cast<float>(used > 0.0 ? used / elapsed * 100.0 : 0.0);
    meter.previous = *times;
  }
  out = meter.lastPercent;
  return true;
}

bool GetCurrentTaskUsedMemory(float& out) {
  auto bytes = readResidentMemoryBytes();
  if (!bytes.ok()) {
    return false;
  }
  out = static_cast<float>(static_cast<double>(*bytes) / 1024.0 / 1024.0);
  return true;
}

}  // namespace doridoraz
