#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace doridoraz {

// The file stores' way to the file system: whole files written atomically, whole files read, files removed and
// private folders made. Failures carry the failed call's name and the system's error text, with errno as the code.
// Any thread; concurrent writers of one path each leave a complete file, the last rename winning.
// Each file operation names its file in a folder: a HeldFolder that a walk checked (makeFolders' rules), so that what
// is opened is opened in the very folder the walk accepted, whatever is put at its path afterwards; or, for the forms
// that take a path, the working folder, where the path is taken as the system takes it.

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

// Owner-only permissions of the stores' files and folders.
inline constexpr mode_t kPrivateFileMode = 0600;
inline constexpr mode_t kPrivateFolderMode = 0700;

// A folder held open (O_PATH) as a walk found it: names in it are looked up in that folder itself, not along its path
// again, and lead nowhere once the folder has been taken away. Or the working folder, where names are paths. Moves
// only; closes what it holds when it goes. Any thread (one object at a time).
class HeldFolder {
 public:
  // The working folder: names are paths as the system takes them.
  HeldFolder() = default;
  // Holds fd, an open folder, named path in messages.
  HeldFolder(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  // Holds what folder held, named path in messages.
  HeldFolder(HeldFolder&& folder, std::string path) : HeldFolder(std::move(folder)) { path_ = std::move(path); }
  ~HeldFolder();
  HeldFolder(HeldFolder&& other) noexcept;
  HeldFolder& operator=(HeldFolder&& other) noexcept;
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;

  // The descriptor that names are looked up from: AT_FDCWD for the working folder.
  int fd() const { return fd_; }
  // Whether a folder is held (not the working folder).
  bool held() const { return fd_ >= 0; }
  // How messages name the folder; empty for the working folder.
  const std::string& path() const { return path_; }
  // How messages name name in the folder.
  std::string pathOf(const std::string& name) const { return held() ? path_ + "/" + name : name; }
  // Another descriptor of the same folder; the working folder stays the working folder.
  Expected<HeldFolder> duplicate() const;

 private:
  int fd_ = AT_FDCWD;
  std::string path_;
};

// The folder at path opened as it is (links followed), nothing made and nothing checked: for a folder the host or a
// test named whole.
Expected<HeldFolder> openFolder(const std::string& path);

// Writes contents to a new temporary file in path's folder, syncs it, gives it exactly mode (umask is not applied),
// renames it over path and syncs the folder. Readers see the old file or the new one, never a part of either.
// On failure before the rename the old file at path is untouched and the temporary file is removed; a failure to
// sync the folder after the rename is returned too, though the new file is then in place.
// The temporary file (".<name>.tmp-XXXXXX") stays locked until it has taken path's place, and each write first removes
// the ones of path that no one holds locked: what runs killed while writing left behind (leftover_files.h).
Result writeFileAtomically(const std::string& path, std::string_view contents, mode_t mode = kPrivateFileMode);
// The same for the file name in folder (its temporary files beside it there).
Result writeFileAtomically(const HeldFolder& folder, const std::string& name, std::string_view contents,
                           mode_t mode = kPrivateFileMode);

// The whole content of path. A missing file fails with code ENOENT ("open: No such file or directory"); a file
// longer than maxBytes fails with code EFBIG once that much has been read.
Expected<std::string> readWholeFile(const std::string& path, size_t maxBytes = std::numeric_limits<size_t>::max());
Expected<std::string> readWholeFile(const HeldFolder& folder, const std::string& name,
                                    size_t maxBytes = std::numeric_limits<size_t>::max());

// A new, empty, exclusively created file beside name in folder, named ".<name>.tmp-XXXXXX" as the temporary files of
// atomic writes are (owner-only), and locked while the descriptor returned stays open, so that the sweep of leftovers
// (removeLeftoverTemporaryFiles) removes it only once the run that made it has ended; its name from folder goes to
// temporaryName. What dead runs left beside name under such names goes first.
Expected<int> createTemporaryFile(const HeldFolder& folder, const std::string& name, std::string* temporaryName);
// Syncs the folder that holds name in folder, so that a rename or removal there lasts.
Result syncFolderOf(const HeldFolder& folder, const std::string& name);

// Whether name in folder leads to an entry of any kind (a link is not followed): false when nothing is there (ENOENT),
// the failure of the look (stat) otherwise.
Expected<bool> isThere(const HeldFolder& folder, const std::string& name);

// The names of the entries of the folder that folder names from folder ("." for folder itself), "." and ".." left
// out, read whole before the caller changes the folder. Fails with the system's error when it cannot be opened or read.
Expected<std::vector<std::string>> namesInFolder(const HeldFolder& folder, const std::string& subfolder = ".");

// Removes the file at path; a path that does not exist counts as removed.
Result removeFile(const std::string& path);
Result removeFile(const HeldFolder& folder, const std::string& name);

// Removes what writes of path killed on their way left beside it: its temporary files that no live writer, in this
// process or another, holds locked (leftover_files.h). Each write of path does this first.
void removeLeftoverTemporaryFiles(const std::string& path);
void removeLeftoverTemporaryFiles(const HeldFolder& folder, const std::string& name);
// The same in folder for every file whose name isTarget accepts, in one pass over the folder, whether that file is
// there or not.
void removeLeftoverTemporaryFilesIn(const std::string& folder,
                                    const std::function<bool(std::string_view target)>& isTarget);
// removeLeftoverTemporaryFiles(path), then removeFile(path), whose outcome it returns.
Result removeFileAndLeftovers(const std::string& path);
Result removeFileAndLeftovers(const HeldFolder& folder, const std::string& name);

// How far makeFolders trusts the levels of a path, by who can have put them there.
enum class FolderTrust {
  // Every level: links are followed and owners are not looked at (a folder the host named for the files it keeps
  // there, such as a download's).
  kAny,
  // What only root and this user can have put there; a level in a folder that others can write in must be this user's
  // own (a data root, wherever it lies).
  kThisUser,
  // Below the walk's start, only this user's own folders (a data root made in the shared temporary folder, the start).
  kOwnedBelowStart,
};

// Makes the folder path and every folder missing on its way. The one walk of the library's folders, by these rules:
// - It goes level by level from "/" for an absolute path, else from start, opened as it is (a link followed), or the
//   working folder when start is empty. Each level is looked up once, in the folder opened just before it, so that
//   what is checked is what the path leads to. A level is only passed through, never listed: as for the system's own
//   walk of a path, the right to pass is enough (a folder of mode 0711 on the way, or 0311).
// - Empty names (repeated or trailing slashes) and "." are skipped. ".." goes back to the folder the walk came from;
//   from the folder the walk began in, it climbs to that folder's parent, as the system does, so the folder made is
//   the one the path names: "../../x" is made two folders above the working folder. Under kOwnedBelowStart nothing
//   above the start may be reached (EPERM, "open: <path> leads out of <start>").
// - A missing level is made with exactly mode (the umask is not applied; where that mode cannot be given, the folder
//   just made is taken away again and the walk fails); one that exists keeps its mode. A level that is neither a
//   folder nor a link fails (ENOTDIR, "open: <path> is not a folder").
// - A link is followed as the system follows it: its target is walked in its place (at most 40 links, then ELOOP),
//   made where it is missing; but where the level must be this user's own (next rule) a link fails (ELOOP,
//   "open: <path> is a symbolic link").
// - A level must be this user's own, a folder of this user that no one else can write in (EPERM, "open: <path>
//   belongs to another user" or "... can be written by other users"; a folder the walk has just made is its own):
//   under kOwnedBelowStart every level below the start; under kThisUser every level in a folder that others can write
//   in (by the bits of others, or of a group not this user's own), where they could have put it.
// - Under kThisUser every other folder the walk stands in, the start and the folders ".." climbs to included, must be
//   this user's or root's (EPERM), and may let others write in it only with the sticky bit, which keeps them from
//   taking away or replacing what it holds (EPERM).
// A failed system call fails with its name and the system's error text, with errno as the code.
Result makeFolders(const std::string& path, FolderTrust trust = FolderTrust::kThisUser, const std::string& start = "",
                   mode_t mode = kPrivateFolderMode);
// makeFolders, giving the folder the walk ended in, held as the walk checked it and named path in messages.
Expected<HeldFolder> walkToFolder(const std::string& path, FolderTrust trust = FolderTrust::kThisUser,
                                  const std::string& start = "", mode_t mode = kPrivateFolderMode);
// The same walk from start, a folder an earlier walk by the same rules ended in (taken as that walk left it under
// kOwnedBelowStart, and checked as any folder the walk stands in under kThisUser): a walk split in two at start
// accepts what the whole walk would.
Expected<HeldFolder> walkToFolder(const HeldFolder& start, const std::string& path, FolderTrust trust,
                                  mode_t mode = kPrivateFolderMode);

// The same walk by the same rules, making nothing: for a folder that is only read. A missing level fails with ENOENT.
Expected<HeldFolder> findFolder(const std::string& path, FolderTrust trust = FolderTrust::kThisUser,
                                const std::string& start = "");

// Test seam: a hook called when a temporary file is complete and synced, just before it is renamed over its path.
// A failure returned by the hook stands for a crash at that point: the write stops there, leaves its temporary file
// behind as a crash would, and returns the failure. An empty function removes the hook.
using BeforeRenameHook = std::function<Result(const std::string& path)>;
void setBeforeRenameHookForTesting(BeforeRenameHook hook);
// Test seam: a hook called by removeFile just before it removes path. A failure returned by the hook stands for a
// crash at that point: path stays, and removeFile returns the failure. An empty function removes the hook.
using BeforeRemoveHook = std::function<Result(const std::string& path)>;
void setBeforeRemoveHookForTesting(BeforeRemoveHook hook);

}  // namespace doridoraz
