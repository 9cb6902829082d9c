#include "platform/data_root.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/platform_log.h"

namespace doridoraz {

namespace {

// The folder that every user can write in, where the default root lies when the user has no home folder.
constexpr char kSharedTemporaryFolder[] = "/tmp";

// The root and its mutex are never destroyed: background stores may still ask for folders while the process exits.
struct RootSlot {
  std::mutex mu;
  // Guarded by mu.
  std::optional<std::string> root;
  // The root is the default one, not the host's.
  bool isDefault = false;
  std::string sharedFolder = kSharedTemporaryFolder;
  bool refusalLogged = false;
};

RootSlot& slot() {
  static RootSlot* const slot = new RootSlot;
  return *slot;
}

std::string homeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return home;
  }
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return kSharedTemporaryFolder;
}

// $XDG_DATA_HOME/doridoraz; a relative or empty $XDG_DATA_HOME is ignored, as the base-directory rules ask.
std::string defaultRoot() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    return std::string(xdg) + "/doridoraz";
  }
  return homeFolder() + "/.local/share/doridoraz";
}

std::string rootLocked() {
  std::optional<std::string>& root = slot().root;
  if (!root) {
    root = defaultRoot();
    slot().isDefault = true;
  }
  return *root;
}

// The folders under the data root.
constexpr char kDocumentsFolder[] = "Documents";
constexpr char kLibraryFolder[] = "Library";
constexpr char kCachesFolder[] = "Library/Caches";

// Failures of the walk that tell what stands on the root's way, which stays until someone moves it: a link or another
// user's folder where the level must be this user's own, a level that is no folder, a name too long. Any other
// failure may pass (no descriptor left, no memory, an I/O error, a permission changed back).
bool refusesTheRoot(const Result& failure) {
  switch (failure.code()) {
    case ELOOP:
    case EPERM:
    case ENOTDIR:
    case ENAMETOOLONG:
      return true;
    default:
      return false;
  }
}

// The folder under the data root, made owner-only when missing. Whoever chose the root (the host, $XDG_DATA_HOME, the
// default), its levels are made and checked so that no other user can read the stores or lead them elsewhere through
// a link planted where others can write (kThisUser). The default root of a user without a home folder, under the
// shared temporary folder, may have no link at all below that folder (kOwnedBelowStart). A root refused is logged
// once, and its folders are named where nothing can be made; a failure that may pass is returned, and fixes nothing.
Expected<std::string> folderUnderRoot(const char* relative) {
  std::lock_guard<std::mutex> lock(slot().mu);
  const std::string root = rootLocked();
  const std::string shared = slot().sharedFolder + "/";
  const Result made =
      slot().isDefault && root.starts_with(shared)
          ? makeFolders(root.substr(shared.size()) + "/" + relative, FolderTrust::kOwnedBelowStart, slot().sharedFolder)
          : makeFolders(root + "/" + relative, FolderTrust::kThisUser);
  if (made.ok()) {
    return root + "/" + relative;
  }
  if (!refusesTheRoot(made)) {
    return Result::failure(made.code(), "data root " + root + " cannot be reached now: " + made.message());
  }
  if (!std::exchange(slot().refusalLogged, true)) {
    platformLog("data root %s refused: %s; nothing is kept on disk", root.c_str(), made.message().c_str());
  }
  return std::string(kRefusedDataRoot) + "/" + relative;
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
  std::lock_guard<std::mutex> lock(slot().mu);
  if (path.empty()) {
    slot().root.reset();
  } else {
    slot().root = std::move(path);
  }
  slot().isDefault = false;
  slot().refusalLogged = false;
}

void setSharedTemporaryFolderForTesting(std::string folder) {
  std::lock_guard<std::mutex> lock(slot().mu);
  slot().sharedFolder = folder.empty() ? kSharedTemporaryFolder : std::move(folder);
}

std::string dataRoot() {
  std::lock_guard<std::mutex> lock(slot().mu);
  return rootLocked();
}

Expected<std::string> documentsDirectory() { return folderUnderRoot(kDocumentsFolder); }

Expected<std::string> cachesDirectory() { return folderUnderRoot(kCachesFolder); }

Expected<std::string> libraryDirectory() { return folderUnderRoot(kLibraryFolder); }

// What the copies of a StorePath share.
struct StorePath::State {
  // Constant after construction: the root's folder and the name in it; none for a path given whole.
  std::optional<Folder> folder;
  std::string name;
  std::mutex mu;
  // Guarded by mu.
  std::optional<std::string> found;
};

StorePath::StorePath(Folder folder, std::string name) : state_(std::make_shared<State>()) {
  state_->folder = folder;
  state_->name = std::move(name);
}

StorePath::StorePath(std::string path) : state_(std::make_shared<State>()) { state_->found = std::move(path); }

Expected<std::string> StorePath::find() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  if (state_->found) {
    return *state_->found;
  }
  Expected<std::string> folder = folderUnderRoot(relativeFolder(*state_->folder));
  if (!folder.ok()) {
    return folder.result();
  }
  state_->found = state_->name.empty() ? *folder : *folder + "/" + state_->name;
  return *state_->found;
}

std::string StorePath::name() const {
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    if (state_->found) {
      return *state_->found;
    }
  }
  const std::string folder = dataRoot() + "/" + relativeFolder(*state_->folder);
  return state_->name.empty() ? folder : folder + "/" + state_->name;
}

}  // namespace doridoraz
