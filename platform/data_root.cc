#include "platform/data_root.h"

#include <pthread.h>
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

#include "platform/app_bundle.h"
#include "platform/atomic_file.h"
#include "platform/data_root_lock.h"
#include "platform/digest.h"
#include "platform/hex.h"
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
  // Of a default root: its folder below its base (applicationDataFolder), and the base, the root that earlier versions
  // shared among every application of the user.
  std::string applicationFolder;
  std::optional<std::string> earlierRoot;
  // The root's locks, held while the root is used.
  DataRootLock lock;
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

// The base of a user without a home folder, where the default root goes when its own is refused: a folder of the
// user's own in the shared temporary folder, named by the user's id, so that each such user of the machine has its
// own and none can take another's (one that another user made first is refused). A user whose files are in the base
// that every such user had before, which only the first of them could make, keeps them there: that base is taken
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

// The base of the default roots: $XDG_DATA_HOME/doridoraz; a relative or empty $XDG_DATA_HOME is ignored, as the
// base-directory rules ask.
std::string defaultBaseLocked() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    return std::string(xdg) + "/doridoraz";
  }
  if (const std::optional<std::string> home = homeFolder()) {
    return *home + kRootBelowHome;
  }
  slot().isRootWithoutHome = true;
  return sharedRootLocked();
}

constexpr char kByBundleIdFolder[] = "by-bundle-id";
constexpr char kByProgramPathFolder[] = "by-program-path";
// The longest name of an application's folder: a longer one is named by its digest.
constexpr size_t kLongestApplicationName = 200;

bool isPlainNameByte(unsigned char byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') || byte == '.' ||
         byte == '_' || byte == '-';
}

// "<kind>/<name>", name being text with every byte other than plain ones written "%XX" and a leading "." as "%2E", or
// its digest where that is too long (applicationDataFolder).
Expected<std::string> folderNamed(const char* kind, const std::string& text) {
  std::string name;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (isPlainNameByte(byte) && !(i == 0 && byte == '.')) {
      name.push_back(static_cast<char>(byte));
    } else {
      name.push_back('%');
      name += hexUpper(std::string_view(&text[i], 1));
    }
  }
  if (name.size() > kLongestApplicationName) {
    Expected<std::string> digest = sha256(text);
    if (!digest.ok()) {
      return digest.result();
    }
    name = "sha256-" + hexLower(*digest);
  }
  return std::string(kind) + "/" + name;
}

void refuseLocked(const std::string& root, const std::string& why);

// The root in use; at the first question after setDataRoot(""), the application's default root, named by the bundle
// id that the application's information file holds now, else by the program's file.
std::string rootLocked() {
  RootSlot& s = slot();
  if (!s.root) {
    const std::string base = defaultBaseLocked();
    s.isDefault = true;
    s.earlierRoot = base;
    std::optional<std::string> bundleId = mainBundleIdentifier();
    if (bundleId && bundleId->empty()) {
      bundleId.reset();
    }
    Expected<std::string> folder = applicationDataFolder(bundleId, bundleId ? std::nullopt : programFile());
    s.applicationFolder = folder.ok() ? *folder : std::string(bundleId ? kByBundleIdFolder : kByProgramPathFolder);
    s.root = base + "/" + s.applicationFolder;
    if (!folder.ok()) {
      refuseLocked(*s.root, "its name cannot be made: " + folder.result().message());
    }
  }
  return *s.root;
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

void releaseLockLocked() { slot().lock.release(); }

// A forked child holds no lock on the root: at the fork the root's mutex is taken, so that no other thread is in the
// middle of a change of the hold, and in the child the copies of the locks' descriptors are closed (never unlocked,
// which would let go of the parent's locks too) and the hold forgotten, so that a child that uses the library walks and
// locks the root anew. Nothing in the child's handler can wait.
void takeRootBeforeFork() { slot().mu.lock(); }
void letGoOfRootInParent() { slot().mu.unlock(); }
void forgetHoldInChild() {
  slot().lock.release();
  slot().mu.unlock();
}

// Installs the fork handlers, once a run, before the first hold; not under the root's mutex, which they take.
void watchForks() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (const int err = ::pthread_atfork(takeRootBeforeFork, letGoOfRootInParent, forgetHoldInChild); err != 0) {
      platformLog("data root lock: %s: a child forked without exec keeps the root locked",
                  Result::fromErrno("pthread_atfork", err).message().c_str());
    }
  });
}

// The folder relative under root, walked now by root's rules, with root's lock held; heldElsewhere is set when another
// process holds the root. Named root/relative. The lock is taken once the walk has got there, before the caller uses
// anything of the root: a root refused on the way is not locked.
Expected<HeldFolder> walkUnderRootLocked(const std::string& root, const std::string& relative, bool& heldElsewhere) {
  Expected<HeldFolder> rootFolder = walkToRootLocked(root);
  if (!rootFolder.ok()) {
    return rootFolder;
  }
  Expected<HeldFolder> folder = walkToFolder(*rootFolder, relative, trustOfRootLocked(root));
  if (!folder.ok()) {
    return folder;
  }
  if (Result held = slot().lock.hold(root, *rootFolder, heldElsewhere); !held.ok()) {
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
// the root for the rest of the run, said in one line of the platform log: the default root then gives way to the
// application's root below the base of a user without a home (once), any other is named under kRefusedDataRoot, where
// nothing can be made. A root that another process holds is refused and gives way to none.
Expected<RootFolder> folderUnderRoot(const std::string& relative) {
  watchForks();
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
  const std::string sharedBase = sharedRootLocked();
  const std::string shared = sharedBase + "/" + slot().applicationFolder;
  if (heldElsewhere || !slot().isDefault || slot().isRootWithoutHome || root == shared) {
    refuseLocked(root, made.result().message());
    return RootFolder{std::nullopt, refusedFolder(relative)};
  }
  // The default root in the home folder: the run goes on with the application's root of a user without one.
  releaseLockLocked();
  slot().root = shared;
  slot().earlierRoot = sharedBase;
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

// The folder relative under the earlier shared root of the default root in use, found by a walk by the rules of that
// root that makes nothing; it takes no lock. Fails with ENOENT when there is no such root (the host's root is in use)
// or a level is missing.
Expected<HeldFolder> folderUnderEarlierRoot(const std::string& relative) {
  std::string earlier;
  std::string shared;
  FolderTrust trust;
  {
    std::lock_guard<std::mutex> lock(slot().mu);
    rootLocked();
    if (!slot().earlierRoot) {
      return Result::failure(ENOENT, "open: no earlier shared data root: the host's data root is in use");
    }
    earlier = *slot().earlierRoot;
    shared = slot().sharedFolder;
    trust = trustOfRootLocked(earlier);
  }
  const std::string path = earlier + "/" + relative;
  Expected<HeldFolder> found = trust == FolderTrust::kOwnedBelowStart
                                   ? findFolder(path.substr(shared.size() + 1), trust, shared)
                                   : findFolder(path, trust);
  if (!found.ok()) {
    return found;
  }
  return HeldFolder(std::move(*found), path);
}

// The path of the folder relative under the data root, for a caller that hands it on.
Expected<std::string> pathUnderRoot(const std::string& relative) {
  Expected<RootFolder> folder = folderUnderRoot(relative);
  if (!folder.ok()) {
    return folder.result();
  }
  return folder->path;
}

// The path of the folder relative under the earlier shared root, found as folderUnderEarlierRoot finds it.
Expected<std::string> pathUnderEarlierRoot(const std::string& relative) {
  Expected<HeldFolder> folder = folderUnderEarlierRoot(relative);
  if (!folder.ok()) {
    return folder.result();
  }
  return folder->path();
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
  slot().applicationFolder.clear();
  slot().earlierRoot.reset();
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

std::optional<std::string> earlierSharedDataRoot() {
  std::lock_guard<std::mutex> lock(slot().mu);
  rootLocked();
  return slot().earlierRoot;
}

Expected<std::string> applicationDataFolder(const std::optional<std::string>& bundleId,
                                            const std::optional<std::string>& program) {
  if (bundleId && !bundleId->empty()) {
    return folderNamed(kByBundleIdFolder, *bundleId);
  }
  if (program && !program->empty()) {
    return folderNamed(kByProgramPathFolder, *program);
  }
  return std::string(kUnknownProgramDataFolder);
}

Expected<std::string> documentsDirectory() { return pathUnderRoot(kDocumentsFolder); }

Expected<std::string> cachesDirectory() { return pathUnderRoot(kCachesFolder); }

Expected<std::string> libraryDirectory() { return pathUnderRoot(kLibraryFolder); }

StorePath::StorePath(Folder folder, std::string name) : folder_(folder), name_(std::move(name)) {}

StorePath::StorePath(std::string path) : name_(std::move(path)) {}

StorePath StorePath::inEarlierSharedRoot(Folder folder, std::string name) {
  StorePath path(folder, std::move(name));
  path.inEarlierRoot_ = true;
  return path;
}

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
  if (inEarlierRoot_) {
    return folderUnderEarlierRoot(relativeFolder(*folder_));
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
  if (inEarlierRoot_) {
    return Result::failure(EROFS, name() + " is only read: nothing is made or written in the earlier shared data root");
  }
  const std::string relative = relativeFolder(*folder_);
  return heldFolderOf(folderUnderRoot(name_.empty() ? relative : relative + "/" + name_));
}

Expected<std::string> StorePath::find() const {
  if (!folder_) {
    return name_;
  }
  Expected<std::string> folder =
      inEarlierRoot_ ? pathUnderEarlierRoot(relativeFolder(*folder_)) : pathUnderRoot(relativeFolder(*folder_));
  if (!folder.ok() || name_.empty()) {
    return folder;
  }
  return *folder + "/" + name_;
}

std::string StorePath::name() const {
  if (!folder_) {
    return name_;
  }
  const std::string root =
      inEarlierRoot_ ? earlierSharedDataRoot().value_or("(no earlier shared data root)") : dataRoot();
  const std::string folder = root + "/" + relativeFolder(*folder_);
  return name_.empty() ? folder : folder + "/" + name_;
}

}  // namespace doridoraz
