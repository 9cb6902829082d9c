#include "platform/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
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

// The letters of the random part of a temporary file's name, as mkostemp draws them.
constexpr std::string_view kTemporaryLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Names tried before making a temporary file gives up, as mkostemp does.
constexpr int kTemporaryNameAttempts = 62 * 62 * 62;

// A random part for a temporary file's name.
Expected<std::string> temporarySuffix() {
  unsigned char bytes[kTemporarySuffixLength];
  size_t got = 0;
  while (got < sizeof(bytes)) {
    const ssize_t n = ::getrandom(bytes + got, sizeof(bytes) - got, 0);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return Result::fromErrno("mkostemp", errno);
    }
    got += static_cast<size_t>(n);
  }
  std::string suffix;
  for (unsigned char byte : bytes) {
    suffix.push_back(kTemporaryLetters[byte % kTemporaryLetters.size()]);
  }
  return suffix;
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

// Syncs the folder that folder names from the open folder at.
Result syncFolder(int at, const std::string& folder) {
  auto fd = openFileAt(at, folder, O_RDONLY | O_DIRECTORY);
  if (!fd.ok()) {
    return fd.result();
  }
  FileDescriptor folderFd(*fd);
  return syncDescriptor(folderFd.get());
}

// ---- The folder walk (makeFolders)

constexpr int kMaxLinksFollowed = 40;

// The walk passes through each level without listing it: a descriptor that only locates the folder (O_PATH) needs
// search permission alone, as the system's own walk of a path does, so that a folder that others may pass through
// but not list (mode 0711, as /home often is) stands on no one's way.
constexpr int kLevelFlags = O_PATH | O_DIRECTORY;

// Gives the folder just made, open as folder (O_PATH), exactly mode (mkdir applies the umask), always through the
// folder itself, so that no link put in its place meanwhile is followed: through a descriptor of it open for reading
// (fchmod needs one), else, when a umask without the owner's read keeps it from being opened so, through the
// system's name of the descriptor held.
Result setModeOfMadeFolder(int folder, mode_t mode) {
  auto reopened = openFileAt(folder, ".", O_RDONLY | O_DIRECTORY);
  if (reopened.ok()) {
    FileDescriptor readable(*reopened);
    return ::fchmod(readable.get(), mode) == 0 ? Result::success() : Result::fromErrno("fchmod", errno);
  }
  const std::string held = "/proc/self/fd/" + std::to_string(folder);
  return ::chmod(held.c_str(), mode) == 0 ? Result::success() : reopened.result();
}

// A folder that other users can write in: by the bits of others, or of a group that is not this user's own.
bool othersCanWriteIn(const struct stat& folder) {
  return (folder.st_mode & S_IWOTH) != 0 || ((folder.st_mode & S_IWGRP) != 0 && folder.st_gid != ::getegid());
}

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

// One folder the walk stands in: open, named by path in failures, and whether other users can write in it.
struct WalkedFolder {
  std::unique_ptr<FileDescriptor> folder;
  std::string path;
  bool othersCanWrite = false;
};

// The text that names name in the folder named folder: "x" in the working folder, "/x" in "/" (named "").
std::string levelText(const std::string& folder, const std::string& name) {
  return folder == "." ? name : folder + "/" + name;
}

// One walk of makeFolders (atomic_file.h states its rules): the folders it stands in, from the one it began in, and
// the names still to walk.
class FolderWalker {
 public:
  // heldStart (none: start, a path) is where a relative path is walked from. make: missing levels are made (else a
  // missing level fails with ENOENT).
  FolderWalker(FolderTrust trust, const std::string& start, const HeldFolder* heldStart, mode_t mode, bool make = true)
      : trust_(trust), start_(start), heldStart_(heldStart), mode_(mode), make_(make) {}
  FolderWalker(const FolderWalker&) = delete;
  FolderWalker& operator=(const FolderWalker&) = delete;

  Result run(const std::string& path) {
    if (path.empty()) {
      return Result::fromErrno("mkdir", ENOENT);
    }
    Result begun = Result::success();
    if (path[0] != '/' && heldStart_ != nullptr && heldStart_->held()) {
      begun = beginAt(*heldStart_);
    } else {
      begun = begin(path[0] == '/' ? "/" : start_.empty() ? "." : start_);
    }
    if (!begun.ok()) {
      return begun;
    }
    walkFirst(names_, path);
    while (!names_.empty()) {
      const std::string name = std::move(names_.front());
      names_.pop_front();
      Result step = Result::success();
      if (name != "..") {
        step = descend(name);
      } else if (walked_.size() > 1) {
        // Back to the folder the walk came from, which is the parent of the one it stands in.
        walked_.pop_back();
      } else {
        step = climb();
      }
      if (!step.ok()) {
        return step;
      }
    }
    return Result::success();
  }

  // The folder the walk ended in, once run() has succeeded.
  HeldFolder takeFolder() {
    WalkedFolder& last = walked_.back();
    return HeldFolder(last.folder->release(), std::move(last.path));
  }

 private:
  // Stands in the folder start holds alone, as begin() does, named as start names it.
  Result beginAt(const HeldFolder& start) {
    walked_.clear();
    const int fd = ::fcntl(start.fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
      return Result::fromErrno("fcntl", errno);
    }
    return standIn(fd, start.path(), /*made=*/false, /*ownOnly=*/false);
  }

  // Stands in start alone, as at the beginning or after a link to an absolute path. Under kOwnedBelowStart the start
  // (the shared folder) is taken as it is.
  Result begin(const std::string& start) {
    walked_.clear();
    auto opened = openFile(start, kLevelFlags);
    if (!opened.ok()) {
      return opened.result();
    }
    return standIn(*opened, start == "/" ? "" : start, /*made=*/false, /*ownOnly=*/false);
  }

  // ".." from the folder the walk began in: its parent takes its place.
  Result climb() {
    const WalkedFolder& first = walked_.back();
    const std::string path = first.path == "." ? ".." : first.path.empty() ? "" : first.path + "/..";
    if (trust_ == FolderTrust::kOwnedBelowStart) {
      return Result::failure(EPERM, "open: " + path + " leads out of " + first.path);
    }
    auto opened = openFileAt(first.folder->get(), "..", kLevelFlags);
    if (!opened.ok()) {
      return opened.result();
    }
    walked_.clear();
    return standIn(*opened, path, /*made=*/false, /*ownOnly=*/false);
  }

  // The level name in the folder the walk stands in: made when missing, followed when a link, then stood in.
  Result descend(const std::string& name) {
    const WalkedFolder& parent = walked_.back();
    const int parentFd = parent.folder->get();
    std::string path = levelText(parent.path, name);
    // Others could have put it there.
    const bool ownOnly =
        trust_ == FolderTrust::kOwnedBelowStart || (trust_ == FolderTrust::kThisUser && parent.othersCanWrite);
    const bool made = make_ && ::mkdirat(parentFd, name.c_str(), mode_) == 0;
    if (make_ && !made && errno != EEXIST) {
      return Result::fromErrno("mkdir", errno);
    }
    // A link opens as itself with O_PATH and O_NOFOLLOW, which O_DIRECTORY turns into ENOTDIR.
    auto opened = openFileAt(parentFd, name, kLevelFlags | O_NOFOLLOW);
    if (opened.ok()) {
      FileDescriptor level(*opened);
      if (made) {
        if (Result set = setModeOfMadeFolder(level.get(), mode_); !set.ok()) {
          // Not left with another mode than the walk's: the next walk would take it as it is.
          level.reset(-1);
          (void)::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR);
          return set;
        }
      }
      return standIn(level.release(), std::move(path), made, ownOnly);
    }
    if (opened.result().code() != ENOTDIR && opened.result().code() != ELOOP) {
      return opened.result();
    }
    auto target = linkTarget(parentFd, name);
    if (!target.ok()) {
      return target.result();
    }
    if (!*target) {
      return Result::failure(ENOTDIR, "open: " + path + " is not a folder");
    }
    if (ownOnly) {
      return Result::failure(ELOOP, "open: " + path + " is a symbolic link");
    }
    // Its target in its place, from "/" or from the folder that holds the link.
    if (++linksFollowed_ > kMaxLinksFollowed) {
      return Result::fromErrno("open", ELOOP);
    }
    const std::string linked = std::move(**target);
    if (linked.starts_with('/')) {
      if (Result begun = begin("/"); !begun.ok()) {
        return begun;
      }
    }
    walkFirst(names_, linked);
    return Result::success();
  }

  // Checks the folder open as fd, named path, by the walk's rules, and stands in it. made: the walk has just made it
  // (and given it exactly the walk's mode). ownOnly: it must be this user's own.
  Result standIn(int fd, std::string path, bool made, bool ownOnly) {
    WalkedFolder level{std::make_unique<FileDescriptor>(fd), std::move(path), false};
    if (trust_ == FolderTrust::kThisUser || ownOnly) {
      struct stat info {};
      if (::fstat(fd, &info) != 0) {
        return Result::fromErrno("fstat", errno);
      }
      if (info.st_uid != ::geteuid() && (ownOnly || info.st_uid != 0)) {
        return Result::failure(EPERM, "open: " + level.path + " belongs to another user");
      }
      const bool writable = ownOnly ? (info.st_mode & (S_IWGRP | S_IWOTH)) != 0 : othersCanWriteIn(info);
      if (!made && writable && (ownOnly || (info.st_mode & S_ISVTX) == 0)) {
        return Result::failure(EPERM, "open: " + level.path + " can be written by other users");
      }
      level.othersCanWrite = !made && writable;
    }
    walked_.push_back(std::move(level));
    return Result::success();
  }

  const FolderTrust trust_;
  const std::string& start_;
  const HeldFolder* const heldStart_;
  const mode_t mode_;
  const bool make_;
  // The folders the walk stands in, the one it began in first; the last is the current one.
  std::vector<WalkedFolder> walked_;
  std::deque<std::string> names_;
  int linksFollowed_ = 0;
};

}  // namespace

Expected<int> createTemporaryFile(const HeldFolder& folder, const std::string& name, std::string* temporaryName) {
  auto slash = name.rfind('/');
  const std::string folderPart = slash == std::string::npos ? "" : name.substr(0, slash + 1);
  const std::string prefix = temporaryPrefixOf(name);
  removeLeftoverTemporaryFiles(folder, name);
  for (int attempt = 0, lockAttempt = 0; attempt < kTemporaryNameAttempts;) {
    Expected<std::string> suffix = temporarySuffix();
    if (!suffix.ok()) {
      return suffix.result();
    }
    const std::string candidate = folderPart + prefix + *suffix;
    const int fd =
        ::openat(folder.fd(), candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode);
    if (fd < 0) {
      const int err = errno;
      if (err == EEXIST) {
        ++attempt;
      } else if (err != EINTR) {
        return Result::fromErrno("mkostemp", err);
      }
      continue;
    }
    Result locked = lockNewFile(fd, folder.pathOf(candidate));
    if (locked.ok()) {
      *temporaryName = candidate;
      return fd;
    }
    // Another run's cleaner took it for a leftover between its making and its lock: make another.
    ::close(fd);
    if (++lockAttempt == kLockAttempts) {
      return locked;
    }
  }
  return Result::fromErrno("mkostemp", EEXIST);
}

Result syncFolderOf(const HeldFolder& folder, const std::string& name) {
  return syncFolder(folder.fd(), folderOf(name));
}

HeldFolder::~HeldFolder() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

HeldFolder::HeldFolder(HeldFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, AT_FDCWD)), path_(std::move(other.path_)) {}

HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = std::exchange(other.fd_, AT_FDCWD);
    path_ = std::move(other.path_);
  }
  return *this;
}

Expected<HeldFolder> HeldFolder::duplicate() const {
  if (!held()) {
    return HeldFolder();
  }
  const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    return Result::fromErrno("fcntl", errno);
  }
  return HeldFolder(fd, path_);
}

Expected<HeldFolder> openFolder(const std::string& path) {
  auto opened = openFile(path, kLevelFlags);
  if (!opened.ok()) {
    return opened.result();
  }
  return HeldFolder(*opened, path);
}

Result writeFileAtomically(const std::string& path, std::string_view contents, mode_t mode) {
  return writeFileAtomically(HeldFolder(), path, contents, mode);
}

Result writeFileAtomically(const HeldFolder& folder, const std::string& name, std::string_view contents, mode_t mode) {
  std::string temporaryName;
  auto created = createTemporaryFile(folder, name, &temporaryName);
  if (!created.ok()) {
    return created.result();
  }
  // Open, and so locked, until it has taken name's place.
  FileDescriptor fd(*created);
  if (Result written = writeTemporaryFile(fd.get(), contents, mode); !written.ok()) {
    ::unlinkat(folder.fd(), temporaryName.c_str(), 0);
    return written;
  }
  if (Result crash = runHook(beforeRenameHook, folder.pathOf(name)); !crash.ok()) {
    return crash;
  }
  if (::renameat(folder.fd(), temporaryName.c_str(), folder.fd(), name.c_str()) != 0) {
    Result renamed = Result::fromErrno("rename", errno);
    ::unlinkat(folder.fd(), temporaryName.c_str(), 0);
    return renamed;
  }
  // The file is closed (and unlocked) when fd goes: its bytes are on the disk already, so a failed close loses nothing.
  return syncFolderOf(folder, name);
}

Expected<std::string> readWholeFile(const std::string& path, size_t maxBytes) {
  return readWholeFile(HeldFolder(), path, maxBytes);
}

Expected<std::string> readWholeFile(const HeldFolder& folder, const std::string& name, size_t maxBytes) {
  auto opened = openFileAt(folder.fd(), name, O_RDONLY);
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

Expected<bool> isThere(const HeldFolder& folder, const std::string& name) {
  struct stat info {};
  if (::fstatat(folder.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    return true;
  }
  const int err = errno;
  return err == ENOENT ? Expected<bool>(false) : Result::fromErrno("stat", err);
}

Expected<std::vector<std::string>> namesInFolder(const HeldFolder& folder, const std::string& subfolder) {
  auto opened = openFileAt(folder.fd(), subfolder, O_RDONLY | O_DIRECTORY);
  if (!opened.ok()) {
    return opened.result();
  }
  DIR* listing = ::fdopendir(*opened);
  if (listing == nullptr) {
    const int err = errno;
    ::close(*opened);
    return Result::fromErrno("opendir", err);
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    if (const std::string_view name = entry->d_name; name != "." && name != "..") {
      names.emplace_back(name);
    }
  }
  ::closedir(listing);
  return names;
}

Result removeFile(const std::string& path) { return removeFile(HeldFolder(), path); }

Result removeFile(const HeldFolder& folder, const std::string& name) {
  if (Result crash = runHook(beforeRemoveHook, folder.pathOf(name)); !crash.ok()) {
    return crash;
  }
  if (::unlinkat(folder.fd(), name.c_str(), 0) == 0) {
    return Result::success();
  }
  int err = errno;
  return err == ENOENT ? Result::success() : Result::fromErrno("unlink", err);
}

void removeLeftoverTemporaryFiles(const std::string& path) { removeLeftoverTemporaryFiles(HeldFolder(), path); }

void removeLeftoverTemporaryFiles(const HeldFolder& folder, const std::string& name) {
  const auto slash = name.rfind('/');
  const std::string_view target =
      slash == std::string::npos ? std::string_view(name) : std::string_view(name).substr(slash + 1);
  removeLeftoverFiles(folder.fd(), folderOf(name), [target](std::string_view entry) {
    const std::optional<std::string_view> of = targetOfTemporaryFile(entry);
    return of && *of == target;
  });
}

void removeLeftoverTemporaryFilesIn(const std::string& folder,
                                    const std::function<bool(std::string_view target)>& isTarget) {
  removeLeftoverFiles(folder, [&isTarget](std::string_view name) {
    const std::optional<std::string_view> target = targetOfTemporaryFile(name);
    return target && isTarget(*target);
  });
}

Result removeFileAndLeftovers(const std::string& path) { return removeFileAndLeftovers(HeldFolder(), path); }

Result removeFileAndLeftovers(const HeldFolder& folder, const std::string& name) {
  removeLeftoverTemporaryFiles(folder, name);
  return removeFile(folder, name);
}

Result makeFolders(const std::string& path, FolderTrust trust, const std::string& start, mode_t mode) {
  return FolderWalker(trust, start, nullptr, mode).run(path);
}

Expected<HeldFolder> walkToFolder(const std::string& path, FolderTrust trust, const std::string& start, mode_t mode) {
  FolderWalker walker(trust, start, nullptr, mode);
  if (Result walked = walker.run(path); !walked.ok()) {
    return walked;
  }
  return walker.takeFolder();
}

Expected<HeldFolder> walkToFolder(const HeldFolder& start, const std::string& path, FolderTrust trust, mode_t mode) {
  // The working folder, when start is none.
  const std::string noStart;
  FolderWalker walker(trust, noStart, &start, mode);
  if (Result walked = walker.run(path); !walked.ok()) {
    return walked;
  }
  return walker.takeFolder();
}

Expected<HeldFolder> findFolder(const std::string& path, FolderTrust trust, const std::string& start) {
  FolderWalker walker(trust, start, nullptr, kPrivateFolderMode, /*make=*/false);
  if (Result walked = walker.run(path); !walked.ok()) {
    return walked;
  }
  return walker.takeFolder();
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
