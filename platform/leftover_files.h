#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace doridoraz {

// The files that a writer keeps beside its target until they take the target's place (the temporary file of an atomic
// write, a download on its way). The writer holds an exclusive lock (flock) on its file from right after making it
// until the file is renamed or removed; the kernel lets go of the lock when the process ends, however it ends. So a
// file of that kind that no process holds locked is what a dead run left behind, and a later run removes it: no kill
// leaves files that pile up, and no live writer, in this process or another, loses its file. Any thread.

// Takes the exclusive lock (flock) of fd's file without waiting, an interrupted call tried again: 0, or the failure's
// errno (EWOULDBLOCK while another opening of the file, in this process or another, holds it). The kernel lets go of
// the lock when fd is closed or the process ends.
int lockExclusiveNow(int fd);

// Locks fd, the file just made (exclusively) at path, for as long as fd stays open. Fails with ENOENT when a cleaner
// took the file for a leftover before it was locked: the caller then makes another. Where the file system has no
// locks the file stays unlocked, and no cleaner removes it.
Result lockNewFile(int fd, const std::string& path);

// Removes the files of folder named prefix followed by exactly suffixLength ASCII letters and digits that are this
// user's regular files and that no process holds locked. Anything it cannot open, lock or tell apart (a link, a
// folder, a file of another user, a file system without locks) is left as it is.
void removeLeftoverFiles(const std::string& folder, std::string_view prefix, size_t suffixLength);
// The same for the files of folder whose names isLeftover accepts, in one pass over the folder.
void removeLeftoverFiles(const std::string& folder, const std::function<bool(std::string_view name)>& isLeftover);
// The same in the folder that folder names from the open folder at (AT_FDCWD: the working folder).
void removeLeftoverFiles(int at, const std::string& folder,
                         const std::function<bool(std::string_view name)>& isLeftover);

}  // namespace doridoraz
