#include "platform/data_root.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/atomic_file.h"

namespace doridoraz {

namespace {

// The root and its mutex are never destroyed: background stores may still ask for folders while the process exits.
struct RootSlot {
  std::mutex mu;
  // Guarded by mu.
  std::optional<std::string> root;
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
  return "/tmp";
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
  }
  return *root;
}

// The folder under the data root, made owner-only when missing. A folder that cannot be made is still named: the
// first file operation in it then fails with the system's reason.
std::string folderUnderRoot(const char* relative) {
  std::lock_guard<std::mutex> lock(slot().mu);
  std::string folder = rootLocked() + "/" + relative;
  (void)createFolders(folder);
  return folder;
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
}

std::string dataRoot() {
  std::lock_guard<std::mutex> lock(slot().mu);
  return rootLocked();
}

std::string documentsDirectory() { return folderUnderRoot("Documents"); }

std::string cachesDirectory() { return folderUnderRoot("Library/Caches"); }

std::string libraryDirectory() { return folderUnderRoot("Library"); }

}  // namespace doridoraz
