#pragma once

#include <memory>
#include <string>

#include "platform/atomic_file.h"
#include "platform/result.h"

struct sqlite3;

namespace doridoraz {

// How the library's SQLite connections reach their files: in a folder that a walk checked, held open (HeldFolder),
// never along its path again. Any thread.
//
// SQLite names a connection's files after the name it was opened with: the journal, write-ahead log and shared-memory
// index are that name with "-journal", "-wal" or "-shm" after it, and the folder it syncs is the name's folder. The
// library's connections are opened with a name that stands for the held folder itself, "/doridoraz-held-folder/<the
// folder's descriptor>/<file>", through a file layer that is SQLite's own Unix layer but for the full name of a file,
// which it keeps as given. SQLite's Unix layers make their system calls through a table that can be replaced
// (xSetSystemCall): the calls of that table that take a name ("open", "access", "stat", "lstat", "unlink", "readlink",
// "mkdir", "rmdir") are replaced once, for the whole process, when the layer is registered, by calls that reach such a
// name in the folder held, with the call of the same kind that takes a folder's descriptor (openat, faccessat,
// fstatat, unlinkat, ...; the name of the folder alone is the folder itself, which is how SQLite opens it to sync it),
// and hand any other name, unchanged, to the call they replaced: a host that uses SQLite itself in the same process
// sees no change. So no name of a store's file goes through /proc or along a path again: the files are reached where
// /proc is not mounted and once the main thread has ended, and in no folder at all once the one held has been taken
// away.
//
// The layer also keeps, for each main database file it opens, the descriptor SQLite's Unix layer opened it with (or
// took over from a connection of the process closed earlier): the one SQLite looks at ("fstat", also replaced, passes
// every call on unchanged) to learn the file's identity while it opens it, checked to be the file at the name then.

// The name of that file layer, registered (and the system calls replaced) at the first call; null when SQLite has no
// Unix layer, or its calls cannot be replaced. The first opening of a database calls it before SQLite opens anything.
// Whoever replaces SQLite's system calls after the library (a test's faults) calls it first, so that its calls wrap
// the library's, and puts back, when it goes, the calls it found.
const char* sqliteFileLayer();

// The descriptor through which SQLite reads and writes db's main file, when db was opened through the file layer and
// the layer learned it; -1 otherwise. It is SQLite's own, valid as long as db is open, and only to be looked at (an
// fstat): closing it, or any other descriptor of the file, would drop every lock that the process holds on the file,
// those of its other connections included. Any thread that may use db.
int sqliteMainFileDescriptor(sqlite3* db);

// The name by which the file layer reaches a file in a held folder, with the hold that keeps the name valid.
struct HeldFileName {
  // Shared with every connection of a file of that folder: SQLite shares what it keeps of a file between the
  // connections of the process (its shared-memory index) and keeps the name the first of them gave, so every
  // connection of a folder names its files by the same descriptor. A folder held open stays the same folder (the
  // system gives its identity to no other while it is open).
  std::shared_ptr<const HeldFolder> folder;
  // The file's name in the folder.
  std::string file;
  // The name to open it by through the file layer.
  std::string name;
};

// The name of file in folder. A folder that holds nothing (the working folder) takes file as a path: its folder as it
// is now, held from here on.
Expected<HeldFileName> heldFileName(HeldFolder folder, std::string file);

}  // namespace doridoraz
