#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/leftover_files.h"

namespace doridoraz {

namespace {

// A temporary file's name: "." and its target's name, kTemporaryMarker, then the random part as mkostemp makes it.
constexpr std::string_view kTemporaryMarker = ".tmp-";
constexpr size_t kTemporarySuffixLength = 6;
// A file taken for a leftover before it was locked is made again; more than a few in a row means something else.
constexpr int kLockAttempts = 8;

std::mutex hookMu;
// Guarded by hookMu. Never destroyed: the writer threads of stores may still run while the process exits.
BeforeRenameHook& beforeRenameHook = *new BeforeRenameHook();
BeforeRemoveHook& beforeRemoveHook = *new BeforeRemoveHook();

Result runHook(const std::function<Result(const std::string&)>& installed, const std::string& path) {
  std::function<Result(const std::string&)> hook;
  {
    std::lock_guard<std::mutex> lock(hookMu);
    hook = installed;
  }
  return hook ? hook(path) : Result::success();
}

bool isLetterOrDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The name of the file whose temporary file name is; nothing when name is no temporary file's.
std::optional<std::string_view> targetOfTemporaryFile(std::string_view name) {
  if (name.size() <= 1 + kTemporaryMarker.size() + kTemporarySuffixLength || !name.starts_with('.')) {
    return std::nullopt;
  }
  const std::string_view suffix = name.substr(name.size() - kTemporarySuffixLength);
  if (!std::all_of(suffix.begin(), suffix.end(), isLetterOrDigit)) {
    return std::nullopt;
  }
  name.remove_suffix(kTemporarySuffixLength);
  if (!name.ends_with(kTemporaryMarker)) {
    return std::nullopt;
  }
  name.remove_suffix(kTemporaryMarker.size());
  return name.substr(1);
}

// Closes a descriptor that is still open when it goes out of scope.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  // Hands the descriptor over; this object no longer closes it.
  int release() { return std::exchange(fd_, -1); }
  // Closes the descriptor held and holds fd instead.
  void reset(int fd) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = fd;
  }

 private:
  int fd_;
};

std::string folderOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The prefix of the names of path's temporary files.
std::string temporaryPrefixOf(const std::string& path) {
  auto slash = path.rfind('/');
  return "." + (slash == std::string::npos ? path : path.substr(slash + 1)) + std::string(kTemporaryMarker);
}

Result writeAll(int fd, std::string_view contents) {
  while (!contents.empty()) {
    ssize_t n = ::write(fd, contents.data(), contents.size());
    if (n < 0) {
      int err = errno;
      if (err == EINTR) {
        continue;
      }
      return Result::fromErrno("write", err);
    }
    contents.remove_prefix(static_cast<size_t>(n));
  }
  return Result::success();
}

Result syncDescriptor(int fd) {
  for (;;) {
    if (::fsync(fd) == 0) {
      return Result::success();
    }
    int err = errno;
    if (err != EINTR) {
      return Result::fromErrno("fsync", err);
    }
  }
}

Expected<int> openFileAt(int folder, const std::string& path, int flags) {
  for (;;) {
    int fd = ::openat(folder, path.c_str(), flags | O_CLOEXEC);
    if (fd >= 0) {
      return fd;
    }
    int err = errno;
    if (err != EINTR) {
      return Result::fromErrno("open", err);
    }
  }
}

Expected<int> openFile(const std::string& path, int flags) { return openFileAt(AT_FDCWD, path, flags); }

// A new, empty, exclusively created file beside path, named ".<name>.tmp-XXXXXX" and locked (lockNewFile) while it
// stays open. What dead runs left beside path under such names goes first.
Expected<int> createTemporaryFile(const std::string& path, std::string* temporaryPath) {
  auto slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string prefix = temporaryPrefixOf(path);
  removeLeftoverTemporaryFiles(path);
  for (int attempt = 0;;) {
    std::vector<char> pattern(folder.begin(), folder.end());
    pattern.insert(pattern.end(), prefix.begin(), prefix.end());
    pattern.insert(pattern.end(), kTemporarySuffixLength, 'X');
    pattern.push_back('\0');
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
      int err = errno;
      if (err == EINTR) {
        continue;
      }
      return Result::fromErrno("mkostemp", err);
    }
    Result locked = lockNewFile(fd, pattern.data());
    if (locked.ok()) {
      *temporaryPath = pattern.data();
      return fd;
    }
    // Another run's cleaner took it for a leftover between its making and its lock: make another.
    ::close(fd);
    if (++attempt == kLockAttempts) {
      return locked;
    }
  }
}

// Everything up to the rename; the caller removes the temporary file when this fails.
Result writeTemporaryFile(int fd, std::string_view contents, mode_t mode) {
  if (::fchmod(fd, mode) != 0) {
    return Result::fromErrno("fchmod", errno);
  }
  if (Result written = writeAll(fd, contents); !written.ok()) {
    return written;
  }
  return syncDescriptor(fd);
}

Result syncFolder(const std::string& folder) {
  auto fd = openFile(folder, O_RDONLY | O_DIRECTORY);
  if (!fd.ok()) {
    return fd.result();
  }
  FileDescriptor folderFd(*fd);
  return syncDescriptor(folderFd.get());
}

// Gives the folder just made, open as folder, exactly mode (mkdir applies the umask): through a descriptor of the
// folder itself, so that no link put in its place meanwhile is followed.
Result setModeOfMadeFolder(int folder, mode_t mode) {
  return ::fchmod(folder, mode) == 0 ? Result::success() : Result::fromErrno("fchmod", errno);
}

// The same for the folder name in the folder open as parent, opened without following a link.
Result setFolderMode(int parent, const std::string& name, mode_t mode) {
  auto opened = openFileAt(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (!opened.ok()) {
    return opened.result();
  }
  FileDescriptor folder(*opened);
  return setModeOfMadeFolder(folder.get(), mode);
}

Result makeFolder(const std::string& path, mode_t mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode) ? Result::success() : Result::fromErrno("mkdir", ENOTDIR);
  }
  if (int err = errno; err != ENOENT) {
    return Result::fromErrno("stat", err);
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    int err = errno;
    if (err != EEXIST) {
      return Result::fromErrno("mkdir", err);
    }
    // Another thread or process made it first, or a dangling link stands there, which is no folder.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)
               ? Result::success()
               : Result::failure(EEXIST, "mkdir: " + path + " is there and is no folder");
  }
  return setFolderMode(AT_FDCWD, path, mode);
}

// The folder name in the folder open as parent (path names it in failures), made with exactly mode when missing and
// opened without following a link. Refused when it is a link, belongs to another user or others can write in it.
Expected<int> openOwnedFolder(int parent, const std::string& name, const std::string& path, mode_t mode) {
  const bool made = ::mkdirat(parent, name.c_str(), mode) == 0;
  if (!made && errno != EEXIST) {
    return Result::fromErrno("mkdir", errno);
  }
  auto opened = openFileAt(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (!opened.ok()) {
    if (opened.result().code() != ENOTDIR && opened.result().code() != ELOOP) {
      return opened.result();
    }
    struct stat link {};
    const bool isLink = ::fstatat(parent, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode);
    return isLink ? Result::failure(ELOOP, "open: " + path + " is a symbolic link")
                  : Result::failure(ENOTDIR, "open: " + path + " is not a folder");
  }
  FileDescriptor folder(*opened);
  struct stat info {};
  if (::fstat(folder.get(), &info) != 0) {
    return Result::fromErrno("fstat", errno);
  }
  if (info.st_uid != ::geteuid()) {
    return Result::failure(EPERM, "open: " + path + " belongs to another user");
  }
  if (made) {
    if (Result set = setModeOfMadeFolder(folder.get(), mode); !set.ok()) {
      return set;
    }
  } else if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return Result::failure(EPERM, "open: " + path + " can be written by other users");
  }
  return folder.release();
}

// A folder that other users can write in: by the bits of others, or of a group that is not this user's own.
bool othersCanWriteIn(const struct stat& folder) {
  return (folder.st_mode & S_IWOTH) != 0 || ((folder.st_mode & S_IWGRP) != 0 && folder.st_gid != ::getegid());
}

// One folder on the walk down a path: open, named by path, and whether other users can write in it.
struct WalkedFolder {
  std::unique_ptr<FileDescriptor> folder;
  std::string path;
  bool shared = false;
};

constexpr int kMaxLinksFollowed = 40;

// Puts the names of path before the ones still to walk; empty names and "." are left out.
void walkFirst(std::deque<std::string>& names, const std::string& path) {
  std::vector<std::string> split;
  for (size_t start = 0; start <= path.size();) {
    size_t end = std::min(path.find('/', start), path.size());
    if (std::string name = path.substr(start, end - start); !name.empty() && name != ".") {
      split.push_back(std::move(name));
    }
    start = end + 1;
  }
  names.insert(names.begin(), split.begin(), split.end());
}

// The target of the link name in the folder open as parent; none when name is no link (or not there).
Expected<std::optional<std::string>> linkTarget(int parent, const std::string& name) {
  struct stat st {};
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? Expected<std::optional<std::string>>(std::nullopt) : Result::fromErrno("stat", errno);
  }
  if (!S_ISLNK(st.st_mode)) {
    return std::optional<std::string>();
  }
  std::vector<char> target(PATH_MAX);
  const ssize_t length = ::readlinkat(parent, name.c_str(), target.data(), target.size());
  if (length < 0) {
    return Result::fromErrno("readlink", errno);
  }
  return std::optional<std::string>(std::string(target.data(), static_cast<size_t>(length)));
}

// The folder open as folder, named path, as a level of the walk that only root and this user could have put there:
// refused when it belongs to another user, or when others can write in it and may take away what it holds (no sticky
// bit). made: the walk has just made it, with the umask applied; it gets exactly mode.
Expected<WalkedFolder> walkedFolder(int folder, std::string path, bool made, mode_t mode) {
  WalkedFolder walked{std::make_unique<FileDescriptor>(folder), std::move(path), false};
  struct stat info {};
  if (::fstat(folder, &info) != 0) {
    return Result::fromErrno("fstat", errno);
  }
  if (info.st_uid != ::geteuid() && info.st_uid != 0) {
    return Result::failure(EPERM, "open: " + walked.path + " belongs to another user");
  }
  if (made) {
    if (Result set = setModeOfMadeFolder(folder, mode); !set.ok()) {
      return set;
    }
    return walked;
  }
  walked.shared = othersCanWriteIn(info);
  if (walked.shared && (info.st_mode & S_ISVTX) == 0) {
    return Result::failure(EPERM, "open: " + walked.path + " can be written by other users");
  }
  return walked;
}

// The folder name in the folder open as parent, made with mode when missing; a link there is no folder (ELOOP).
Expected<WalkedFolder> openWalkedFolder(int parent, const std::string& name, std::string path, mode_t mode) {
  const bool made = ::mkdirat(parent, name.c_str(), mode) == 0;
  if (!made && errno != EEXIST) {
    return Result::fromErrno("mkdir", errno);
  }
  auto opened = openFileAt(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (!opened.ok()) {
    return opened.result().code() == ENOTDIR ? Result::failure(ENOTDIR, "open: " + path + " is not a folder")
                                             : opened.result();
  }
  return walkedFolder(*opened, std::move(path), made, mode);
}

}  // namespace

Result writeFileAtomically(const std::string& path, std::string_view contents, mode_t mode) {
  std::string temporaryPath;
  auto created = createTemporaryFile(path, &temporaryPath);
  if (!created.ok()) {
    return created.result();
  }
  // Open, and so locked, until it has taken path's place.
  FileDescriptor fd(*created);
  if (Result written = writeTemporaryFile(fd.get(), contents, mode); !written.ok()) {
    ::unlink(temporaryPath.c_str());
    return written;
  }
  if (Result crash = runHook(beforeRenameHook, path); !crash.ok()) {
    return crash;
  }
  if (::rename(temporaryPath.c_str(), path.c_str()) != 0) {
    Result renamed = Result::fromErrno("rename", errno);
    ::unlink(temporaryPath.c_str());
    return renamed;
  }
  // The file is closed (and unlocked) when fd goes: its bytes are on the disk already, so a failed close loses nothing.
  return syncFolder(folderOf(path));
}

Expected<std::string> readWholeFile(const std::string& path, size_t maxBytes) {
  auto opened = openFile(path, O_RDONLY);
  if (!opened.ok()) {
    return opened.result();
  }
  FileDescriptor fd(*opened);
  std::string contents;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof(buffer));
    if (n == 0) {
      return contents;
    }
    if (n < 0) {
      int err = errno;
      if (err == EINTR) {
        continue;
      }
      return Result::fromErrno("read", err);
    }
    if (static_cast<size_t>(n) > maxBytes - contents.size()) {
      return Result::fromErrno("read", EFBIG);
    }
    contents.append(buffer, static_cast<size_t>(n));
  }
}

Result removeFile(const std::string& path) {
  if (Result crash = runHook(beforeRemoveHook, path); !crash.ok()) {
    return crash;
  }
  if (::unlink(path.c_str()) == 0) {
    return Result::success();
  }
  int err = errno;
  return err == ENOENT ? Result::success() : Result::fromErrno("unlink", err);
}

void removeLeftoverTemporaryFiles(const std::string& path) {
  removeLeftoverFiles(folderOf(path), temporaryPrefixOf(path), kTemporarySuffixLength);
}

void removeLeftoverTemporaryFilesIn(const std::string& folder,
                                    const std::function<bool(std::string_view target)>& isTarget) {
  removeLeftoverFiles(folder, [&isTarget](std::string_view name) {
    const std::optional<std::string_view> target = targetOfTemporaryFile(name);
    return target && isTarget(*target);
  });
}

Result removeFileAndLeftovers(const std::string& path) {
  removeLeftoverTemporaryFiles(path);
  return removeFile(path);
}

Result createFolders(const std::string& path, mode_t mode) {
  if (path.empty()) {
    return Result::fromErrno("mkdir", ENOENT);
  }
  // Each parent first, from the root down; repeated slashes give empty steps, which are skipped.
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    if (path[slash - 1] == '/') {
      continue;
    }
    if (Result made = makeFolder(path.substr(0, slash), mode); !made.ok()) {
      return made;
    }
  }
  if (path.back() == '/') {
    return Result::success();
  }
  return makeFolder(path, mode);
}

Result createOwnedFolders(const std::string& base, const std::string& relative, mode_t mode) {
  auto opened = openFile(base, O_RDONLY | O_DIRECTORY);
  if (!opened.ok()) {
    return opened.result();
  }
  FileDescriptor parent(*opened);
  std::string path = base;
  for (size_t start = 0; start < relative.size();) {
    size_t end = relative.find('/', start);
    end = end == std::string::npos ? relative.size() : end;
    const std::string name = relative.substr(start, end - start);
    start = end + 1;
    if (name.empty()) {
      continue;
    }
    path += "/" + name;
    auto level = openOwnedFolder(parent.get(), name, path, mode);
    if (!level.ok()) {
      return level.result();
    }
    parent.reset(*level);
  }
  return Result::success();
}

Result createFoldersOfThisUser(const std::string& path, mode_t mode) {
  if (path.empty()) {
    return Result::fromErrno("mkdir", ENOENT);
  }
  const char* start = path[0] == '/' ? "/" : ".";
  std::vector<WalkedFolder> walked;
  // Walks from start again, as after a link to an absolute path.
  auto restart = [&walked, mode, start]() -> Result {
    walked.clear();
    auto opened = openFile(start, O_RDONLY | O_DIRECTORY);
    if (!opened.ok()) {
      return opened.result();
    }
    auto folder = walkedFolder(*opened, start[0] == '/' ? "" : ".", false, mode);
    if (!folder.ok()) {
      return folder.result();
    }
    walked.push_back(std::move(*folder));
    return Result::success();
  };
  if (Result started = restart(); !started.ok()) {
    return started;
  }
  std::deque<std::string> names;
  walkFirst(names, path);
  int linksFollowed = 0;
  while (!names.empty()) {
    const std::string name = std::move(names.front());
    names.pop_front();
    if (name == ".." && walked.size() > 1) {
      walked.pop_back();
      continue;
    }
    const WalkedFolder& parent = walked.back();
    std::string levelPath = parent.path + "/" + name;
    if (parent.shared) {
      // Others can write beside it: it must be no link, and a folder of this user that no one else can write in, so
      // that no one else can put anything below it.
      auto owned = openOwnedFolder(parent.folder->get(), name, levelPath, mode);
      if (!owned.ok()) {
        return owned.result();
      }
      walked.push_back(WalkedFolder{std::make_unique<FileDescriptor>(*owned), std::move(levelPath), false});
      continue;
    }
    auto target = linkTarget(parent.folder->get(), name);
    if (!target.ok()) {
      return target.result();
    }
    if (*target) {
      // Only root or this user can have put it there: followed, each level of its target walked as the others.
      if (++linksFollowed > kMaxLinksFollowed) {
        return Result::fromErrno("open", ELOOP);
      }
      if ((*target)->starts_with('/')) {
        if (Result started = restart(); !started.ok()) {
          return started;
        }
      }
      walkFirst(names, **target);
      continue;
    }
    auto folder = openWalkedFolder(parent.folder->get(), name, std::move(levelPath), mode);
    if (!folder.ok()) {
      return folder.result();
    }
    walked.push_back(std::move(*folder));
  }
  return Result::success();
}

void setBeforeRenameHookForTesting(BeforeRenameHook hook) {
  std::lock_guard<std::mutex> lock(hookMu);
  beforeRenameHook = std::move(hook);
}

void setBeforeRemoveHookForTesting(BeforeRemoveHook hook) {
  std::lock_guard<std::mutex> lock(hookMu);
  beforeRemoveHook = std::move(hook);
}

}  // namespace doridoraz
