#include "platform/leftover_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/atomic_file.h"

namespace doridoraz {

namespace {

bool isLetterOrDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isLeftoverName(std::string_view name, std::string_view prefix, size_t suffixLength) {
  if (name.size() != prefix.size() + suffixLength || !name.starts_with(prefix)) {
    return false;
  }
  for (char c : name.substr(prefix.size())) {
    if (!isLetterOrDigit(c)) {
      return false;
    }
  }
  return true;
}

// Removes the file name of the folder open as folder when it is a leftover. The file is locked before it is removed,
// and removed only while its name still leads to the file locked: a writer that made it a moment ago and locks it now
// finds it gone (lockNewFile), and one that has renamed it meanwhile keeps what it renamed.
void removeWhenLeftover(int folder, const std::string& name) {
  const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return;
  }
  struct stat locked {};
  struct stat named {};
  if (::fstat(fd, &locked) == 0 && S_ISREG(locked.st_mode) && locked.st_uid == ::geteuid() &&
      lockExclusiveNow(fd) == 0 && ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      named.st_dev == locked.st_dev && named.st_ino == locked.st_ino) {
    (void)::unlinkat(folder, name.c_str(), 0);
  }
  ::close(fd);
}

}  // namespace

int lockExclusiveNow(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      return 0;
    }
    if (errno != EINTR) {
      return errno;
    }
  }
}

Result lockNewFile(int fd, const std::string& path) {
  const int err = lockExclusiveNow(fd);
  if (err == EWOULDBLOCK) {
    // A cleaner holds it for a leftover and is about to remove it.
    return Result::failure(ENOENT, "flock: " + path + " was taken for a leftover");
  }
  if (err != 0) {
    // No locks here (or none left): the file goes on unlocked, and cleaners cannot lock it either.
    return Result::success();
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    return Result::fromErrno("fstat", errno);
  }
  if (st.st_nlink == 0) {
    return Result::failure(ENOENT, "flock: " + path + " was removed for a leftover");
  }
  return Result::success();
}

void removeLeftoverFiles(const std::string& folder, std::string_view prefix, size_t suffixLength) {
  removeLeftoverFiles(
      folder, [prefix, suffixLength](std::string_view name) { return isLeftoverName(name, prefix, suffixLength); });
}

void removeLeftoverFiles(const std::string& folder, const std::function<bool(std::string_view name)>& isLeftover) {
  removeLeftoverFiles(AT_FDCWD, folder, isLeftover);
}

void removeLeftoverFiles(int at, const std::string& folder,
                         const std::function<bool(std::string_view name)>& isLeftover) {
  int fd;
  do {
    fd = ::openat(at, folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return;
  }
  const HeldFolder held(fd, folder);
  Expected<std::vector<std::string>> names = namesInFolder(held);
  if (!names.ok()) {
    return;
  }
  for (const std::string& name : *names) {
    if (isLeftover(name)) {
      removeWhenLeftover(held.fd(), name);
    }
  }
}

}  // namespace doridoraz
