#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/sqlite_file_layer.h"

namespace doridoraz {

// Test support: failures of the system calls that SQLite's own Unix file layer makes, injected through the seam that
// this layer keeps for tests (xSetSystemCall), so that SQLite meets a failed open or read exactly where the system
// would fail it and handles it with its own code (opening a file read-only after its read-write open failed, taking a
// failed read for damage). While it lives, each armed fault fails the calls it names; it puts SQLite's calls back when
// it goes. The library's file layer replaces some of these calls once, for the process, when it is registered: it is
// registered first, so that the faults wrap its calls and the calls put back are its own. Process-wide: one at a time,
// made and destroyed while no other thread uses SQLite; armed calls may come from any thread.
class SqliteFileFaults {
 public:
  SqliteFileFaults() {
    EXPECT_NE(nullptr, sqliteFileLayer());
    vfs_ = sqlite3_vfs_find("unix");
    EXPECT_NE(nullptr, vfs_);
    EXPECT_NE(nullptr, vfs_ != nullptr ? vfs_->xSetSystemCall : nullptr);
    if (vfs_ == nullptr || vfs_->xSetSystemCall == nullptr) {
      return;
    }
    {
      State& state = this->state();
      std::lock_guard<std::mutex> lock(state.mu);
      state.faults = Faults{};
    }
    for (Call& call : calls()) {
      call.real = vfs_->xGetSystemCall(vfs_, call.name);
      // A call SQLite was built without (pread where it uses pread64) is never made.
      if (call.real != nullptr) {
        EXPECT_EQ(SQLITE_OK, vfs_->xSetSystemCall(vfs_, call.name, call.fake));
      }
    }
  }
  ~SqliteFileFaults() {
    if (vfs_ == nullptr || vfs_->xSetSystemCall == nullptr) {
      return;
    }
    for (Call& call : calls()) {
      if (call.real != nullptr) {
        EXPECT_EQ(SQLITE_OK, vfs_->xSetSystemCall(vfs_, call.name, call.real));
      }
    }
  }
  SqliteFileFaults(const SqliteFileFaults&) = delete;
  SqliteFileFaults& operator=(const SqliteFileFaults&) = delete;

  // The next times read-write openings of a file whose name ends in suffix ("-shm", "-wal", a database's name) fail
  // with err, as they do when no descriptor is left; SQLite then opens the file read-only where it exists.
  void failReadWriteOpens(std::string suffix, int times = 1, int err = EMFILE) {
    State& state = this->state();
    std::lock_guard<std::mutex> lock(state.mu);
    state.faults.openSuffix = std::move(suffix);
    state.faults.opensToFail = times;
    state.faults.openError = err;
  }
  // The read of a file whose name ends in suffix (any file for an empty suffix) that comes after skipped others fails
  // with err, as a read from a failing disk does; for err 0 it reads nothing, as at the end of the file.
  void failRead(std::string suffix, int skipped = 0, int err = EIO) {
    State& state = this->state();
    std::lock_guard<std::mutex> lock(state.mu);
    state.faults.readSuffix = std::move(suffix);
    state.faults.readsBeforeFailure = skipped;
    state.faults.readArmed = true;
    state.faults.readError = err;
  }
  // From now on every period-th read of a file whose name ends in suffix (any file for an empty suffix) fails with err,
  // as reads from a disk that fails now and then do (period 20: one read in twenty); period 0 stops it.
  void failReadsEvery(std::string suffix, int period, int err = EIO) {
    State& state = this->state();
    std::lock_guard<std::mutex> lock(state.mu);
    state.faults.everySuffix = std::move(suffix);
    state.faults.everyPeriod = period;
    state.faults.everyCount = 0;
    state.faults.everyError = err;
  }
  // From now on every read of a file whose name ends in suffix (any file for an empty suffix) that takes the byte at
  // offset fails with err, as every read of a sector that can never be read does; offset -1 stops it.
  void failReadsAt(std::string suffix, int64_t offset, int err = EIO) {
    State& state = this->state();
    std::lock_guard<std::mutex> lock(state.mu);
    state.faults.atSuffix = std::move(suffix);
    state.faults.atOffset = offset;
    state.faults.atError = err;
  }
  // How many calls the armed faults failed.
  int faultsMet() const {
    State& state = this->state();
    std::lock_guard<std::mutex> lock(state.mu);
    return state.faults.met;
  }
  // How many reads SQLite made, of any file, failed or not, since the faults were made.
  int readsMade() const {
    State& state = this->state();
    std::lock_guard<std::mutex> lock(state.mu);
    return state.faults.reads;
  }

 private:
  struct Faults {
    std::string openSuffix;
    int opensToFail = 0;
    int openError = 0;
    std::string readSuffix;
    int readsBeforeFailure = 0;
    bool readArmed = false;
    int readError = 0;
    std::string everySuffix;
    int everyPeriod = 0;
    int everyCount = 0;
    int everyError = 0;
    std::string atSuffix;
    int64_t atOffset = -1;
    int atError = 0;
    int met = 0;
    int reads = 0;
  };
  struct State {
    std::mutex mu;
    // Guarded by mu.
    Faults faults;
  };
  struct Call {
    const char* name;
    sqlite3_syscall_ptr fake;
    sqlite3_syscall_ptr real;
  };
  enum CallIndex { kOpen, kRead, kPread, kPread64 };

  static State& state() {
    static State state;
    return state;
  }
  static std::array<Call, 4>& calls() {
    static std::array<Call, 4> calls = {{
        {"open", reinterpret_cast<sqlite3_syscall_ptr>(&fakeOpen), nullptr},
        {"read", reinterpret_cast<sqlite3_syscall_ptr>(&fakeRead), nullptr},
        {"pread", reinterpret_cast<sqlite3_syscall_ptr>(&fakePread), nullptr},
        {"pread64", reinterpret_cast<sqlite3_syscall_ptr>(&fakePread64), nullptr},
    }};
    return calls;
  }
  static bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
  }
  // The path of the open descriptor fd.
  static std::string pathOf(int fd) {
    char path[PATH_MAX];
    const ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof(path));
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
  }
  // The error to fail this open with, or 0.
  static int openFault(const char* path, int flags) {
    State& state = SqliteFileFaults::state();
    std::lock_guard<std::mutex> lock(state.mu);
    if (state.faults.opensToFail <= 0 || (flags & O_ACCMODE) != O_RDWR || !endsWith(path, state.faults.openSuffix)) {
      return 0;
    }
    --state.faults.opensToFail;
    ++state.faults.met;
    return state.faults.openError;
  }
  // The error to fail this read of count bytes at offset with (0: it reads nothing), or none.
  static std::optional<int> readFault(int fd, int64_t offset, size_t count) {
    State& state = SqliteFileFaults::state();
    std::lock_guard<std::mutex> lock(state.mu);
    ++state.faults.reads;
    if (state.faults.atOffset >= 0 && offset <= state.faults.atOffset &&
        state.faults.atOffset - offset < static_cast<int64_t>(count) && endsWith(pathOf(fd), state.faults.atSuffix)) {
      ++state.faults.met;
      return state.faults.atError;
    }
    if (state.faults.everyPeriod > 0 && endsWith(pathOf(fd), state.faults.everySuffix) &&
        ++state.faults.everyCount % state.faults.everyPeriod == 0) {
      ++state.faults.met;
      return state.faults.everyError;
    }
    if (!state.faults.readArmed || !endsWith(pathOf(fd), state.faults.readSuffix)) {
      return std::nullopt;
    }
    if (state.faults.readsBeforeFailure > 0) {
      --state.faults.readsBeforeFailure;
      return std::nullopt;
    }
    state.faults.readArmed = false;
    ++state.faults.met;
    return state.faults.readError;
  }

  static int fakeOpen(const char* path, int flags, int mode) {
    if (const int err = openFault(path, flags); err != 0) {
      errno = err;
      return -1;
    }
    return reinterpret_cast<int (*)(const char*, int, int)>(calls()[kOpen].real)(path, flags, mode);
  }
  static ssize_t fakeRead(int fd, void* buffer, size_t count) {
    if (const std::optional<int> err = readFault(fd, ::lseek(fd, 0, SEEK_CUR), count)) {
      errno = *err;
      return *err == 0 ? 0 : -1;
    }
    return reinterpret_cast<ssize_t (*)(int, void*, size_t)>(calls()[kRead].real)(fd, buffer, count);
  }
  static ssize_t fakePread(int fd, void* buffer, size_t count, off_t offset) {
    if (const std::optional<int> err = readFault(fd, offset, count)) {
      errno = *err;
      return *err == 0 ? 0 : -1;
    }
    return reinterpret_cast<ssize_t (*)(int, void*, size_t, off_t)>(calls()[kPread].real)(fd, buffer, count, offset);
  }
  static ssize_t fakePread64(int fd, void* buffer, size_t count, off64_t offset) {
    if (const std::optional<int> err = readFault(fd, offset, count)) {
      errno = *err;
      return *err == 0 ? 0 : -1;
    }
    return reinterpret_cast<ssize_t (*)(int, void*, size_t, off64_t)>(calls()[kPread64].real)(fd, buffer, count,
                                                                                              offset);
  }

  sqlite3_vfs* vfs_ = nullptr;
};

// Test support: runs run in a child process forked from the test, then kills the child (SIGKILL) at once, as a process
// dies at any instant: the files it had open stay as it left them (a database's log and shared-memory index beside
// it). run answers whether it did its work; the test fails when it did not or the child ended otherwise. One thread.
inline void runInAChildKilledRightAfter(const std::function<bool()>& run) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (run()) {
      ::raise(SIGKILL);
    }
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
}

}  // namespace doridoraz
