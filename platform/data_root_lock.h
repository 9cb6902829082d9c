#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "platform/atomic_file.h"
#include "platform/result.h"

namespace doridoraz {

// The file in a data root whose lock every version of the library takes: earlier versions held it alone, so it is
// what keeps a process of such a version and one of this version apart on one root.
inline constexpr char kDataRootLockFile[] = "data-root.lock";

// What keeps a data root to one process: two advisory locks (flock) held together for as long as the process uses the
// root, through descriptors closed on exec, which the system lets go of when the process ends, however it ends. One is
// on the root folder itself, which no removal of a file can undo; the other on the file kDataRootLockFile in the root
// (made owner-only when missing), the one lock that earlier versions took, so that a process of such a version is
// refused a root that this one holds and the other way round. A folder that cannot be locked (a root that its user may
// write in and pass through but not list cannot be opened for reading; a file system that locks no folders) leaves the
// root held by its lock file alone. Not thread-safe: the data root's mutex guards it (data_root.cc).
class DataRootLock {
 public:
  DataRootLock() = default;
  ~DataRootLock() { release(); }
  DataRootLock(const DataRootLock&) = delete;
  DataRootLock& operator=(const DataRootLock&) = delete;

  // Holds root, walked to as folder. At the root's first use both locks are taken, the folder's first; at each later
  // call, what root no longer leads to is taken again: both, when the walk made the root folder anew after a cleaner
  // took it away; the lock file alone when it was removed (it is made again) or replaced. A take is complete before
  // what was held goes. Fails when another process holds either lock (heldElsewhere is set, and the message names what
  // is locked: the root, or its lock file), when the lock file cannot be opened or made or is no plain file, and with
  // the system's failure otherwise; what was held stays held then. Where the file system takes no locks the root is
  // held unlocked, said in one line of the platform log at each take.
  [[nodiscard]] Result hold(const std::string& root, const HeldFolder& folder, bool& heldElsewhere);

  // Lets go of both locks. Safe in a child forked without exec, where it only closes the child's copies of the
  // descriptors (which leaves the parent's locks held), and neither waits nor allocates.
  void release();

 private:
  // A folder or file held: its descriptor while it is locked (-1 when it could not be), and the object it is, to tell
  // when the root's path leads to another one.
  struct Held {
    int fd = -1;
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;

    bool isOf(const struct stat& info) const { return known && info.st_dev == device && info.st_ino == inode; }
  };

  // The root folder walked to as folder, whose stat is walked, locked now.
  static Expected<Held> lockFolder(const std::string& root, const HeldFolder& folder, const struct stat& walked,
                                   bool& heldElsewhere);
  // The lock file in folder, made when missing, locked now.
  static Expected<Held> lockFile(const std::string& root, const HeldFolder& folder, bool& heldElsewhere);
  static void close(Held& held);

  Held folder_;
  Held file_;
};

}  // namespace doridoraz
