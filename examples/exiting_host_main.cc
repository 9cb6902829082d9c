// doridoraz-exiting-host: a host that ends while it is signed in, without signing out first, as a hurried
// application does; the test of a clean exit under the running library starts it.
//
//   doridoraz-exiting-host --user <id> --settings-file <path> --data-root <folder> --end <how>
//
// It signs the user in and runs the example host's commands (examples/example_host.h), writing the same lines. At
// "quit" or at the end of standard input it asks for a monitoring upload and ends at once, still signed in (and in
// the call, if one runs), unless <how> says it signs out first. <how>:
//   return          returns 0 from main;
//   exit            calls std::exit(0);
//   static-destroy  returns 0 from main, and a static object's destructor signs out during the exit;
//   sign-out        signs out as the example host does (destroy, then one round of the main queue), then returns 0
//                   from main at once.
// Exit code 1: it could not start, or the monitoring configuration did not come in time; 2: wrong arguments.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "examples/example_host.h"
#include "examples/host_program.h"
#include "monitor/PLXMonitor.h"
#include "platform/data_root.h"
#include "service/DoridoRAZ.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: doridoraz-exiting-host --user <id> --settings-file <path> --data-root <folder> "
               "--end return|exit|static-destroy|sign-out\n");
  return 2;
}

// Signs out when the process's statics are destroyed.
struct SignOutAtExit {
  bool armed = false;
  ~SignOutAtExit() {
    if (armed) {
      doridoraz::DoridoRAZ::shareInstance().destroy();
    }
  }
};

SignOutAtExit signOutAtExit;

}  // namespace

int main(int argc, char** argv) {
  const auto arguments = doridoraz::hostArguments(argc, argv, {"--user", "--settings-file", "--data-root", "--end"});
  if (!arguments) {
    return usage();
  }
  const std::string user = doridoraz::argumentValue(*arguments, "--user");
  const std::string settingsFile = doridoraz::argumentValue(*arguments, "--settings-file");
  const std::string dataRoot = doridoraz::argumentValue(*arguments, "--data-root");
  const std::string end = doridoraz::argumentValue(*arguments, "--end");
  if (!doridoraz::isHostUserId(user) || dataRoot.empty() ||
      (end != "return" && end != "exit" && end != "static-destroy" && end != "sign-out")) {
    return usage();
  }
  doridoraz::Expected<doridoraz::HostSettings> settings = doridoraz::readHostSettingsFile(settingsFile);
  if (!settings.ok()) {
    std::fprintf(stderr, "doridoraz-exiting-host: %s: %s\n", settingsFile.c_str(), settings.result().message().c_str());
    return 1;
  }
  doridoraz::setDataRoot(dataRoot);
  signOutAtExit.armed = end == "static-destroy";

  // Never destroyed: its delegates, which the library may still call while the process exits, refer to it.
  static auto* const host = new doridoraz::ExampleHost(std::move(settings).value(), user, doridoraz::writeHostLine);
  host->start();
  for (std::string line; std::getline(std::cin, line) && host->runCommand(line);) {
  }
  // A manual upload waits for the gateway's configuration, which comes soon after the start: without it the upload
  // does nothing, and the exit would race nothing.
  if (!doridoraz::awaitMonitoringConfiguration(std::chrono::seconds(10))) {
    std::fprintf(stderr, "doridoraz-exiting-host: no monitoring configuration came, nothing to upload\n");
    return 1;
  }
  doridoraz::PLXMonitor::uploadByManual();
  if (end == "sign-out") {
    host->stop();
  }
  if (end == "exit") {
    std::exit(0);
  }
  return 0;
}
