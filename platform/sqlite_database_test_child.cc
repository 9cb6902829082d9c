// A child process of the SQLite tests: a process without a /proc that names its descriptors stores rows in a cache and
// reads them back. "sqlite_database_test_child <how> <path> <rows>" opens the cache at path in write-ahead-log mode,
// stores rows rows "0", "1", ... in a table t (s text), reads them back, and ends with the cache still open, its log
// beside it, as a process killed at that moment would. how:
//   main-thread-ended  the main thread ends with pthread_exit, and the work goes on on another thread;
//   no-proc            in a mount namespace of its own, with an empty file system mounted over /proc.
// Exits 0 when every row was stored and read back; 77 when the system does not give it a mount namespace of its own;
// 1 otherwise, with the reason on standard error. Ends with _exit, so that no check at the exit looks for /proc.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/sqlite_database.h"
#include "testing/without_proc.h"

namespace {

constexpr int kNotPermitted = 77;

// Fails with why.
[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::fflush(stderr);
  ::_exit(1);
}

// A folder held open, whose name under /proc/self/fd tells whether /proc names the process's descriptors.
int heldFolder = -1;

bool procNamesDescriptors() { return ::access(("/proc/self/fd/" + std::to_string(heldFolder)).c_str(), F_OK) == 0; }

[[noreturn]] void storeAndReadBack(const std::string& path, int rows) {
  if (procNamesDescriptors()) {
    fail("/proc/self/fd still names the descriptors");
  }
  // Never closed: the process ends with the cache open.
  auto* queue = new doridoraz::SqliteDatabaseQueue(
      path, doridoraz::SqliteFileMode{doridoraz::SqliteJournal::kWriteAheadLog, true, 256, 2});
  for (int i = 0; i < rows; ++i) {
    doridoraz::Result stored = queue->inDatabase([&](doridoraz::SqliteDatabase& db) {
      if (doridoraz::Result made = db.execute("CREATE TABLE IF NOT EXISTS t (s text)"); !made.ok()) {
        return made;
      }
      return db.execute("INSERT INTO t (s) VALUES (?)", {std::to_string(i)});
    });
    if (!stored.ok()) {
      fail("store " + std::to_string(i) + ": " + stored.message());
    }
  }
  std::vector<std::string> read;
  doridoraz::Result queried = queue->inDatabase([&](doridoraz::SqliteDatabase& db) {
    return db.query("SELECT s FROM t ORDER BY rowid", {},
                    [&](const doridoraz::SqliteRow& row) { read.push_back(row.textAt(0)); });
  });
  if (!queried.ok()) {
    fail("read: " + queried.message());
  }
  for (int i = 0; i < rows; ++i) {
    if (read.size() != static_cast<size_t>(rows) || read[static_cast<size_t>(i)] != std::to_string(i)) {
      fail("read back " + std::to_string(read.size()) + " rows, not the " + std::to_string(rows) + " stored");
    }
  }
  std::fflush(stdout);
  ::_exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s main-thread-ended|no-proc <path> <rows>\n", argv[0]);
    return 2;
  }
  const std::string how = argv[1];
  const std::string path = argv[2];
  const int rows = std::atoi(argv[3]);
  heldFolder = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (heldFolder < 0) {
    fail(std::string("open: ") + std::strerror(errno));
  }
  if (how == "no-proc") {
    if (!doridoraz::leaveProcInAMountNamespace()) {
      std::fprintf(stderr, "no mount namespace: %s\n", std::strerror(errno));
      ::_exit(errno == EPERM ? kNotPermitted : 1);
    }
    storeAndReadBack(path, rows);
  }
  if (how != "main-thread-ended") {
    fail("no such case: " + how);
  }
  doridoraz::runOnceTheMainThreadHasEnded(procNamesDescriptors, [path, rows] { storeAndReadBack(path, rows); });
}
