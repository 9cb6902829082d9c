#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/result.h"

namespace doridoraz {

// Damaged database files, kept for a look later instead of being lost or used again. Any thread, one caller per
// database file at a time (the database's queue).

// True when failure is SQLite's finding that the file is damaged: corrupt, or not a database. The system failures
// that opening gives before SQLite reads the file (lstat, chmod, an exclusive create) never carry these codes.
bool isDamagedDatabaseFailure(const Result& failure);
// True when failure is damage as above, or an opening whose read of the file failed as a failing disk's does (EIO),
// which SQLite reports as SQLITE_IOERR_CORRUPTFS where a statement would report SQLITE_CORRUPT: a header that can never
// be read fails every opening so, before any statement could find the file damaged. A fresh look at the file
// (lookForDatabaseDamage) tells such a failure from one that passed.
bool mayBeDatabaseDamage(const Result& failure);

// Looks at the database file that SQLite's file layer fileLayer (the one the file's connections use; null for the
// default) opens as name afresh, to confirm damage that a connection met: on a connection of its own that makes no
// file and writes nothing, checks the file's structure (PRAGMA quick_check, whose cost follows the file's size).
// Success when the file is sound. SQLITE_CORRUPT, with the first problem found, when the look found damage without
// meeting an I/O error. A look that met one (a read that failed, which SQLite reports as a page it could not get or as
// a malformed file) confirms nothing: it fails with SQLITE_IOERR and how many I/O errors it met. Any other failure (the
// file cannot be opened now, no memory) as it came. The look counts I/O errors over the first fileLayer it is given;
// a look over another one fails with SQLITE_ERROR. Where ioErrorPlaces is given, it receives where the look met its
// I/O errors, the first few, each once, such as "read of the database file at 40960": a failure that stays (a sector
// that can never be read) meets every look at the same place, one that comes and goes meets them elsewhere.
Result lookForDatabaseDamage(const std::string& name, const char* fileLayer,
                             std::vector<std::string>* ioErrorPlaces = nullptr);

// Moves the database file at path aside, beside it, as "<name>.corrupt-<UTC time of nowMs>" (for example
// "cache.sqlite.corrupt-20231114T221320.000Z"), with its rollback journal or write-ahead log under the same name
// followed by "-journal" or "-wal", and removes its shared-memory index, so that a fresh file made at path takes
// nothing of the old one. Then keeps only the newest copiesKept copies of this file (at least the one just made).
// Returns the copy's path. The companions are moved before the file: a failure to move either leaves the file itself
// in place and is returned.
Expected<std::string> moveDamagedDatabaseAside(const std::string& path, int copiesKept, int64_t nowMs);
// The same for the file path names in folder (the working folder: a path), all of it done in that folder.
Expected<std::string> moveDamagedDatabaseAside(const HeldFolder& folder, const std::string& path, int copiesKept,
                                               int64_t nowMs);

}  // namespace doridoraz
