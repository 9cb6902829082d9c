#include "platform/data_root.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/leftover_files.h"
#include "platform/passing_failure.h"
#include "platform/platform_log.h"

namespace doridoraz {

namespace {

// The folder that every user can write in, where the default root lies when the user has no home folder.
constexpr char kSharedTemporaryFolder[] = "/tmp";

// The root and its mutex are never destroyed: background stores may still ask for folders while the process exits.
struct RootSlot {
  std::mutex mu;
  // Guarded by mu. An absolute path, but for a relative root whose working folder could not be taken.
  std::optional<std::string> root;
  // The root is the default one, not the host's.
  bool isDefault = false;
  // The root is the one of a user without a home (the default root of such a user, or the one it gave way to).
  bool isRootWithoutHome = false;
  // The root was refused for the rest of the run (until the next setDataRoot): its folders are named under
  // kRefusedDataRoot, and it is not walked again.
  bool refused = false;
  std::string sharedFolder = kSharedTemporaryFolder;
  // The root's lock file, open (and locked, where the file system takes locks) while the root is used; -1 while none
  // is. The file it was, to tell when the name leads to another one.
  int lockFd = -1;
  dev_t lockDevice = 0;
  ino_t lockInode = 0;
};

RootSlot& slot() {
  static RootSlot* const slot = new RootSlot;
  return *slot;
}

// Where the default root lies below a home folder.
constexpr char kRootBelowHome[] = "/.local/share/doridoraz";

// The home folder; none when the user has none that is a full path.
std::optional<std::string> homeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return home;
  }
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return found->pw_dir;
  }
  return std::nullopt;
}

// Whether folder is there as a folder of this user, not a link.
bool isOwnFolder(const std::string& folder) {
  struct stat info {};
  return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
}

// The root of a user without a home folder, where the default root goes when its own is refused: a folder of the
// user's own in the shared temporary folder, named by the user's id, so that each such user of the machine has its
// own and none can take another's (one that another user made first is refused). A user whose files are in the root
// that every such user had before, which only the first of them could make, keeps them there: that root is taken
// where each of its levels is already this user's own folder (the walk checks it again).
std::string sharedRootLocked() {
  const std::string shared = slot().sharedFolder;
  std::string earlier = shared;
  bool earlierIsOwn = true;
  for (const char* level : {"/.local", "/share", "/doridoraz"}) {
    earlier += level;
    earlierIsOwn = earlierIsOwn && isOwnFolder(earlier);
  }
  return earlierIsOwn ? earlier : shared + "/doridoraz-" + std::to_string(::geteuid());
}

// $XDG_DATA_HOME/doridoraz; a relative or empty $XDG_DATA_HOME is ignored, as the base-directory rules ask.
std::string defaultRootLocked() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    return std::string(xdg) + "/doridoraz";
  }
  if (const std::optional<std::string> home = homeFolder()) {
    return *home + kRootBelowHome;
  }
  slot().isRootWithoutHome = true;
  return sharedRootLocked();
}

std::string rootLocked() {
  std::optional<std::string>& root = slot().root;
  if (!root) {
    root = defaultRootLocked();
    slot().isDefault = true;
  }
  return *root;
}

// The folders under the data root.
constexpr char kDocumentsFolder[] = "Documents";
constexpr char kLibraryFolder[] = "Library";
constexpr char kCachesFolder[] = "Library/Caches";

// How the levels of root are walked. Whoever chose the root (the host, $XDG_DATA_HOME, the default), its levels are
// made and checked so that no other user can read the stores or lead them elsewhere through a link planted where
// others can write (kThisUser). The default root under the shared temporary folder (of a user without a home folder,
// or the one taken when the root in the home folder is refused) may have no link at all below that folder
// (kOwnedBelowStart).
FolderTrust trustOfRootLocked(const std::string& root) {
  return slot().isDefault && root.starts_with(slot().sharedFolder + "/") ? FolderTrust::kOwnedBelowStart
                                                                         : FolderTrust::kThisUser;
}

Expected<HeldFolder> walkToRootLocked(const std::string& root) {
  const std::string shared = slot().sharedFolder + "/";
  if (trustOfRootLocked(root) == FolderTrust::kOwnedBelowStart) {
    return walkToFolder(root.substr(shared.size()), FolderTrust::kOwnedBelowStart, slot().sharedFolder);
  }
  return walkToFolder(root, FolderTrust::kThisUser);
}

void releaseLockLocked() {
  if (slot().lockFd >= 0) {
    ::close(slot().lockFd);
    slot().lockFd = -1;
  }
}

// Holds the lock of root, open as folder: taken at the root's first use, and taken again when the lock file's name no
// longer leads to the file held (a cleaner took it away, and the walk made the root again). Sets heldElsewhere when
// another process holds it. Where the file system takes no locks, the file is kept open unlocked, said once.
Result holdRootLocked(const std::string& root, const HeldFolder& folder, bool& heldElsewhere) {
  RootSlot& s = slot();
  struct stat named {};
  if (s.lockFd >= 0 && ::fstatat(folder.fd(), kLockFileName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      named.st_dev == s.lockDevice && named.st_ino == s.lockInode) {
    return Result::success();
  }
  const std::string path = root + "/" + kLockFileName;
  int fd;
  do {
    fd = ::openat(folder.fd(), kLockFileName, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                  kPrivateFileMode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return Result::fromErrno(("open: " + path).c_str(), errno);
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int err = errno;
    ::close(fd);
    return Result::fromErrno("fstat", err);
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return Result::failure(EINVAL, "open: " + path + " is not a plain file");
  }
  if (const int err = lockExclusiveNow(fd); err == EWOULDBLOCK) {
    ::close(fd);
    heldElsewhere = true;
    return Result::failure(EWOULDBLOCK, "another process uses it (" + path + " is locked)");
  } else if (err != 0) {
    platformLog("data root %s cannot be locked (%s): another process may use it at the same time", root.c_str(),
                Result::fromErrno("flock", err).message().c_str());
  }
  releaseLockLocked();
  s.lockFd = fd;
  s.lockDevice = info.st_dev;
  s.lockInode = info.st_ino;
  return Result::success();
}

// The folder relative under root, walked now by root's rules, with root's lock held; heldElsewhere is set when another
// process holds the root. Named root/relative. The lock is taken once the walk has got there, before the caller uses
// anything of the root: a root refused on the way gets no lock file.
Expected<HeldFolder> walkUnderRootLocked(const std::string& root, const std::string& relative, bool& heldElsewhere) {
  Expected<HeldFolder> rootFolder = walkToRootLocked(root);
  if (!rootFolder.ok()) {
    return rootFolder;
  }
  Expected<HeldFolder> folder = walkToFolder(*rootFolder, relative, trustOfRootLocked(root));
  if (!folder.ok()) {
    return folder;
  }
  if (Result held = holdRootLocked(root, *rootFolder, heldElsewhere); !held.ok()) {
    return held;
  }
  return HeldFolder(std::move(*folder), root + "/" + relative);
}

// The working folder, as the system names it.
Expected<std::string> workingFolder() {
  std::vector<char> buffer(PATH_MAX);
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      return std::string(buffer.data());
    }
    const int err = errno;
    if (err != ERANGE) {
      return Result::fromErrno("getcwd", err);
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::string refusedFolder(const std::string& relative) { return std::string(kRefusedDataRoot) + "/" + relative; }

// Takes the root's folders under kRefusedDataRoot for the rest of the run, and lets go of its lock.
void refuseLocked(const std::string& root, const std::string& why) {
  slot().refused = true;
  releaseLockLocked();
  platformLog("data root %s refused: %s; nothing is kept on disk", root.c_str(), why.c_str());
}

// A folder under the data root as a call finds it: held as the walk checked it, or only named (under a refused root).
struct RootFolder {
  std::optional<HeldFolder> held;
  std::string path;
};

// The folder relative under the data root, made owner-only when missing, walked now with the root's lock held. A
// failure that may pass is returned and changes nothing: the next call walks the root again. One that stays refuses
// the root for the rest of the run, said in one line of the platform log: the default root then gives way to the one
// of a user without a home (once), any other is named under kRefusedDataRoot, where nothing can be made. A root that
// another process holds is refused and gives way to none.
Expected<RootFolder> folderUnderRoot(const std::string& relative) {
  std::lock_guard<std::mutex> lock(slot().mu);
  const std::string root = rootLocked();
  if (slot().refused) {
    return RootFolder{std::nullopt, refusedFolder(relative)};
  }
  bool heldElsewhere = false;
  Expected<HeldFolder> made = walkUnderRootLocked(root, relative, heldElsewhere);
  if (made.ok()) {
    return RootFolder{std::move(made).value(), root + "/" + relative};
  }
  if (!heldElsewhere && isPassingFailure(made.result())) {
    return Result::failure(made.result().code(),
                           "data root " + root + " cannot be reached now: " + made.result().message());
  }
  if (heldElsewhere || !slot().isDefault || slot().isRootWithoutHome || root == sharedRootLocked()) {
    refuseLocked(root, made.result().message());
    return RootFolder{std::nullopt, refusedFolder(relative)};
  }
  // The default root in the home folder: the run goes on with the root of a user without one.
  releaseLockLocked();
  const std::string shared = sharedRootLocked();
  slot().root = shared;
  slot().isRootWithoutHome = true;
  bool sharedHeldElsewhere = false;
  Expected<HeldFolder> sharedMade = walkUnderRootLocked(shared, relative, sharedHeldElsewhere);
  if (!sharedMade.ok() && (sharedHeldElsewhere || !isPassingFailure(sharedMade.result()))) {
    refuseLocked(root,
                 made.result().message() + "; data root " + shared + " refused too: " + sharedMade.result().message());
    return RootFolder{std::nullopt, refusedFolder(relative)};
  }
  platformLog("data root %s refused: %s; data root %s used instead", root.c_str(), made.result().message().c_str(),
              shared.c_str());
  if (!sharedMade.ok()) {
    return Result::failure(sharedMade.result().code(),
                           "data root " + shared + " cannot be reached now: " + sharedMade.result().message());
  }
  return RootFolder{std::move(sharedMade).value(), shared + "/" + relative};
}

// The path of the folder relative under the data root, for a caller that hands it on.
Expected<std::string> pathUnderRoot(const std::string& relative) {
  Expected<RootFolder> folder = folderUnderRoot(relative);
  if (!folder.ok()) {
    return folder.result();
  }
  return folder->path;
}

const char* relativeFolder(StorePath::Folder folder) {
  switch (folder) {
    case StorePath::Folder::kDocuments:
      return kDocumentsFolder;
    case StorePath::Folder::kLibrary:
      break;
    case StorePath::Folder::kCaches:
      return kCachesFolder;
  }
  return kLibraryFolder;
}

}  // namespace

void setDataRoot(std::string path) {
  while (path.size() > 1 && path.back() == '/') {
    path.pop_back();
  }
  // A relative root is taken from the working folder now: a host that changes folders later keeps its stores.
  std::optional<Result> noWorkingFolder;
  if (!path.empty() && path[0] != '/') {
    Expected<std::string> working = workingFolder();
    if (working.ok()) {
      path = *working + "/" + path;
    } else {
      noWorkingFolder = working.result();
    }
  }
  std::lock_guard<std::mutex> lock(slot().mu);
  if (path.empty()) {
    slot().root.reset();
  } else {
    slot().root = std::move(path);
  }
  slot().isDefault = false;
  slot().isRootWithoutHome = false;
  slot().refused = false;
  releaseLockLocked();
  if (noWorkingFolder) {
    refuseLocked(*slot().root, noWorkingFolder->message());
  }
}

void setSharedTemporaryFolderForTesting(std::string folder) {
  std::lock_guard<std::mutex> lock(slot().mu);
  slot().sharedFolder = folder.empty() ? kSharedTemporaryFolder : std::move(folder);
}

std::string dataRoot() {
  std::lock_guard<std::mutex> lock(slot().mu);
  return rootLocked();
}

Expected<std::string> documentsDirectory() { return pathUnderRoot(kDocumentsFolder); }

Expected<std::string> cachesDirectory() { return pathUnderRoot(kCachesFolder); }

Expected<std::string> libraryDirectory() { return pathUnderRoot(kLibraryFolder); }

StorePath::StorePath(Folder folder, std::string name) : folder_(folder), name_(std::move(name)) {}

StorePath::StorePath(std::string path) : name_(std::move(path)) {}

namespace {

// The held folder of found; a folder only named (under a refused root) fails as the system fails to open it there.
Expected<HeldFolder> heldFolderOf(Expected<RootFolder> found) {
  if (!found.ok()) {
    return found.result();
  }
  if (found->held) {
    return std::move(*found->held);
  }
  return openFolder(found->path);
}

}  // namespace

Expected<HeldFolder> StorePath::folder() const {
  if (!folder_) {
    return HeldFolder();
  }
  return heldFolderOf(folderUnderRoot(relativeFolder(*folder_)));
}

Expected<HeldFolder> StorePath::ownFolder(FolderTrust trust) const {
  if (!folder_) {
    Expected<HeldFolder> walked = walkToFolder(name_, trust);
    if (!walked.ok()) {
      return walked;
    }
    return HeldFolder(std::move(walked).value(), name_);
  }
  const std::string relative = relativeFolder(*folder_);
  return heldFolderOf(folderUnderRoot(name_.empty() ? relative : relative + "/" + name_));
}

Expected<std::string> StorePath::find() const {
  if (!folder_) {
    return name_;
  }
  Expected<std::string> folder = pathUnderRoot(relativeFolder(*folder_));
  if (!folder.ok() || name_.empty()) {
    return folder;
  }
  return *folder + "/" + name_;
}

std::string StorePath::name() const {
  if (!folder_) {
    return name_;
  }
  const std::string folder = dataRoot() + "/" + relativeFolder(*folder_);
  return name_.empty() ? folder : folder + "/" + name_;
}

}  // namespace doridoraz
