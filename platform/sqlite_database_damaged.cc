#include "platform/sqlite_database_damaged.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "platform/atomic_file.h"

namespace doridoraz {

namespace {

constexpr char kCopyMarker[] = ".corrupt-";
// The files SQLite keeps beside a database that hold part of its content: they go with it.
constexpr const char* kContentCompanions[] = {"-journal", "-wal"};
// Rebuilt by SQLite from the write-ahead log; one left beside a fresh file would describe the old log.
constexpr char kSharedMemoryIndex[] = "-shm";
// The length of "20231114T221320.000Z": fixed, so that copies sort by name in the order they were made.
constexpr size_t kStampLength = 20;
// Copies of one millisecond take the following free milliseconds' names.
constexpr int kNameAttempts = 1000;
// How long the look waits for a lock that another connection holds, as the library's connections do.
constexpr int kLookBusyTimeoutMs = 5000;

std::string utcStamp(int64_t ms) {
  const int64_t seconds = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
  const auto wholeSeconds = static_cast<std::time_t>(seconds);
  std::tm parts{};
  if (::gmtime_r(&wholeSeconds, &parts) == nullptr) {
    parts = std::tm{};
  }
  char stamp[96];
  std::snprintf(stamp, sizeof(stamp), "%04d%02d%02dT%02d%02d%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(ms - seconds * 1000));
  return stamp;
}

bool exists(const HeldFolder& folder, const std::string& name) {
  struct stat info {};
  return ::fstatat(folder.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// Renames from to to in folder when from exists; a missing from counts as moved.
Result moveIfPresent(const HeldFolder& folder, const std::string& from, const std::string& to) {
  if (::renameat(folder.fd(), from.c_str(), folder.fd(), to.c_str()) == 0 || errno == ENOENT) {
    return Result::success();
  }
  return Result::fromErrno("rename", errno);
}

// Removes the oldest copies of the file named name in folder until copiesKept are left. A copy that cannot be
// removed stays; the next damaged file tries again. subfolder: name's folder as seen from folder, prefix the text that
// goes before a copy's name there.
void removeOldCopies(const HeldFolder& folder, const std::string& subfolder, const std::string& prefixOfNames,
                     const std::string& name, size_t copiesKept) {
  Expected<std::vector<std::string>> names = namesInFolder(folder, subfolder);
  if (!names.ok()) {
    return;
  }
  const std::string prefix = name + kCopyMarker;
  std::vector<std::string> copies;
  for (const std::string& entry : *names) {
    if (entry.size() == prefix.size() + kStampLength && entry.starts_with(prefix)) {
      copies.push_back(entry);
    }
  }
  if (copies.size() <= copiesKept) {
    return;
  }
  std::sort(copies.begin(), copies.end());
  for (size_t i = 0; i < copies.size() - copiesKept; ++i) {
    const std::string copy = prefixOfNames + copies[i];
    for (const char* companion : kContentCompanions) {
      (void)removeFile(folder, copy + companion);
    }
    (void)removeFile(folder, copy);
  }
}

// ---- The look that confirms damage
//
// SQLite's own Unix layer turns a read that fails with EIO into "damage" (a page it could not get, a malformed file),
// so a look through it alone cannot tell a failing disk from a damaged file. The look's connection therefore goes
// through a thin layer over the default one that counts, on the thread that runs the look, every call that fails with
// an I/O error, and notes where it failed (the call, the file, the offset); SQLite reads on the thread of the
// statement. The layer changes nothing else, and only the look's connections use it.

constexpr char kLookVfsName[] = "doridoraz-damage-look";

// The I/O errors that the look's files met on this thread, and where the first of them were met.
thread_local uint64_t lookIoErrors = 0;
thread_local std::vector<std::string> lookIoErrorPlaces;
// The most places a look keeps.
constexpr size_t kMaxIoErrorPlaces = 16;

// The layer's file: its methods, what SQLite opened it as, then the default layer's file, which follows it in the same
// allocation.
struct LookFile {
  sqlite3_file base;
  int flags;
  sqlite3_file* real;
};

sqlite3_vfs* realVfs = nullptr;

// How places name a file that SQLite opened with flags.
const char* kindOf(int flags) {
  if ((flags & SQLITE_OPEN_MAIN_DB) != 0) {
    return "the database file";
  }
  if ((flags & SQLITE_OPEN_WAL) != 0) {
    return "the write-ahead log";
  }
  return (flags & SQLITE_OPEN_MAIN_JOURNAL) != 0 ? "the journal" : "a file of the database";
}

// Counts rc when it is an I/O error, and notes where it was met: what call, on which file, at what offset (-1: none). A
// short read is none: it reads past the end of a file, as SQLite does at times.
int counted(int rc, const char* call, int flags, sqlite3_int64 offset = -1) {
  if ((rc & 0xff) == SQLITE_IOERR && rc != SQLITE_IOERR_SHORT_READ) {
    ++lookIoErrors;
    std::string place = std::string(call) + " of " + kindOf(flags);
    if (offset >= 0) {
      place += " at " + std::to_string(offset);
    }
    if (lookIoErrorPlaces.size() < kMaxIoErrorPlaces &&
        std::find(lookIoErrorPlaces.begin(), lookIoErrorPlaces.end(), place) == lookIoErrorPlaces.end()) {
      lookIoErrorPlaces.push_back(std::move(place));
    }
  }
  return rc;
}

sqlite3_file* realOf(sqlite3_file* file) { return reinterpret_cast<LookFile*>(file)->real; }
int flagsOf(sqlite3_file* file) { return reinterpret_cast<LookFile*>(file)->flags; }

int lookClose(sqlite3_file* file) {
  return counted(realOf(file)->pMethods->xClose(realOf(file)), "close", flagsOf(file));
}
int lookRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  return counted(realOf(file)->pMethods->xRead(realOf(file), buffer, amount, offset), "read", flagsOf(file), offset);
}
int lookWrite(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
  return counted(realOf(file)->pMethods->xWrite(realOf(file), buffer, amount, offset), "write", flagsOf(file), offset);
}
int lookTruncate(sqlite3_file* file, sqlite3_int64 size) {
  return counted(realOf(file)->pMethods->xTruncate(realOf(file), size), "truncate", flagsOf(file));
}
int lookSync(sqlite3_file* file, int flags) {
  return counted(realOf(file)->pMethods->xSync(realOf(file), flags), "sync", flagsOf(file));
}
int lookFileSize(sqlite3_file* file, sqlite3_int64* size) {
  return counted(realOf(file)->pMethods->xFileSize(realOf(file), size), "size", flagsOf(file));
}
int lookLock(sqlite3_file* file, int level) {
  return counted(realOf(file)->pMethods->xLock(realOf(file), level), "lock", flagsOf(file));
}
int lookUnlock(sqlite3_file* file, int level) {
  return counted(realOf(file)->pMethods->xUnlock(realOf(file), level), "unlock", flagsOf(file));
}
int lookCheckReservedLock(sqlite3_file* file, int* reserved) {
  return counted(realOf(file)->pMethods->xCheckReservedLock(realOf(file), reserved), "lock", flagsOf(file));
}
int lookFileControl(sqlite3_file* file, int op, void* argument) {
  return realOf(file)->pMethods->xFileControl(realOf(file), op, argument);
}
int lookSectorSize(sqlite3_file* file) { return realOf(file)->pMethods->xSectorSize(realOf(file)); }
int lookDeviceCharacteristics(sqlite3_file* file) {
  return realOf(file)->pMethods->xDeviceCharacteristics(realOf(file));
}
int lookShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** mapped) {
  return counted(realOf(file)->pMethods->xShmMap(realOf(file), region, size, extend, mapped), "shared-memory map",
                 flagsOf(file), region);
}
int lookShmLock(sqlite3_file* file, int offset, int n, int flags) {
  return counted(realOf(file)->pMethods->xShmLock(realOf(file), offset, n, flags), "shared-memory lock", flagsOf(file));
}
void lookShmBarrier(sqlite3_file* file) { realOf(file)->pMethods->xShmBarrier(realOf(file)); }
int lookShmUnmap(sqlite3_file* file, int deleteFlag) {
  return counted(realOf(file)->pMethods->xShmUnmap(realOf(file), deleteFlag), "shared-memory unmap", flagsOf(file));
}
int lookFetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** pages) {
  return counted(realOf(file)->pMethods->xFetch(realOf(file), offset, amount, pages), "read", flagsOf(file), offset);
}
int lookUnfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
  return counted(realOf(file)->pMethods->xUnfetch(realOf(file), offset, page), "unmap", flagsOf(file), offset);
}

// The layer's methods for a file whose own methods are of version: SQLite calls no method past the version it is told.
const sqlite3_io_methods* lookMethods(int version) {
  static const auto methodsOf = [](int v) {
    return sqlite3_io_methods{v,
                              lookClose,
                              lookRead,
                              lookWrite,
                              lookTruncate,
                              lookSync,
                              lookFileSize,
                              lookLock,
                              lookUnlock,
                              lookCheckReservedLock,
                              lookFileControl,
                              lookSectorSize,
                              lookDeviceCharacteristics,
                              lookShmMap,
                              lookShmLock,
                              lookShmBarrier,
                              lookShmUnmap,
                              lookFetch,
                              lookUnfetch};
  };
  static const sqlite3_io_methods kVersions[] = {methodsOf(1), methodsOf(2), methodsOf(3)};
  return &kVersions[std::clamp(version, 1, 3) - 1];
}

int lookOpen(sqlite3_vfs* /*vfs*/, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  auto* look = reinterpret_cast<LookFile*>(file);
  look->flags = flags;
  look->real = reinterpret_cast<sqlite3_file*>(look + 1);
  look->real->pMethods = nullptr;
  const int rc = counted(realVfs->xOpen(realVfs, name, look->real, flags, outFlags), "open", flags);
  // SQLite closes a file whose methods are set, even when its opening failed.
  look->base.pMethods = look->real->pMethods != nullptr ? lookMethods(look->real->pMethods->iVersion) : nullptr;
  return rc;
}

int lookAccess(sqlite3_vfs* /*vfs*/, const char* name, int flags, int* result) {
  return counted(realVfs->xAccess(realVfs, name, flags, result), "access", 0);
}

// The layer, registered once (not as the default) over fileLayer, the layer that the file's connections use (null:
// the default): its names of files are theirs. Null when it cannot be made, or for a fileLayer other than the first.
const char* lookVfs(const char* fileLayer) {
  static const bool registered = [fileLayer] {
    realVfs = sqlite3_vfs_find(fileLayer);
    if (realVfs == nullptr) {
      return false;
    }
    static sqlite3_vfs look = *realVfs;
    look.pNext = nullptr;
    look.zName = kLookVfsName;
    look.szOsFile = static_cast<int>(sizeof(LookFile)) + realVfs->szOsFile;
    look.xOpen = lookOpen;
    look.xAccess = lookAccess;
    return sqlite3_vfs_register(&look, /*makeDflt=*/0) == SQLITE_OK;
  }();
  return registered && sqlite3_vfs_find(fileLayer) == realVfs ? kLookVfsName : nullptr;
}

// The look's checks on its connection, until the first failure or problem.
Result checkStructure(sqlite3* db) {
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &statement, nullptr);
  if (rc != SQLITE_OK) {
    Result failed = Result::failure(rc, std::string("sqlite3_prepare_v2: ") + sqlite3_errmsg(db));
    sqlite3_finalize(statement);
    return failed;
  }
  std::string firstProblem;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    if (firstProblem.empty()) {
      const unsigned char* text = sqlite3_column_text(statement, 0);
      firstProblem = text != nullptr ? reinterpret_cast<const char*>(text) : "";
    }
  }
  Result checked;
  if (rc != SQLITE_DONE) {
    checked = Result::failure(rc, std::string("sqlite3_step: ") + sqlite3_errmsg(db));
  } else if (firstProblem != "ok") {
    checked =
        Result::failure(SQLITE_CORRUPT, "PRAGMA quick_check: " + (firstProblem.empty() ? "no answer" : firstProblem));
  }
  sqlite3_finalize(statement);
  return checked;
}

}  // namespace

Result lookForDatabaseDamage(const std::string& name, const char* fileLayer, std::vector<std::string>* ioErrorPlaces) {
  const char* vfs = lookVfs(fileLayer);
  if (vfs == nullptr) {
    return Result::failure(SQLITE_ERROR, "sqlite3_vfs_register: the look's layer cannot be made");
  }
  const uint64_t errorsBefore = lookIoErrors;
  lookIoErrorPlaces.clear();
  sqlite3* db = nullptr;
  // Read-write, as the library's connections open the file (a read-only one cannot take every lock that a log needs),
  // but never made: a missing file is no damaged one. Closed last, the look copies no log into the file and leaves the
  // log in place: where it met a failed read, SQLite might remove the log with the commits that it alone holds.
  const int rc = sqlite3_open_v2(name.c_str(), &db, SQLITE_OPEN_READWRITE, vfs);
  Result verdict;
  if (rc != SQLITE_OK) {
    verdict = Result::failure(
        rc, std::string("sqlite3_open_v2: ") + (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
  } else {
    (void)sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    int persist = 1;
    (void)sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    sqlite3_busy_timeout(db, kLookBusyTimeoutMs);
    verdict = checkStructure(db);
  }
  sqlite3_close(db);
  if (ioErrorPlaces != nullptr) {
    *ioErrorPlaces = std::move(lookIoErrorPlaces);
  }
  lookIoErrorPlaces.clear();
  if (const uint64_t met = lookIoErrors - errorsBefore; met > 0 && !verdict.ok()) {
    return Result::failure(SQLITE_IOERR, "PRAGMA quick_check met " + std::to_string(met) +
                                             (met == 1 ? " I/O error" : " I/O errors") +
                                             " and confirms nothing: " + verdict.message());
  }
  return verdict;
}

bool isDamagedDatabaseFailure(const Result& failure) {
  // Extended codes carry the primary code in their low byte.
  const int primary = failure.code() & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

bool mayBeDatabaseDamage(const Result& failure) {
  return isDamagedDatabaseFailure(failure) || failure.code() == SQLITE_IOERR_CORRUPTFS;
}

Expected<std::string> moveDamagedDatabaseAside(const std::string& path, int copiesKept, int64_t nowMs) {
  return moveDamagedDatabaseAside(HeldFolder(), path, copiesKept, nowMs);
}

Expected<std::string> moveDamagedDatabaseAside(const HeldFolder& folder, const std::string& path, int copiesKept,
                                               int64_t nowMs) {
  const size_t slash = path.rfind('/');
  const std::string subfolder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string prefixOfNames = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string copy;
  for (int attempt = 0; attempt < kNameAttempts && (copy.empty() || exists(folder, copy)); ++attempt) {
    copy = path + kCopyMarker + utcStamp(nowMs + attempt);
  }
  if (exists(folder, copy)) {
    return Result::failure(EEXIST, "rename: every name for a copy of " + folder.pathOf(path) + " is taken");
  }
  // The companions go first: a failure then leaves the file itself in place, and a file moved aside has them with it
  // (a log left behind would be taken into the fresh file, or thrown away with what it holds).
  for (const char* companion : kContentCompanions) {
    if (Result moved = moveIfPresent(folder, path + companion, copy + companion); !moved.ok()) {
      return moved;
    }
  }
  if (::renameat(folder.fd(), path.c_str(), folder.fd(), copy.c_str()) != 0) {
    return Result::fromErrno("rename", errno);
  }
  if (Result removed = removeFile(folder, path + kSharedMemoryIndex); !removed.ok()) {
    return removed;
  }
  removeOldCopies(folder, subfolder, prefixOfNames, name, static_cast<size_t>(std::max(copiesKept, 1)));
  return folder.pathOf(copy);
}

}  // namespace doridoraz
