#pragma once

#include <pthread.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <utility>

namespace doridoraz {

// Test support for child processes that run as a host may run: where /proc is not mounted, or once the main thread has
// ended. Each is for a process of its own, as it changes the whole process.

// Gives the calling process a mount namespace of its own where /proc is an empty file system. False, with errno set,
// where the system does not let it (EPERM for a process without the privilege).
inline bool leaveProcInAMountNamespace() {
  return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount("tmpfs", "/proc", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=16k") == 0;
}

// Ends the main thread (pthread_exit) and runs work on another thread once the system no longer names the process
// through /proc, which procStillNamesIt tells; the process ends with 1 when it still does after 30 s. work ends the
// process itself (a thread sanitizer never joins the main thread, so waiting for it would never end).
[[noreturn]] inline void runOnceTheMainThreadHasEnded(std::function<bool()> procStillNamesIt,
                                                      std::function<void()> work) {
  std::thread([procStillNamesIt = std::move(procStillNamesIt), work = std::move(work)] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (procStillNamesIt()) {
      if (std::chrono::steady_clock::now() > deadline) {
        std::fprintf(stderr, "/proc still names the process after its main thread has ended\n");
        std::fflush(stderr);
        ::_exit(1);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    work();
  }).detach();
  ::pthread_exit(nullptr);
}

}  // namespace doridoraz
