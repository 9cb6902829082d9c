#pragma once

// Hand-offs between the threads a test starts (or the library's own) and the test's thread: a trace of entries
// and a one-way signal, each waited for with a deadline so that a failing test ends instead of hanging.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace doridoraz {

// Long enough for any loaded machine; a test only sits through it when it is failing.
inline constexpr std::chrono::seconds kThreadWaitDeadline{10};

// Entries added on any thread, read on the test's thread.
class ThreadTrace {
 public:
  void add(std::string entry) {
    std::lock_guard<std::mutex> lock(mu_);
    entries_.push_back(std::move(entry));
    changed_.notify_all();
  }
  // Waits until count entries are there (at most kThreadWaitDeadline) and returns them all.
  std::vector<std::string> waitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mu_);
    changed_.wait_for(lock, kThreadWaitDeadline, [&] { return entries_.size() >= count; });
    return entries_;
  }
  std::vector<std::string> entries() {
    std::lock_guard<std::mutex> lock(mu_);
    return entries_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  // Guarded by mu_.
  std::vector<std::string> entries_;
};

// A one-way signal between two threads.
class ThreadSignal {
 public:
  void notify() {
    std::lock_guard<std::mutex> lock(mu_);
    set_ = true;
    changed_.notify_all();
  }
  // True once notified; false when deadline (kThreadWaitDeadline unless told) passed first.
  bool wait(std::chrono::milliseconds deadline = kThreadWaitDeadline) {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, deadline, [&] { return set_; });
  }
  bool isSet() {
    std::lock_guard<std::mutex> lock(mu_);
    return set_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  // Guarded by mu_.
  bool set_ = false;
};

// Looks at holds, a millisecond apart, until it is true (then true) or patience has passed (then false): for a state
// that another thread or process reaches and that nothing announces.
inline bool waitUntilHolds(const std::function<bool()>& holds,
                           std::chrono::steady_clock::duration patience = kThreadWaitDeadline) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!holds()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// True when thread tid of this process sleeps (state S in its stat line), as one blocked on a lock or a condition
// does; false for a thread that runs, waits to run or is gone. For a wait that nothing announces.
inline bool threadIsAsleep(pid_t tid) {
  std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string stat;
  std::getline(file, stat);
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
}

}  // namespace doridoraz
