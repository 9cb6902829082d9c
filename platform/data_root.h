#pragma once

#include <optional>
#include <string>

#include "platform/atomic_file.h"
#include "platform/result.h"

namespace doridoraz {

// Where the library keeps its files: one data root set by the host, holding the application's "Documents" and
// "Library/Caches" folders and the preferences and keychain stores. The default is $XDG_DATA_HOME/doridoraz, else
// ~/.local/share/doridoraz, else (no home folder) the root of a user without a home: the user's own folder
// /tmp/doridoraz-<user id>, or /tmp/.local/share/doridoraz where that is already the user's own (the one root that
// every such user had before, kept for the user that made it). A relative root is taken from the working folder when
// it is set. The root's folders are made and checked by the folder walk (atomic_file.h): under kThisUser for any
// root, the host's too, so that a root is refused when a level of it that lies in a folder other users can write in
// (/tmp, or any folder writable by others) is a symbolic link, another user's folder or one that others can write in,
// and elsewhere when a level belongs to another user than root (links are followed there); under kOwnedBelowStart for
// a default root under /tmp, which may have no link at all below /tmp.
// Every use walks the root again and gets the folder held as that walk checked it (HeldFolder), so that what a store
// opens, it opens in a folder the walk accepts at that moment: a tree that was taken away and put back by another user
// is refused, and nothing is written below it.
// One root serves one process at a time: the first use of a root takes an advisory lock on its file kLockFileName
// (flock, which the system lets go of when the process ends, however it ends), held until the run ends or moves to
// another root (setDataRoot). A root whose lock another process holds is refused, with no fallback: the process keeps
// nothing on disk for the run. Each walk checks that the root's lock file is still the one held, and takes it again
// when a cleaner took it away; where the file system takes no locks the root is used unlocked, said once in the log.
// A failure that may pass (no descriptor or memory left, an I/O error, a full disk) fails the call alone: the next one
// walks the root again. Any other (a folder this user may not write in, a read-only file system, a link or another
// user's folder on the way, a working folder that cannot be taken, another process's lock) refuses the root for the
// rest of the run, or until setDataRoot: it is not walked again, and one line of the platform log says which root and
// why. A refused default root gives way to the root of a user without a home (unless another process holds it); the
// host's root, or that root refused too, has its folders named under kRefusedDataRoot, where every store fails
// (ENOTDIR) and reads find nothing. Any thread.

// Where the folders of a refused root are named: no file can be made under a device, not even by root, so every store
// fails there with ENOTDIR instead of writing where another user can reach.
inline constexpr char kRefusedDataRoot[] = "/dev/null/refused-data-root";

// The file in the root whose advisory lock the process that uses the root holds.
inline constexpr char kLockFileName[] = "data-root.lock";

// Sets the data root, a relative one from the working folder now; call before the library's first use of it (tests
// point it at a fresh temporary folder). An empty path goes back to the default. Any earlier refusal is forgotten, and
// the lock of the root used so far is let go of.
void setDataRoot(std::string path);
// The root in use: the root of a user without a home once a refused default root gave way to it.
std::string dataRoot();
// The application's Documents and Caches folders, and the folder of the preferences and keychain stores: made (0700)
// when missing, and checked, at each call while the root is not refused. A refused root gives its folder under
// kRefusedDataRoot; a root that cannot be reached now fails, with the code of the failure met ("data root <root>
// cannot be reached now: <failure>"). For a caller that hands the path on: what is opened by it later is not checked
// again.
Expected<std::string> documentsDirectory();
Expected<std::string> cachesDirectory();
Expected<std::string> libraryDirectory();

// Where a store keeps its file or folder: a name in one of the data root's folders, found by a new walk of the root at
// each use (so a store follows the root in use), or a path given whole. A value; any thread.
class StorePath {
 public:
  enum class Folder { kDocuments, kLibrary, kCaches };

  // name ("Keychain", "user-defaults.json") in the root's folder; an empty name stands for the folder itself.
  StorePath(Folder folder, std::string name);
  // A path given whole (a test's folder, the host's): taken as it is, links followed, owners not looked at.
  explicit StorePath(std::string path);

  // The folder that holds the store's file, walked now, held as the walk checked it, with the root's lock held; a path
  // given whole: the working folder, the whole path being fileName(). Under a refused root it fails with ENOTDIR; a
  // root that cannot be reached now fails with its failure.
  Expected<HeldFolder> folder() const;
  // The file's name in folder().
  const std::string& fileName() const { return name_; }
  // The store's own folder, for a store whose name is a folder (the keychain's): walked now to the name itself, made
  // when missing, under the data root by its rules, and a path given whole by trust. Fails as folder() does.
  Expected<HeldFolder> ownFolder(FolderTrust trust) const;
  // The path, by a walk of the root's folder now: for a store that hands its path on, or names it (the folder under
  // kRefusedDataRoot for a refused root).
  Expected<std::string> find() const;
  // How logs name it: where the data root as it is now puts it.
  std::string name() const;

 private:
  // None for a path given whole.
  std::optional<Folder> folder_;
  std::string name_;
};

// Test seam: the folder taken for /tmp; empty goes back to /tmp.
void setSharedTemporaryFolderForTesting(std::string folder);

}  // namespace doridoraz
