// doridoraz-default-root-host: a host that keeps its files where the library keeps them when the host names no data
// root, for the tests of applications that share a user; the test copies it into an application folder of its own,
// beside its Info.plist.
//
//   doridoraz-default-root-host --user <id> --settings-file <path> [--data-root <folder>]
//
// It signs the user in and runs the example host's commands (examples/example_host.h), writing the same lines, and
// two of its own:
//   id       prints "id <device id>", the id that its monitoring records carry
//   upload   waits for the monitoring configuration, asks for a monitoring upload and prints "upload asked" (or
//            "upload not asked: no configuration" when none comes within 30 s)
// At "quit" or at the end of standard input it signs out and returns 0 from main. With --data-root it keeps its files
// in that folder instead, as the host of an earlier version did in the default root that applications then shared.
// Exit code 1: it could not start; 2: wrong arguments.
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include "examples/example_host.h"
#include "examples/host_settings.h"
#include "monitor/MonitorServiceCore.h"
#include "monitor/PLXCommonUtils.h"
#include "monitor/PLXMonitor.h"
#include "platform/atomic_file.h"
#include "platform/data_root.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: doridoraz-default-root-host --user <id> --settings-file <path> [--data-root <folder>]\n");
  return 2;
}

// One whole line at once: the library's main queue and the command loop both write, the main queue maybe while the
// process exits, so the lock is never destroyed.
void writeLine(const std::string& line) {
  static std::mutex* const outputMu = new std::mutex();
  std::lock_guard<std::mutex> lock(*outputMu);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Asks for a monitoring upload once the gateway's configuration has come, without which an upload does nothing.
void upload() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!doridoraz::monitorServiceCore()->isGetConfig() && std::chrono::steady_clock::now() < deadline) {
    ::poll(nullptr, 0, 10);
  }
  if (!doridoraz::monitorServiceCore()->isGetConfig()) {
    writeLine("upload not asked: no configuration");
    return;
  }
  doridoraz::PLXMonitor::uploadByManual();
  writeLine("upload asked");
}

}  // namespace

int main(int argc, char** argv) {
  std::string user;
  std::string settingsFile;
  std::string dataRoot;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string argument = argv[i];
    if (argument == "--user") {
      user = argv[i + 1];
    } else if (argument == "--settings-file") {
      settingsFile = argv[i + 1];
    } else if (argument == "--data-root") {
      dataRoot = argv[i + 1];
    } else {
      return usage();
    }
  }
  if (argc % 2 == 0 || !doridoraz::isHostUserId(user) || settingsFile.empty()) {
    return usage();
  }
  auto text = doridoraz::readWholeFile(settingsFile);
  doridoraz::Expected<doridoraz::HostSettings> settings =
      text.ok() ? doridoraz::parseHostSettings(*text) : doridoraz::Expected<doridoraz::HostSettings>(text.result());
  if (!settings.ok()) {
    std::fprintf(stderr, "doridoraz-default-root-host: %s: %s\n", settingsFile.c_str(),
                 settings.result().message().c_str());
    return 1;
  }
  if (!dataRoot.empty()) {
    doridoraz::setDataRoot(dataRoot);
  }

  // Never destroyed: its delegates, which the library may still call while the process exits, refer to it.
  static auto* const host = new doridoraz::ExampleHost(std::move(settings).value(), user, writeLine);
  host->start();
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "id") {
      writeLine("id " + doridoraz::PLXCommonUtils::getUniqueID());
    } else if (line == "upload") {
      upload();
    } else if (!host->runCommand(line)) {
      break;
    }
  }
  host->stop();
  return 0;
}
