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
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>

#include "examples/example_host.h"
#include "examples/host_settings.h"
#include "monitor/MonitorServiceCore.h"
#include "monitor/PLXMonitor.h"
#include "platform/atomic_file.h"
#include "platform/data_root.h"
#include "service/DoridoRAZ.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: doridoraz-exiting-host --user <id> --settings-file <path> --data-root <folder> "
               "--end return|exit|static-destroy|sign-out\n");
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
  std::string user;
  std::string settingsFile;
  std::string dataRoot;
  std::string end;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string argument = argv[i];
    if (argument == "--user") {
      user = argv[i + 1];
    } else if (argument == "--settings-file") {
      settingsFile = argv[i + 1];
    } else if (argument == "--data-root") {
      dataRoot = argv[i + 1];
    } else if (argument == "--end") {
      end = argv[i + 1];
    } else {
      return usage();
    }
  }
  if (argc % 2 == 0 || !doridoraz::isHostUserId(user) || dataRoot.empty() ||
      (end != "return" && end != "exit" && end != "static-destroy" && end != "sign-out")) {
    return usage();
  }
  auto text = doridoraz::readWholeFile(settingsFile);
  doridoraz::Expected<doridoraz::HostSettings> settings =
      text.ok() ? doridoraz::parseHostSettings(*text) : doridoraz::Expected<doridoraz::HostSettings>(text.result());
  if (!settings.ok()) {
    std::fprintf(stderr, "doridoraz-exiting-host: %s: %s\n", settingsFile.c_str(), settings.result().message().c_str());
    return 1;
  }
  doridoraz::setDataRoot(dataRoot);
  signOutAtExit.armed = end == "static-destroy";

  // Never destroyed: its delegates, which the library may still call while the process exits, refer to it.
  static auto* const host = new doridoraz::ExampleHost(std::move(settings).value(), user, writeLine);
  host->start();
  for (std::string line; std::getline(std::cin, line) && host->runCommand(line);) {
  }
  // A manual upload waits for the gateway's configuration, which comes soon after the start.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!doridoraz::monitorServiceCore()->isGetConfig() && std::chrono::steady_clock::now() < deadline) {
    ::poll(nullptr, 0, 10);
  }
  // Without it the upload does nothing, and the exit would race nothing.
  if (!doridoraz::monitorServiceCore()->isGetConfig()) {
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
