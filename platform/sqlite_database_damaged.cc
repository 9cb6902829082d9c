#include "platform/sqlite_database_damaged.h"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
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

// The names in the folder that subfolder names from folder.
Expected<std::vector<std::string>> namesInFolder(const HeldFolder& folder, const std::string& subfolder) {
  const int fd = ::openat(folder.fd(), subfolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return Result::fromErrno("opendir", errno);
  }
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    const int err = errno;
    ::close(fd);
    return Result::fromErrno("opendir", err);
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    names.emplace_back(entry->d_name);
  }
  ::closedir(listing);
  return names;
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

}  // namespace

bool isDamagedDatabaseFailure(const Result& failure) {
  // Extended codes carry the primary code in their low byte.
  const int primary = failure.code() & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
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
