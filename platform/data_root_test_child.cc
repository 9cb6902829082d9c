// A child process of the data root tests: one run of a host on a data root, started as
//   data_root_test_child <data root> <log file>
// Its platform log goes to the log file. It waits for "go" on its standard input, so that a test can let two of them
// go at the same instant, then takes its device id as a host does: the keychain's item "key_idfv", or, where there is
// none, a new one that it saves there, and it keeps the id in its user defaults too. It says "id <id> stored" (or
// "id <id> found" for an id it read), or "id <id> kept for the run: <why>" when the id could not be saved. Then it runs
// commands, one a line, until "end" or the end of its input (or a kill):
//   again        saves its id once more, the root walked to again: "saved", or "kept for the run: <why>"
//   helper       forks a helper that lives on without exec, its standard input and output closed, asleep on a pipe:
//                "helper <process id>"
//   forked-use   forks a child that takes a device id as the run did, and waits for it: "child id <id> <outcome>"
//   forks <n>    forks n children from this thread while another thread walks the root without a pause; each child
//                walks the root once and ends: "forks ended", or "fork stuck" when a child does not end in time
// Started as
//   data_root_test_child <data root> <log file> --earlier-version
// it plays a run of an earlier version instead, which held the root by a lock on its file "data-root.lock" alone: at
// "go" it makes the root, opens that file as that version did (made when missing) and takes its lock. It says
// "held <id>" once it holds the root and has saved a new device id in its keychain, or "refused <why>" (as that
// version's log line said why: "another process uses it (<root>/data-root.lock is locked)"); then it waits for "end".
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "platform/atomic_file.h"
#include "platform/data_root.h"
#include "platform/keychain.h"
#include "platform/random_id.h"
#include "platform/user_defaults.h"

namespace {

using namespace doridoraz;

constexpr char kIdItem[] = "key_idfv";

// The run's device id, and how it was had: "found", "stored" or "kept for the run: <why>".
std::pair<std::string, std::string> takeId() {
  Keychain& keychain = Keychain::standard();
  const Expected<std::string> found = keychain.loadItem(kIdItem);
  if (found.ok()) {
    return {*found, "found"};
  }
  std::string id = newUuidString();
  const Result saved = keychain.saveItem(kIdItem, id);
  return {id, saved.ok() ? "stored" : "kept for the run: " + saved.message()};
}

void say(const std::string& line) { std::cout << line << std::endl; }

// A helper that a host forks and leaves running: it holds nothing open of the host's but what the fork gave it, and
// sleeps on a pipe of its own, which never ends.
void forkHelper() {
  std::cout.flush();
  const pid_t pid = ::fork();
  if (pid == 0) {
    int never[2];
    const int devNull = ::open("/dev/null", O_RDWR);
    ::dup2(devNull, STDIN_FILENO);
    ::dup2(devNull, STDOUT_FILENO);
    ::dup2(devNull, STDERR_FILENO);
    if (::pipe(never) == 0) {
      char byte;
      while (::read(never[0], &byte, 1) != 0) {
      }
    }
    ::_exit(0);
  }
  say("helper " + std::to_string(pid));
}

// Waits for child until deadline; false when it has not ended by then (it is killed).
bool ended(pid_t child, std::chrono::steady_clock::time_point deadline) {
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void forkedUse() {
  std::cout.flush();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const auto [id, outcome] = takeId();
    say("child id " + id + " " + outcome);
    ::_exit(0);
  }
  if (!ended(pid, std::chrono::steady_clock::now() + std::chrono::seconds(20))) {
    say("child stuck");
  }
}

void forks(int count) {
  std::atomic<bool> stop = false;
  std::thread walker([&stop] {
    while (!stop) {
      (void)documentsDirectory();
    }
  });
  bool stuck = false;
  for (int i = 0; i < count && !stuck; ++i) {
    std::cout.flush();
    const pid_t pid = ::fork();
    if (pid == 0) {
      (void)documentsDirectory();
      ::_exit(0);
    }
    stuck = pid < 0 || !ended(pid, std::chrono::steady_clock::now() + std::chrono::seconds(20));
  }
  stop = true;
  walker.join();
  say(stuck ? "fork stuck" : "forks ended");
}

// A run of an earlier version on root, which held it by the lock of its file "data-root.lock" alone, taken as that
// version took it: "held <id>" or "refused <why>". The lock is held until the process ends.
void earlierVersionRun(const std::string& root) {
  const std::string path = root + "/data-root.lock";
  if (const Result made = makeFolders(root); !made.ok()) {
    say("refused " + made.message());
    return;
  }
  const int fd =
      ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) {
    say("refused " + Result::fromErrno(("open: " + path).c_str(), errno).message());
    return;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    say(errno == EWOULDBLOCK ? "refused another process uses it (" + path + " is locked)"
                             : "refused " + Result::fromErrno("flock", errno).message());
    ::close(fd);
    return;
  }
  const std::string id = newUuidString();
  const Result saved = Keychain(root + "/Library/Keychain").saveItem(kIdItem, id);
  say(saved.ok() ? "held " + id : "refused " + saved.message());
}

}  // namespace

int main(int argc, char** argv) {
  const bool earlierVersion = argc == 4 && std::string(argv[3]) == "--earlier-version";
  if (argc != 3 && !earlierVersion) {
    std::fprintf(stderr, "usage: %s <data root> <log file> [--earlier-version]\n", argv[0]);
    return 2;
  }
  const int log = ::open(argv[2], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (log < 0 || ::dup2(log, STDERR_FILENO) < 0) {
    std::perror(argv[2]);
    return 2;
  }
  std::string line;
  if (!std::getline(std::cin, line) || line != "go") {
    return 2;
  }
  if (earlierVersion) {
    earlierVersionRun(argv[1]);
    while (std::getline(std::cin, line) && line != "end") {
    }
    return 0;
  }
  setDataRoot(argv[1]);
  const auto [id, outcome] = takeId();
  UserDefaults::standard().setString("device id", id);
  UserDefaults::standard().synchronize();
  say("id " + id + " " + outcome);
  while (std::getline(std::cin, line) && line != "end") {
    if (line == "again") {
      const Result saved = Keychain::standard().saveItem(kIdItem, id);
      say(saved.ok() ? "saved" : "kept for the run: " + saved.message());
    } else if (line == "helper") {
      forkHelper();
    } else if (line == "forked-use") {
      forkedUse();
    } else if (line.starts_with("forks ")) {
      forks(std::stoi(line.substr(6)));
    } else {
      say("unknown command: " + line);
    }
  }
  return 0;
}
