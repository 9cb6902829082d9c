// A child process of the application folder tests: a program that asks where its folder is, as the library does, in
// the ways a host may run. Started as
//   app_bundle_test_child <log file> [--without-proc] [--by-descriptor] [--main-thread-ends] [--replaced]
//                         [--chdir <folder>]
// Its platform log goes to the log file. It says "folder <application folder>" and "bundle <bundle id, or (none)>",
// each asked twice, then "root <its default data root>", then ends with 0 (the sanitizers' exit-time checks, which
// need /proc, are skipped).
//   --without-proc      first takes a mount namespace of its own where /proc is an empty file system; says "not
//                       permitted" and ends with 3 when the system does not let it
//   --by-descriptor     then runs itself again by a descriptor of its program file (execveat), so that the path it
//                       was started by is /dev/fd/<n>, which leads nowhere without /proc
//   --main-thread-ends  asks from another thread once the main thread has ended (pthread_exit), when the system no
//                       longer names the program through /proc/self/exe
//   --replaced          first puts a copy of its program file in the file's place, as an update installed while a
//                       program runs does, so that the system names the file it runs as removed
//   --chdir <folder>    changes its working folder before it asks
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "platform/app_bundle.h"
#include "platform/data_root.h"
#include "testing/without_proc.h"

namespace {

using namespace doridoraz;

void say(const std::string& line) { std::cout << line << std::endl; }

[[noreturn]] void askAndEnd(const std::string& folder) {
  if (!folder.empty() && ::chdir(folder.c_str()) != 0) {
    say(std::string("chdir: ") + std::strerror(errno));
    ::_exit(1);
  }
  for (int i = 0; i < 2; ++i) {
    say("folder " + appBundleDirectory());
    say("bundle " + mainBundleIdentifier().value_or("(none)"));
  }
  say("root " + dataRoot());
  std::cout.flush();
  ::_exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <log file> [options]\n", argv[0]);
    return 2;
  }
  const int log = ::open(argv[1], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (log < 0 || ::dup2(log, STDERR_FILENO) < 0) {
    std::perror(argv[1]);
    return 2;
  }
  bool withoutProc = false;
  bool byDescriptor = false;
  bool mainThreadEnds = false;
  bool replaced = false;
  std::string folder;
  for (int i = 2; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--without-proc") {
      withoutProc = true;
    } else if (option == "--by-descriptor") {
      byDescriptor = true;
    } else if (option == "--main-thread-ends") {
      mainThreadEnds = true;
    } else if (option == "--replaced") {
      replaced = true;
    } else if (option == "--chdir" && i + 1 < argc) {
      folder = argv[++i];
    } else {
      return 2;
    }
  }
  if (withoutProc && !leaveProcInAMountNamespace()) {
    say(errno == EPERM ? "not permitted" : std::string("no namespace: ") + std::strerror(errno));
    ::_exit(3);
  }
  if (replaced) {
    std::error_code failed;
    const std::string update = std::string(argv[0]) + ".update";
    std::filesystem::copy_file(argv[0], update, failed);
    if (failed || ::rename(update.c_str(), argv[0]) != 0) {
      say("no update put in place: " + (failed ? failed.message() : std::string(std::strerror(errno))));
      ::_exit(1);
    }
  }
  if (byDescriptor) {
    const int program = ::open(argv[0], O_RDONLY | O_CLOEXEC);
    std::vector<char*> again = {argv[0], argv[1]};
    if (!folder.empty()) {
      again.push_back(const_cast<char*>("--chdir"));
      again.push_back(folder.data());
    }
    again.push_back(nullptr);
    ::syscall(SYS_execveat, program, "", again.data(), environ, AT_EMPTY_PATH);
    say(std::string("execveat: ") + std::strerror(errno));
    ::_exit(1);
  }
  if (!mainThreadEnds) {
    askAndEnd(folder);
  }
  // The system lets go of the process's /proc/self/exe once the main thread has gone.
  runOnceTheMainThreadHasEnded(
      [] {
        char program[4096];
        return ::readlink("/proc/self/exe", program, sizeof(program)) >= 0;
      },
      [folder] { askAndEnd(folder); });
}
