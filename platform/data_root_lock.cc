#include "platform/data_root_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/leftover_files.h"
#include "platform/platform_log.h"

namespace doridoraz {

namespace {

// open, an interrupted call tried again.
int openAt(int folder, const char* name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(folder, name, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

Result heldBy(const std::string& locked, bool& heldElsewhere) {
  heldElsewhere = true;
  return Result::failure(EWOULDBLOCK, "another process uses it (" + locked + " is locked)");
}

}  // namespace

Result DataRootLock::hold(const std::string& root, const HeldFolder& folder, bool& heldElsewhere) {
  struct stat walked {};
  if (::fstat(folder.fd(), &walked) != 0) {
    return Result::fromErrno(("fstat: " + root).c_str(), errno);
  }
  if (folder_.isOf(walked)) {
    struct stat named {};
    if (::fstatat(folder.fd(), kDataRootLockFile, &named, AT_SYMLINK_NOFOLLOW) == 0 && file_.isOf(named)) {
      return Result::success();
    }
    // The lock file was removed or replaced: taken again, so that a process of an earlier version started later is
    // refused, and so that one that took the file meanwhile refuses this one.
    Expected<Held> file = lockFile(root, folder, heldElsewhere);
    if (!file.ok()) {
      return file.result();
    }
    close(file_);
    file_ = *file;
    return Result::success();
  }
  Expected<Held> lockedFolder = lockFolder(root, folder, walked, heldElsewhere);
  if (!lockedFolder.ok()) {
    return lockedFolder.result();
  }
  Expected<Held> file = lockFile(root, folder, heldElsewhere);
  if (!file.ok()) {
    close(*lockedFolder);
    return file.result();
  }
  release();
  folder_ = *lockedFolder;
  file_ = *file;
  return Result::success();
}

void DataRootLock::release() {
  close(folder_);
  close(file_);
}

void DataRootLock::close(Held& held) {
  if (held.fd >= 0) {
    ::close(held.fd);
  }
  held = Held{};
}

Expected<DataRootLock::Held> DataRootLock::lockFolder(const std::string& root, const HeldFolder& folder,
                                                      const struct stat& walked, bool& heldElsewhere) {
  // flock takes no descriptor opened with O_PATH, as the walk's are: the folder is opened again, for reading.
  Held held{-1, true, walked.st_dev, walked.st_ino};
  const int fd = openAt(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == EACCES) {
      // A folder that its user may pass through but not list: held by its lock file alone.
      return held;
    }
    return Result::fromErrno(("open: " + root).c_str(), errno);
  }
  if (const int err = lockExclusiveNow(fd); err != 0) {
    ::close(fd);
    if (err == EWOULDBLOCK) {
      return heldBy(root, heldElsewhere);
    }
    // No locks on folders here (a network file system's locks need a descriptor open for writing): the lock file
    // holds the root alone.
    return held;
  }
  held.fd = fd;
  return held;
}

Expected<DataRootLock::Held> DataRootLock::lockFile(const std::string& root, const HeldFolder& folder,
                                                    bool& heldElsewhere) {
  const std::string path = root + "/" + kDataRootLockFile;
  // As earlier versions opened it, so that each version meets the other's file: never through a link, and never
  // waiting on what is not a plain file.
  const int fd = openAt(folder.fd(), kDataRootLockFile,
                        O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) {
    return Result::fromErrno(("open: " + path).c_str(), errno);
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int err = errno;
    ::close(fd);
    return Result::fromErrno(("fstat: " + path).c_str(), err);
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return Result::failure(EINVAL, "open: " + path + " is not a plain file");
  }
  Held held{fd, true, info.st_dev, info.st_ino};
  if (const int err = lockExclusiveNow(fd); err != 0) {
    ::close(fd);
    if (err == EWOULDBLOCK) {
      return heldBy(path, heldElsewhere);
    }
    platformLog("data root %s cannot be locked (%s): another process may use it at the same time", root.c_str(),
                Result::fromErrno("flock", err).message().c_str());
    held.fd = -1;
  }
  return held;
}

}  // namespace doridoraz
