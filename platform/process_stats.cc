/*
 * Reads the running process's CPU time, age and resident memory from procfs text files.
 * readProcFile turns a read failure into one that names the file, and each parse failure goes
 * through unreadable, which names the file too. readProcessCpuTimes takes utime, stime and the
 * start time from /proc/self/stat, then hands the start time and /proc/uptime to ticksSinceStart,
 * which does integer arithmetic on hundredths of a second. readResidentMemoryBytes multiplies the
 * resident page count from /proc/self/statm by the page size.
 */
#include "platform/process_stats.h"

#include <unistd.h>

#include <charconv>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/atomic_file.h"

namespace doridoraz {

namespace {

// The whole of a procfs file; a failure names the file ("/proc/self/stat: No such file or directory").
Expected<std::string> readProcFile(const char* path) {
  auto text = readWholeFile(path);
  if (!text.ok()) {
    // Keeps the error code but puts the file's name in the message.
    return Result::fromErrno(path, text.result().code());
  }
  return text;
}

// A whole field as an unsigned number.
std::optional<uint64_t> parseCount(const std::string& text) {
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A partly numeric field such as "12a", or an empty one, gives nothing.
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

bool isDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

Result unreadable(const char* path) {
  return Result::failure(Result::kGeneric, std::string(path) + ": unexpected content");
}

}  // namespace

std::optional<uint64_t> ticksSinceStart(std::string_view uptimeText, uint64_t startTicks, uint64_t ticksPerSecond) {
  // Read "12345.67" as 1234567 hundredths, so that no rounding of a real makes a young process's age negative.
  const auto end = uptimeText.find_first_of(" \t\n");
  // The figure ends at the first blank or newline, or else at the end of the text.
  const std::string_view figure = uptimeText.substr(0, end);
  const auto point = figure.find('.');
  const std::string_view whole = figure.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view() : figure.substr(point + 1);
  // Rejects an empty or non-digit whole part and a point with no digits after it ("12."). Also
  // rejects more than two decimals and a tick rate of zero, which a failing sysconf yields.
  if (!isDigits(whole) || (point != std::string_view::npos && !isDigits(fraction)) || fraction.size() > 2 ||
      whole.size() > 12 || ticksPerSecond == 0 || ticksPerSecond > 1000000) {
    return std::nullopt;
  }
  uint64_t hundredths = 0;
  // This cannot fail, since the part is digits only and at most 12 of them.
  std::from_chars(whole.data(), whole.data() + whole.size(), hundredths);
  hundredths *= 100;
  if (!fraction.empty()) {
    // A single decimal digit counts as tenths, so "5.6" gives 560 hundredths.
    hundredths += static_cast<uint64_t>(fraction[0] - '0') * 10;
  }
  if (fraction.size() == 2) {
    hundredths += static_cast<uint64_t>(fraction[1] - '0');
  }
  // Example: "12345.67" at 100 ticks per second gives 1234567 * 100 / 100 = 1234567 ticks, and a
  // start of 1234000 leaves an age of 567. Dividing last keeps the hundredths.
  const uint64_t nowTicks = hundredths * ticksPerSecond / 100;
  return nowTicks > startTicks ? nowTicks - startTicks : 0;
}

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
  // utime sits at index 11 and starttime at index 19, so at least 20 values are needed.
  if (values.size() <= kStartTime) {
    return unreadable(kStatPath);
  }
  const auto utime = parseCount(values[kUtime]);
  const auto stime = parseCount(values[kStime]);
  const auto startTime = parseCount(values[kStartTime]);
  if (!utime || !stime || !startTime) {
    return unreadable(kStatPath);
  }
  const long clockTicks = sysconf(_SC_CLK_TCK);
  // A failing sysconf gives 0, which ticksSinceStart rejects, so the error then names
  // /proc/uptime.
  const uint64_t ticksPerSecond = clockTicks > 0 ? static_cast<uint64_t>(clockTicks) : 0;
  const auto age = ticksSinceStart(*uptime, *startTime, ticksPerSecond);
  if (!age) {
    return unreadable(kUptimePath);
  }
  ProcessCpuTimes times;
  times.ticksPerSecond = ticksPerSecond;
  times.cpuTicks = *utime + *stime;
  times.ageTicks = *age;
  // ticksPerSecond cannot be zero here, since ticksSinceStart answered.
  times.cpuSeconds = static_cast<double>(times.cpuTicks) / static_cast<double>(ticksPerSecond);
  times.ageSeconds = static_cast<double>(times.ageTicks) / static_cast<double>(ticksPerSecond);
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
  // statm begins with the total size and then the resident size, both in pages.
  if (!(fields >> sizePages >> residentPages) || pageSize <= 0) {
    return unreadable(kStatmPath);
  }
  return residentPages * static_cast<uint64_t>(pageSize);
}

}  // namespace doridoraz
