// doridoraz-example-host: a host application on the command line, signed in to the service as one user.
//
//   doridoraz-example-host --user <id> --settings-file <path> [--data-root <folder>]
//
// The settings file holds the "key=value" lines of the service emulator (doridoraz-service-emulator
// --settings-file). The host keeps its files (user defaults, keychain, caches) in the data root, by default a fresh
// folder that it removes at the end, so that several hosts can run side by side. It signs the user in, writes each
// host callback to standard output as one line as it happens, and runs the commands it reads on standard input,
// one a line (see examples/example_host.h). It ends on "quit", at the end of standard input, or on SIGINT or
// SIGTERM: it ends the service first, then returns 0 from main, so that the library's exit waits for a monitoring
// upload already on its way. Anything else the process prints goes to standard error. Exit code 1: it could not
// start; 2: wrong arguments.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "examples/example_host.h"
#include "examples/host_program.h"
#include "platform/data_root.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: doridoraz-example-host --user <id> --settings-file <path> [--data-root <folder>]\n");
  return 2;
}

// Never destroyed: the library's main queue may still write a line while the process exits.
std::mutex& outputMu = *new std::mutex();
// Guarded by outputMu: the host's lines, the standard output that the program was given. Never closed.
FILE* hostLines = nullptr;

// One whole line at once: the library's main queue and the command loop both write.
void writeLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(outputMu);
  std::fwrite(line.data(), 1, line.size(), hostLines);
  std::fputc('\n', hostLines);
  std::fflush(hostLines);
}

// The data root the host made for this run, removed at the very end of the process.
std::string* ownRoot = nullptr;

void removeOwnRoot() {
  // The library's use of the root ends first: its threads still run while the process exits, and a store that found
  // its file taken away would walk the root again, which makes the root anew.
  doridoraz::setDataRoot(doridoraz::kRefusedDataRoot);
  std::error_code ignored;
  std::filesystem::remove_all(*ownRoot, ignored);
}

// Reads what standard input has and runs each complete line. False at its end, on an error or after "quit".
bool readCommands(std::string& pending, doridoraz::ExampleHost& host) {
  char buffer[4096];
  const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof(buffer));
  if (n < 0 && errno == EINTR) {
    return true;
  }
  if (n <= 0) {
    return false;
  }
  pending.append(buffer, static_cast<size_t>(n));
  for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
    std::string line = pending.substr(0, end);
    pending.erase(0, end + 1);
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (!host.runCommand(line)) {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const auto arguments = doridoraz::hostArguments(argc, argv, {"--user", "--settings-file", "--data-root"});
  if (!arguments) {
    return usage();
  }
  const std::string user = doridoraz::argumentValue(*arguments, "--user");
  const std::string settingsFile = doridoraz::argumentValue(*arguments, "--settings-file");
  std::string dataRoot = doridoraz::argumentValue(*arguments, "--data-root");
  if (user.empty() || settingsFile.empty()) {
    return usage();
  }
  if (!doridoraz::isHostUserId(user)) {
    std::fprintf(stderr, "doridoraz-example-host: a user id is 1 to 64 letters, digits, '_', '-' or '.'\n");
    return 2;
  }
  auto settings = doridoraz::readHostSettingsFile(settingsFile);
  if (!settings.ok()) {
    std::fprintf(stderr, "doridoraz-example-host: %s: %s\n", settingsFile.c_str(), settings.result().message().c_str());
    return 1;
  }

  // Standard output carries the host's lines alone: whatever else the process prints goes to standard error.
  const int linesFd = ::dup(STDOUT_FILENO);
  hostLines = linesFd < 0 ? nullptr : ::fdopen(linesFd, "w");
  if (hostLines == nullptr || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::perror("doridoraz-example-host: standard output");
    return 1;
  }

  // Signals are taken through a descriptor; every thread the library starts from here on inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  if (::sigprocmask(SIG_BLOCK, &stopSignals, nullptr) != 0) {
    std::perror("sigprocmask");
    return 1;
  }
  const int signalFd = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);
  if (signalFd < 0) {
    std::perror("signalfd");
    return 1;
  }
  ::signal(SIGPIPE, SIG_IGN);

  if (dataRoot.empty()) {
    std::error_code error;
    std::string pattern = (std::filesystem::temp_directory_path(error) / "doridoraz-example-host-XXXXXX").string();
    if (error || ::mkdtemp(pattern.data()) == nullptr) {
      std::perror("doridoraz-example-host: mkdtemp");
      return 1;
    }
    dataRoot = pattern;
    ownRoot = new std::string(pattern);
    // Registered before the library's first use, so that it runs after the library's own exit handlers: the root
    // goes once the exit has waited for the upload on its way, whose records the cache there holds.
    std::atexit(removeOwnRoot);
  }
  doridoraz::setDataRoot(dataRoot);

  // Never destroyed: the delegates it installed, which the library's threads may still call while the process
  // exits, refer to it.
  static auto* const host = new doridoraz::ExampleHost(std::move(settings).value(), user, writeLine);
  host->start();

  bool commandsOpen = true;
  std::string pending;
  for (;;) {
    pollfd fds[2] = {{signalFd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      std::perror("poll");
      break;
    }
    if ((fds[0].revents & POLLIN) != 0) {
      break;
    }
    if (fds[1].revents != 0) {
      commandsOpen = readCommands(pending, *host);
      if (!commandsOpen) {
        break;
      }
    }
  }
  host->stop();
  // A normal end: the library's exit handler waits for a monitoring upload already sent (at most one and a half
  // times the gateway's time-out), so that the next run does not send its records again. Its threads are not
  // joined; what they use is never destroyed.
  return 0;
}
