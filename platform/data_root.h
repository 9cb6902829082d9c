#pragma once

#include <optional>
#include <string>

#include "platform/atomic_file.h"
#include "platform/result.h"

namespace doridoraz {

// Where the library keeps its files: one data root, holding the application's "Documents" and "Library/Caches"
// folders and the preferences and keychain stores. A root the host sets is taken as it is. The default root is the
// application's own, below a base, so that applications of one user that run side by side each keep their own files
// (applicationDataFolder): <base>/by-bundle-id/<name> for an application with a bundle id (mainBundleIdentifier(),
// app_bundle.h); for one without, <base>/by-program-path/<name>, named by its program file (programFile()), so that a
// program moved or renamed starts on a new root; <base>/unknown-program, shared one at a time by every program without
// a bundle id where nothing names the program file (said in the log line of that cause, app_bundle.cc). The folder
// "without-bundle-id" that every program without a bundle id shared before is never used. The base is
// $XDG_DATA_HOME/doridoraz, else ~/.local/share/doridoraz, else (no home folder) the base of a user without a home: the
// user's own folder /tmp/doridoraz-<user id>, or /tmp/.local/share/doridoraz where that is already the user's own (the
// one base that every such user had before, kept for the user that made it). The base itself is the root that earlier
// versions shared among every application of the user (earlierSharedDataRoot): it is only read, and only for what an
// application keeps of it (its device id, by PLXCommonUtils), through StorePath::inEarlierSharedRoot.
// A relative root is taken from the working folder when it is set. The root's folders are made and checked by the
// folder walk (atomic_file.h): under kThisUser for any root, the host's too, so that a root is refused when a level of
// it that lies in a folder other users can write in (/tmp, or any folder writable by others) is a symbolic link,
// another user's folder or one that others can write in, and elsewhere when a level belongs to another user than root
// (links are followed there); under kOwnedBelowStart for a default root under /tmp, which may have no link at all below
// /tmp.
// Every use walks the root again and gets the folder held as that walk checked it (HeldFolder), so that what a store
// opens, it opens in a folder the walk accepts at that moment: a tree that was taken away and put back by another user
// is refused, and nothing is written below it.
// One root serves one process at a time: the first use of a root takes its locks (DataRootLock, data_root_lock.h), one
// on the root folder itself, so that no file of the root can be removed to let another process in, and one on its file
// "data-root.lock", the lock that earlier versions took, so that a process of such a version and one of this version
// are kept apart too; the system lets go of them when the process ends, however it ends. A root that its user may write
// in and pass through but not list, whose folder cannot be locked, is held by the file alone. The locks are held until
// the run ends or moves to another root (setDataRoot). A child that the process forks holds none: its copies of the
// descriptors are closed at the fork, and a child that uses the library walks and locks the root anew (and is refused
// while its parent holds it). A root that another process holds (either lock) is refused, with no fallback: the
// process keeps nothing on disk for the run. Each walk checks that each lock still holds what the root's path leads to,
// and takes again what was taken away: the root folder that a cleaner took away and the walk made anew, a lock file
// removed (made again); where the file system takes no locks the root is used unlocked, said once in the log.
// A failure that may pass (no descriptor or memory left, an I/O error, a full disk) fails the call alone: the next one
// walks the root again. Any other (a folder this user may not write in, a read-only file system, a link or another
// user's folder on the way, a working folder that cannot be taken, a lock file that is no plain file, another
// process's lock) refuses the root for the rest of the run, or until setDataRoot: it is not walked again, and one line
// of the platform log says which root and why. A refused default root gives way to the same application's root below
// the base of a user without a home (unless another process holds it); the host's root, or that root refused too, has
// its folders named under kRefusedDataRoot, where every store fails (ENOTDIR) and reads find nothing. Any thread.

// Where the folders of a refused root are named: no file can be made under a device, not even by root, so every store
// fails there with ENOTDIR instead of writing where another user can reach.
inline constexpr char kRefusedDataRoot[] = "/dev/null/refused-data-root";

// Sets the data root, a relative one from the working folder now; call before the library's first use of it (tests
// point it at a fresh temporary folder). An empty path goes back to the default. Any earlier refusal is forgotten, and
// the locks of the root used so far are let go of.
void setDataRoot(std::string path);
// The root in use: the root of a user without a home once a refused default root gave way to it.
std::string dataRoot();
// The root that earlier versions shared among every application of the user, in place of the default root in use:
// the base that holds it. None while the host's root is in use.
std::optional<std::string> earlierSharedDataRoot();
// The folder below the base of the default roots that holds the files of the application with bundleId, or, without
// one (none or an empty one), of the program whose file is program (a full path): "by-bundle-id/<name>", where <name>
// is the bundle id with every byte other than ASCII letters, digits, ".", "_" and "-" written "%XX" (upper-case
// hexadecimal), and a leading "." written "%2E", so that no name is empty, "." or "..", or holds a "/"; a name longer
// than 200 bytes is "sha256-<the bundle id's SHA-256 in lower-case hexadecimal>". "by-program-path/<name>" with the
// program's path in the bundle id's place. kUnknownProgramDataFolder when neither names it. Fails only when the digest
// cannot be made.
Expected<std::string> applicationDataFolder(const std::optional<std::string>& bundleId,
                                            const std::optional<std::string>& program);
// The folder of the default root of every program without a bundle id whose file nothing names.
inline constexpr char kUnknownProgramDataFolder[] = "unknown-program";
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
  // name in the folder of the earlier shared root (earlierSharedDataRoot()), for a store that is only read: found by a
  // walk by the same rules as the root's, that makes nothing (ENOENT where a level is missing, and where there is no
  // such root), takes no lock, and refuses what a root's walk refuses. ownFolder() fails with EROFS: nothing is made or
  // written there.
  static StorePath inEarlierSharedRoot(Folder folder, std::string name);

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
  // In the earlier shared root, only read.
  bool inEarlierRoot_ = false;
};

// Test seam: the folder taken for /tmp; empty goes back to /tmp.
void setSharedTemporaryFolderForTesting(std::string folder);

}  // namespace doridoraz
