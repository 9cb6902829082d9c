#include "platform/data_root.h"

#include <pwd.h>
#include <unistd.h>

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
// Where the folders of a refused root are named: no file can be made under a device, not even by root, so every
// store fails with ENOTDIR instead of writing where another user can reach.
constexpr char kRefusedRoot[] = "/dev/null/refused-data-root";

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

// The folder under the data root, made owner-only when missing. Whoever chose the root (the host, $XDG_DATA_HOME, the
// default), its levels are made and checked so that no other user can read the stores or lead them elsewhere through
// a link planted where others can write (createFoldersOfThisUser). The default root of a user without a home folder,
// under the shared temporary folder, may have no link at all below that folder (createOwnedFolders). A root that
// cannot be made so is logged once, and its folders are named where nothing can be made.
std::string folderUnderRoot(const char* relative) {
  std::lock_guard<std::mutex> lock(slot().mu);
  const std::string root = rootLocked();
  const std::string shared = slot().sharedFolder + "/";
  const Result made = slot().isDefault && root.starts_with(shared)
                          ? createOwnedFolders(slot().sharedFolder, root.substr(shared.size()) + "/" + relative)
                          : createFoldersOfThisUser(root + "/" + relative);
  if (made.ok()) {
    return root + "/" + relative;
  }
  if (!std::exchange(slot().refusalLogged, true)) {
    platformLog("data root %s refused: %s; nothing is kept on disk", root.c_str(), made.message().c_str());
  }
  return std::string(kRefusedRoot) + "/" + relative;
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

std::string documentsDirectory() { return folderUnderRoot("Documents"); }

std::string cachesDirectory() { return folderUnderRoot("Library/Caches"); }

std::string libraryDirectory() { return folderUnderRoot("Library"); }

}  // namespace doridoraz
