#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace doridoraz {

// The file stores' way to the file system: whole files written atomically, whole files read, files removed and
// private folders made. Failures carry the failed call's name and the system's error text, with errno as the code.
// Any thread; concurrent writers of one path each leave a complete file, the last rename winning.

// Owner-only permissions of the stores' files and folders.
inline constexpr mode_t kPrivateFileMode = 0600;
inline constexpr mode_t kPrivateFolderMode = 0700;

// Writes contents to a new temporary file in path's folder, syncs it, gives it exactly mode (umask is not applied),
// renames it over path and syncs the folder. Readers see the old file or the new one, never a part of either.
// On failure before the rename the old file at path is untouched and the temporary file is removed; a failure to
// sync the folder after the rename is returned too, though the new file is then in place.
// The temporary file (".<name>.tmp-XXXXXX") stays locked until it has taken path's place, and each write first removes
// the ones of path that no one holds locked: what runs killed while writing left behind (leftover_files.h).
Result writeFileAtomically(const std::string& path, std::string_view contents, mode_t mode = kPrivateFileMode);

// The whole content of path. A missing file fails with code ENOENT ("open: No such file or directory"); a file
// longer than maxBytes fails with code EFBIG once that much has been read.
Expected<std::string> readWholeFile(const std::string& path, size_t maxBytes = std::numeric_limits<size_t>::max());

// Removes the file at path; a path that does not exist counts as removed.
Result removeFile(const std::string& path);

// Removes what writes of path killed on their way left beside it: its temporary files that no live writer, in this
// process or another, holds locked (leftover_files.h). Each write of path does this first.
void removeLeftoverTemporaryFiles(const std::string& path);
// The same in folder for every file whose name isTarget accepts, in one pass over the folder, whether that file is
// there or not.
void removeLeftoverTemporaryFilesIn(const std::string& folder,
                                    const std::function<bool(std::string_view target)>& isTarget);
// removeLeftoverTemporaryFiles(path), then removeFile(path), whose outcome it returns.
Result removeFileAndLeftovers(const std::string& path);

// Makes the folder path and any missing parent folders with exactly mode; folders that exist are left as they are.
// Fails when a part of the path exists and is not a folder.
Result createFolders(const std::string& path, mode_t mode = kPrivateFolderMode);

// Makes the folders of relative, a path under base (which must exist), level by level with exactly mode, as
// createFolders does, for a base that other users can write in (a shared temporary folder): no level may be a symbolic
// link (ELOOP), and one that exists must be a folder (ENOTDIR) of this user that no one else can write in (EPERM).
Result createOwnedFolders(const std::string& base, const std::string& relative, mode_t mode = kPrivateFolderMode);

// Makes the folder path and any missing parents with exactly mode, as createFolders does, for a path that may lead
// through folders that other users can write in (by the bits of others, or of a group not this user's own). It walks
// the path level by level from "/" (or the working folder), each level looked up once, in the folder opened before:
// - in a folder that others can write in, a level must be no link (ELOOP), and a folder (ENOTDIR) of this user that no
//   one else can write in (EPERM), as createOwnedFolders checks it;
// - in any other folder, only root and this user can have put the level there: a link is followed (its target walked
//   the same way), and a folder must be this user's or root's (EPERM), and may let others write in it only with the
//   sticky bit, which keeps them from taking away or replacing what it holds (EPERM).
Result createFoldersOfThisUser(const std::string& path, mode_t mode = kPrivateFolderMode);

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
