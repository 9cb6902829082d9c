/*
 * Turns a host program's command line into a name-to-value map and reads its settings file into
 * HostSettings through parseHostSettings. It also writes output lines from any thread and waits
 * for monitoring's configuration. Lines are written under one lock shared by every caller, so the
 * main queue and the command loop never interleave. The wait polls monitorServiceCore() until the
 * configuration arrives or the time runs out.
 */
#include "examples/host_program.h"

#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "monitor/MonitorServiceCore.h"
#include "platform/atomic_file.h"

namespace doridoraz {

std::optional<std::map<std::string, std::string>> hostArguments(int argc, char** argv,
                                                                std::initializer_list<std::string_view> names) {
  // argc counts argv[0], so whole pairs need an odd argc: "host --user alice" gives 3, while an
  // even argc means a name has no value.
  if (argc % 2 == 0) {
    return std::nullopt;
  }
  std::map<std::string, std::string> arguments;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    if (std::find(names.begin(), names.end(), name) == names.end()) {
      return std::nullopt;
    }
    arguments[std::string(name)] = argv[i + 1];
  }
  return arguments;
}

std::string argumentValue(const std::map<std::string, std::string>& arguments, const std::string& name) {
  const auto found = arguments.find(name);
  return found == arguments.end() ? std::string() : found->second;
}

Expected<HostSettings> readHostSettingsFile(const std::string& path) {
  Expected<std::string> text = readWholeFile(path);
  if (!text.ok()) {
    return text.result();
  }
  return parseHostSettings(*text);
}

void writeHostLine(const std::string& line) {
  // Allocated and never freed, so a write made while statics are being destroyed still finds a
  // live lock.
  static std::mutex* const outputMu = new std::mutex();
  std::lock_guard<std::mutex> lock(*outputMu);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

bool awaitMonitoringConfiguration(std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  // poll with no descriptors serves as a 10 ms sleep; the check on return counts a configuration
  // that lands right at the deadline.
  while (!monitorServiceCore()->isGetConfig() && std::chrono::steady_clock::now() < deadline) {
    ::poll(nullptr, 0, 10);
  }
  return monitorServiceCore()->isGetConfig();
}

}  // namespace doridoraz
