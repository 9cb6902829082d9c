#pragma once

#include <memory>
#include <string>

#include "platform/result.h"

namespace doridoraz {

// Where the library keeps its files: one data root set by the host, holding the application's "Documents" and
// "Library/Caches" folders and the preferences and keychain stores. The default is
// $XDG_DATA_HOME/doridoraz (or ~/.local/share/doridoraz, /tmp/.local/share/doridoraz without a home folder). A relative
// root is taken from the working folder, as the system takes the paths named under it. The root's folders are made
// and checked by makeFolders (atomic_file.h): under kThisUser for any root, the host's too, so that a root is refused
// when a level of it that lies in a folder other users can write in (/tmp, or any folder writable by others) is a
// symbolic link, another user's folder or one that others can write in, and elsewhere when a level belongs to another
// user than root (links are followed there); under kOwnedBelowStart for the default root under /tmp, which may have no
// link at all below /tmp. The folders of a refused root are named under kRefusedDataRoot, where every store fails
// (ENOTDIR), and the refusal is written once to the platform log. A root that cannot be reached for a passing reason
// (no descriptor left, no memory, an I/O error, a permission) is not refused: the call fails, and the next one walks
// the root again. Any thread.

// Where the folders of a refused root are named: no file can be made under a device, not even by root, so every store
// fails there with ENOTDIR instead of writing where another user can reach.
inline constexpr char kRefusedDataRoot[] = "/dev/null/refused-data-root";

// Sets the data root; call before the library's first use of it (tests point it at a fresh temporary folder).
// An empty path goes back to the default.
void setDataRoot(std::string path);
std::string dataRoot();
// The application's Documents and Caches folders, and the folder of the preferences and keychain stores: made (0700)
// when missing, and checked, at each call. A refused root gives its folder under kRefusedDataRoot; a root that cannot
// be reached now fails, with the code of the failure met ("data root <root> cannot be reached now: <failure>").
Expected<std::string> documentsDirectory();
Expected<std::string> cachesDirectory();
Expected<std::string> libraryDirectory();

// The path of a store's file or folder under the data root, found at the store's first use that reaches the root and
// kept from then on: a use that meets a passing failure fails alone, and the next use looks again, so that no store
// keeps for the rest of the run the placeholder of a moment of trouble. Copies share what was found. Any thread.
class StorePath {
 public:
  enum class Folder { kDocuments, kLibrary, kCaches };

  // name ("Keychain", "user-defaults.json") in the root's folder; an empty name stands for the folder itself.
  StorePath(Folder folder, std::string name);
  // A path given whole (a test's folder): found from the start.
  explicit StorePath(std::string path);

  // The path; while it is not found, found now, or the data root's failure of this try.
  Expected<std::string> find() const;
  // How logs name it: the path once found, and before that where the data root as it is now would put it.
  std::string name() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Test seam: the folder taken for /tmp; empty goes back to /tmp.
void setSharedTemporaryFolderForTesting(std::string folder);

}  // namespace doridoraz
