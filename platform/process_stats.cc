#include "platform/process_stats.h"

#include <unistd.h>

#include <charconv>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/atomic_file.h"

namespace doridoraz {

namespace {

// The whole of a procfs file; a failure names the file ("/proc/self/stat: No such file or directory").
Expected<std::string> readProcFile(const char* path) {
  auto text = readWholeFile(path);
  if (!text.ok()) {
    return Result::fromErrno(path, text.result().code());
  }
  return text;
}

// A whole field as an unsigned number.
std::optional<uint64_t> parseCount(const std::string& text) {
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

Result unreadable(const char* path) {
  return Result::failure(Result::kGeneric, std::string(path) + ": unexpected content");
}

}  // namespace

Expected<ProcessCpuTimes> readProcessCpuTimes() {
  constexpr const char* kStatPath = "/proc/self/stat";
  constexpr const char* kUptimePath = "/proc/uptime";
  auto stat = readProcFile(kStatPath);
  if (!stat.ok()) {
    return stat.result();
  }
  auto uptime = readProcFile(kUptimePath);
  if (!uptime.ok()) {
    return uptime.result();
  }
  // The command name (field 2) may hold blanks and parentheses; the fields after the last ')' are plain numbers.
  const auto close = stat->rfind(')');
  if (close == std::string::npos) {
    return unreadable(kStatPath);
  }
  std::istringstream fields(stat->substr(close + 1));
  std::vector<std::string> values;
  for (std::string value; fields >> value;) {
    values.push_back(value);
  }
  // After ')' come field 3 (state) onwards: utime is field 14, stime 15, starttime 22.
  constexpr size_t kUtime = 14 - 3, kStime = 15 - 3, kStartTime = 22 - 3;
  if (values.size() <= kStartTime) {
    return unreadable(kStatPath);
  }
  const long ticksPerSecond = sysconf(_SC_CLK_TCK);
  double secondsSinceBoot = 0.0;
  std::istringstream uptimeFields(*uptime);
  if (ticksPerSecond <= 0 || !(uptimeFields >> secondsSinceBoot)) {
    return unreadable(kUptimePath);
  }
  const auto utime = parseCount(values[kUtime]);
  const auto stime = parseCount(values[kStime]);
  const auto startTime = parseCount(values[kStartTime]);
  if (!utime || !stime || !startTime) {
    return unreadable(kStatPath);
  }
  const double tick = 1.0 / static_cast<double>(ticksPerSecond);
  ProcessCpuTimes times;
  times.cpuSeconds = static_cast<double>(*utime + *stime) * tick;
  times.ageSeconds = secondsSinceBoot - static_cast<double>(*startTime) * tick;
  return times;
}

Expected<uint64_t> readResidentMemoryBytes() {
  constexpr const char* kStatmPath = "/proc/self/statm";
  auto statm = readProcFile(kStatmPath);
  if (!statm.ok()) {
    return statm.result();
  }
  std::istringstream fields(*statm);
  uint64_t sizePages = 0;
  uint64_t residentPages = 0;
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (!(fields >> sizePages >> residentPages) || pageSize <= 0) {
    return unreadable(kStatmPath);
  }
  return residentPages * static_cast<uint64_t>(pageSize);
}

}  // namespace doridoraz
