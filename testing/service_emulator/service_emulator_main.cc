// doridoraz-service-emulator: the provider's cloud service on this machine, for the example host, demos and tests.
//
//   doridoraz-service-emulator [--verbose] [--settings-file <path>]
//
// Starts the broker, the token service and the service, then writes what a host needs to standard output, one
// "key=value" line each (broker_host, broker_port, ca_file, token_url, gateway_url, service_client_id) and the line
// "ready"; with --settings-file the same key=value lines also go to that file (written atomically, removed at the
// end). It then reads commands on standard input, one a line, and answers each with one line (see
// emulator_commands.h); the end of standard input ends only the commands. It runs until SIGINT or SIGTERM, then
// stops everything it started and exits 0. Log lines go to standard error. Exit code 1: it could not start;
// 2: wrong arguments.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "platform/atomic_file.h"
#include "testing/service_emulator/emulator_commands.h"
#include "testing/service_emulator/service_emulator.h"

namespace {

using doridoraz::ServiceEmulator;
using doridoraz::ServiceEmulatorOptions;

int usage() {
  std::fprintf(stderr, "usage: doridoraz-service-emulator [--verbose] [--settings-file <path>]\n");
  return 2;
}

// Reads what standard input has; hands over each complete line. False at its end (or on an error).
bool readCommands(std::string& pending, ServiceEmulator& emulator) {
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
    const std::string line = pending.substr(0, end);
    pending.erase(0, end + 1);
    const std::string answer = doridoraz::runEmulatorCommand(emulator, line);
    if (!answer.empty()) {
      std::cout << answer << std::endl;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  ServiceEmulatorOptions options;
  std::string settingsFile;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--verbose") {
      options.verbose = true;
    } else if (argument == "--settings-file" && i + 1 < argc) {
      settingsFile = argv[++i];
    } else {
      return usage();
    }
  }
  // Signals are taken through a descriptor, and every thread started from here on inherits the mask.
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
  // A reader of standard output that goes away must not end the emulator before it has stopped its broker.
  ::signal(SIGPIPE, SIG_IGN);

  auto emulator = ServiceEmulator::start(options);
  if (!emulator.ok()) {
    std::fprintf(stderr, "doridoraz-service-emulator: cannot start: %s\n", emulator.result().message().c_str());
    return 1;
  }
  const std::string settings = (*emulator)->settings().text();
  if (!settingsFile.empty()) {
    if (doridoraz::Result written = doridoraz::writeFileAtomically(settingsFile, settings); !written.ok()) {
      std::fprintf(stderr, "doridoraz-service-emulator: cannot write %s: %s\n", settingsFile.c_str(),
                   written.message().c_str());
      return 1;
    }
  }
  std::cout << settings << "ready" << std::endl;

  bool commandsOpen = true;
  std::string pending;
  for (;;) {
    pollfd fds[2] = {{signalFd, POLLIN, 0}, {commandsOpen ? STDIN_FILENO : -1, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      std::perror("poll");
      break;
    }
    if ((fds[0].revents & POLLIN) != 0) {
      signalfd_siginfo info{};
      if (::read(signalFd, &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info))) {
        std::fprintf(stderr, "doridoraz-service-emulator: %s, stopping\n", strsignal(static_cast<int>(info.ssi_signo)));
      }
      break;
    }
    if (fds[1].revents != 0) {
      commandsOpen = readCommands(pending, **emulator);
    }
  }
  emulator->reset();
  if (!settingsFile.empty()) {
    (void)doridoraz::removeFile(settingsFile);
  }
  ::close(signalFd);
  return 0;
}
