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
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include "examples/example_host.h"
#include "examples/host_program.h"
#include "monitor/PLXCommonUtils.h"
#include "monitor/PLXMonitor.h"
#include "platform/data_root.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: doridoraz-default-root-host --user <id> --settings-file <path> [--data-root <folder>]\n");
  return 2;
}

// Asks for a monitoring upload once the gateway's configuration has come, without which an upload does nothing.
void upload() {
  if (!doridoraz::awaitMonitoringConfiguration(std::chrono::seconds(30))) {
    doridoraz::writeHostLine("upload not asked: no configuration");
    return;
  }
  doridoraz::PLXMonitor::uploadByManual();
  doridoraz::writeHostLine("upload asked");
}

}  // namespace

int main(int argc, char** argv) {
  const auto arguments = doridoraz::hostArguments(argc, argv, {"--user", "--settings-file", "--data-root"});
  if (!arguments) {
    return usage();
  }
  const std::string user = doridoraz::argumentValue(*arguments, "--user");
  const std::string settingsFile = doridoraz::argumentValue(*arguments, "--settings-file");
  const std::string dataRoot = doridoraz::argumentValue(*arguments, "--data-root");
  if (!doridoraz::isHostUserId(user) || settingsFile.empty()) {
    return usage();
  }
  doridoraz::Expected<doridoraz::HostSettings> settings = doridoraz::readHostSettingsFile(settingsFile);
  if (!settings.ok()) {
    std::fprintf(stderr, "doridoraz-default-root-host: %s: %s\n", settingsFile.c_str(),
                 settings.result().message().c_str());
    return 1;
  }
  if (!dataRoot.empty()) {
    doridoraz::setDataRoot(dataRoot);
  }

  // Never destroyed: its delegates, which the library may still call while the process exits, refer to it.
  static auto* const host = new doridoraz::ExampleHost(std::move(settings).value(), user, doridoraz::writeHostLine);
  host->start();
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "id") {
      doridoraz::writeHostLine("id " + doridoraz::PLXCommonUtils::getUniqueID());
    } else if (line == "upload") {
      upload();
    } else if (!host->runCommand(line)) {
      break;
    }
  }
  host->stop();
  return 0;
}
