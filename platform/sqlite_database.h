#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/data_root.h"
#include "platform/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace doridoraz {

// A value bound to one statement parameter: null, a 64-bit integer, a double or a UTF-8 text.
// Values are always bound, never spliced into the statement's text.
using SqliteValue = std::variant<std::nullptr_t, int64_t, double, std::string>;
using SqliteValues = std::vector<SqliteValue>;

// A double, or null when absent.
inline SqliteValue sqliteValueOrNull(const std::optional<double>& value) {
  return value ? SqliteValue(*value) : SqliteValue(nullptr);
}

// The current row of a query, handed to the row callback; valid only during that call.
// Columns are found by index or by name; an unknown name reads as null (0, empty text, no double).
class SqliteRow {
 public:
  int columnCount() const;
  // The index of the named column, or -1.
  int columnIndex(std::string_view name) const;

  bool isNullAt(int index) const;
  int64_t int64At(int index) const;
  int32_t int32At(int index) const;
  double doubleAt(int index) const;
  std::string textAt(int index) const;

  int64_t int64(std::string_view name) const;
  int32_t int32(std::string_view name) const;
  // No value for a null column.
  std::optional<double> optionalDouble(std::string_view name) const;
  std::string text(std::string_view name) const;

 private:
  friend class SqliteDatabase;
  explicit SqliteRow(sqlite3_stmt* statement) : statement_(statement) {}
  bool validIndex(int index) const { return index >= 0 && index < columnCount(); }

  sqlite3_stmt* const statement_;
};

// How a database keeps its writes safe until they are in the main file.
enum class SqliteJournal {
  // A rollback journal, synced at every commit: every committed row is in the main file.
  kRollback,
  // A write-ahead log, synced only when it is copied into the main file: a commit costs no sync, survives the
  // process's crash, and after a power loss the database is intact but may lack its last commits. For caches.
  kWriteAheadLog,
};

// How a database file is kept.
struct SqliteFileMode {
  SqliteJournal journal = SqliteJournal::kRollback;
  // Pages freed by deletes go back to the file system at "PRAGMA incremental_vacuum", at a cost that follows the
  // pages freed (a full "vacuum" rewrites the whole file). A file made without this is converted once, by a full
  // vacuum, when it is opened.
  bool incrementalVacuum = false;
  // The most memory the connection keeps pages of the file in, in KiB; 0 leaves SQLite's default (about 2 MiB).
  int pageCacheKiB = 0;
  // For a file that may be made again, such as a cache: when above 0, a file that SQLite finds damaged (corrupt, or
  // not a database), and finds damaged again through a fresh connection, is moved aside, beside it, and a fresh file
  // made in its place (SqliteDatabaseQueue); the newest this many damaged copies are kept (moveDamagedDatabaseAside).
  // 0: a damaged file fails like any other.
  int damagedCopiesKept = 0;
};

// One open connection to an SQLite database file, closed by the destructor. Keeps the prepared statements of the
// last texts it ran (a small cache), reset and cleared after each use.
// Not thread-safe: one thread at a time (SqliteDatabaseQueue serialises its callers).
// Every failure of SQLite comes back as a Result whose code is SQLite's result code and whose text names the call
// and gives SQLite's message.
class SqliteDatabase {
 public:
  // Opens path read-write, creating it when missing, in the mode asked for (a file kept otherwise is switched). The
  // file is made owner-only (0600, also when it existed), so its journal or log is owner-only too. A symbolic link or
  // anything but a plain file at path fails (ELOOP, EINVAL). A file that fails to open keeps its write-ahead log.
  // A file that SQLite could open only read-only (its read-write open failed, no descriptor left, say) fails with
  // SQLITE_READONLY instead of giving a connection that cannot write.
  // The file is reached in its folder as the folder is at the opening, held from then on: the journal, write-ahead log
  // and shared-memory index that SQLite opens beside it later, for as long as the connection lives, are opened in that
  // very folder (through the descriptor held, never along its path again), and in none once it has been taken away.
  static Expected<std::unique_ptr<SqliteDatabase>> open(const std::string& path, SqliteFileMode mode = {});
  // The same for the file name in folder, a folder a walk checked (the working folder: name is a path).
  static Expected<std::unique_ptr<SqliteDatabase>> open(HeldFolder folder, const std::string& name,
                                                        SqliteFileMode mode = {});

  ~SqliteDatabase();
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;

  // Runs one statement with args bound to its parameters in order; rows it yields are skipped.
  Result execute(const std::string& sql, const SqliteValues& args = {});

  using RowCallback = std::function<void(const SqliteRow&)>;
  // Runs one query with args bound in order and calls onRow for each row. A failure while stepping is returned
  // after the rows already delivered.
  Result query(const std::string& sql, const SqliteValues& args, const RowCallback& onRow);

  // Runs body between BEGIN and COMMIT. When body fails, or the commit does, the transaction is rolled back and that
  // failure returned.
  Result transaction(const std::function<Result()>& body);

  // True between BEGIN and the end of the transaction (SQLite ends it by itself after some failures).
  bool inTransaction() const;

  // The size the database's file has once every commit is in it (its pages times the page size).
  Expected<uint64_t> databaseBytes();

  // The row id of the last successful insert, and the rows changed by the last statement.
  int64_t lastInsertRowId() const;
  int64_t changes() const;

  // Whether the database's main file has lost its last name since the connection opened it: removed, or another file
  // renamed over it. One fstat of the descriptor SQLite reads and writes the file through (its link count is 0 then),
  // which looks no name up; where the file layer did not learn that descriptor, fileHasMoved(). A file renamed, or
  // with another name left, is still linked: only fileHasMoved() tells it. A look that cannot be made says no.
  bool fileWasRemoved();
  // Whether the database's main file was taken away since the connection opened it: removed, renamed, or another file
  // put in its place (SQLite's own look, one stat of its name in the folder held). The connection still reads and
  // writes the file it opened, which no one else reaches any more. A look that cannot be made says no.
  bool fileHasMoved();
  // How many statements that may write (all but read-only ones) the connection has run, failed ones included.
  uint64_t writingStatementsRun() const { return writingStatementsRun_; }
  // Copies the whole database as this connection reads it, committed writes only, into the database of destination,
  // whose content it replaces (SQLite's backup, one transaction of destination).
  Result copyInto(SqliteDatabase& destination);

  // Closing the connection leaves the file's write-ahead log in place, also where SQLite cannot read the file and
  // would otherwise remove the log with the commits that it alone holds. For a file about to be moved aside.
  void keepFilesAsTheyAreOnClose();

  // The first failure on this connection by which SQLite found the file damaged (corrupt, or not a database), in
  // preparing, binding or stepping a statement, a commit included; success while there was none. Kept whether or not
  // the caller passed that failure on. A read that fails for a moment (EIO) is reported so as well: a fresh look at
  // the file (lookForDatabaseDamage) tells the two apart.
  const Result& damageFound() const { return damage_; }
  // The first failure on this connection after which it is not used again: SQLite could not read or write a file of
  // the database (an I/O error, a file it could not open, no memory), or cannot write through this connection (its log
  // or shared-memory index opened read-only after the read-write open failed, which lasts as long as the connection);
  // success while there was none. A fresh connection opens the files anew.
  const Result& connectionFailure() const { return connectionFailure_; }

  // The most statements kept prepared; beyond it the cache starts again empty.
  static constexpr size_t kMaxCachedStatements = 16;

 private:
  SqliteDatabase(sqlite3* db, std::shared_ptr<const HeldFolder> folder, int mainFileDescriptor)
      : db_(db), folder_(std::move(folder)), mainFileDescriptor_(mainFileDescriptor) {}
  // The pragmas of mode, on a connection just opened.
  Result applyMode(const SqliteFileMode& mode);
  // Switches the file to incremental vacuum, converting it by a full vacuum when it is not yet.
  Result useIncrementalVacuum();
  Expected<sqlite3_stmt*> prepareCached(const std::string& sql);
  Result bindAll(sqlite3_stmt* statement, const SqliteValues& args);
  // Steps the bound statement to its end, calling onRow (when given) for each row, then resets it.
  Result run(sqlite3_stmt* statement, const RowCallback* onRow);
  // execute and query: the cached statement of sql, with args bound, run by run().
  Result prepareBindAndRun(const std::string& sql, const SqliteValues& args, const RowCallback* onRow);
  // The failure of call with SQLite's code and message; remembers it in damage_ when it is the first to find the
  // file damaged, and in connectionFailure_ when it is the first to leave the connection unfit.
  Result failure(const char* call, int code);

  sqlite3* const db_;
  // The folder SQLite names the connection's files by: held until the connection is closed.
  const std::shared_ptr<const HeldFolder> folder_;
  // SQLite's descriptor of the main file (sqliteMainFileDescriptor), or -1.
  const int mainFileDescriptor_;
  std::map<std::string, sqlite3_stmt*, std::less<>> statements_;
  Result damage_;
  Result connectionFailure_;
  uint64_t writingStatementsRun_ = 0;
};

// Serial access to one database file: runs blocks with its connection one at a time, opening the connection when it
// is closed. A connection that met a failure it keeps (connectionFailure()), or found the file damaged, is closed once
// its block returns, so that a passing failure costs the call that met it and the next call opens the file anew.
// When the mode keeps damaged copies, a file that SQLite finds damaged, on opening or by any statement of a block, is
// looked at again through a fresh connection (lookForDatabaseDamage): a file found damaged again by a look that met no
// I/O error is moved aside with one line in the platform log saying why, and a fresh file takes its place; a file
// found sound stays, with one line saying so, and only the call that met the failure fails. A look that met an I/O
// error (a disk that fails now and then, or a sector that can never be read) confirms nothing by itself: the file
// stays, one line says so for the run of such looks, and the file is looked at again no sooner than 10 s later, then
// 20 s, 40 s and so on up to 10 min, the calls that meet the failure meanwhile failing at their own cost, without a
// look or a line. An I/O error that every look of a run met at the same place (the same offset of the same file), over
// three looks or more, the last at least 60 s after the first, stays: the file counts as damaged and is moved aside.
// A look that meets no I/O error ends the run, with one line.
// Each opening of the file, the look at a damaged file included, walks to its folder under the data root again
// (StorePath) and opens the file in the folder that walk checked (open()): an opening that cannot reach the root fails,
// and the next looks again; a folder the walk refuses (another user's, put back in the place of the store's) gets
// nothing.
// A file taken away while its connection is open is noticed by the first call made after that, before its block runs,
// and after each block that wrote, before its outcome is told: what the connection still reads of it is copied into a
// new file, made beside a temporary name in the folder of a fresh walk and renamed to the file's name, and the queue
// goes on with it (a temporary file that a run killed meanwhile left goes at the next copy or opening of the file,
// never while a live copy holds it locked: leftover_files.h); a block's writes into a file taken away after its call
// was made are so in the new file before the block's outcome is told. A connection about to be closed after a failure
// is looked at too, so that what it holds of a file taken away is copied before it goes. A look taken after a call was
// made, while it waited for its turn (the look after the block of the call before it), tells what a look at its start
// would, so calls that wait for each other share looks. A file removed by another process, or with another file renamed
// over it, has no name left: each look sees it without looking a name up (fileWasRemoved(), one fstat of SQLite's own
// descriptor). A file only renamed, or with another name left, is still linked: a look at its name tells it
// (fileHasMoved(), one stat), taken at most once a second rather than at each call, to keep its cost off the calls, so
// that such a file is noticed at the first look a second or more after the last look at its name; meanwhile the calls
// go on in the renamed file, which keeps what they write, and all of it is copied into the new file then. Where the new
// file cannot be made (the root refused, a full disk), the call fails with that failure, said once in the log for a run
// of such calls, and the connection is kept, with what it holds, for the next call to try again before it runs its
// block. Any thread, guarded by mu_.
class SqliteDatabaseQueue {
 public:
  explicit SqliteDatabaseQueue(StorePath path, SqliteFileMode mode = {}) : path_(std::move(path)), mode_(mode) {}
  explicit SqliteDatabaseQueue(std::string path, SqliteFileMode mode = {})
      : SqliteDatabaseQueue(StorePath(std::move(path)), mode) {}
  SqliteDatabaseQueue(const SqliteDatabaseQueue&) = delete;
  SqliteDatabaseQueue& operator=(const SqliteDatabaseQueue&) = delete;

  // Runs block with the open connection and returns its result; returns the open failure without running it.
  // A call made from inside a block of the same queue fails at once, without running its block (it would wait for
  // itself). When the mode keeps damaged copies and a statement of block finds the file damaged (damageFound()),
  // whether block passes that failure on or not, the file is looked at again once block has returned, as on opening.
  // Where the damage is confirmed the file is moved aside and the next block runs on a fresh file; the call then fails
  // with block's failure, or with the damage found where block succeeded (what it wrote went aside with the file).
  // Where the file is found sound, the call returns block's result.
  Result inDatabase(const std::function<Result(SqliteDatabase&)>& block);
  // As inDatabase; when the file is moved aside, block runs once more, on the fresh file, and that run's result is
  // returned. For a block that makes what it needs in a fresh file (a table) and whose work may be done again there.
  Result inDatabaseReplacingDamaged(const std::function<Result(SqliteDatabase&)>& block);

  // Closes the connection; the next call opens it again.
  void close();

  // The file's path once found; before that, where it is to be found.
  std::string path() const { return path_.name(); }
  // How many damaged files this queue has moved aside for fresh ones: what was made in the file before (a table) is
  // not in the file now. Read inside a block, the count of the file that block runs on.
  uint64_t filesReplaced() const { return filesReplaced_.load(); }
  // The size in bytes of the database's main file; a missing file fails with code ENOENT.
  Expected<uint64_t> fileSize() const;
  // The main file's size and its write-ahead log's (none counts 0) together: never below the size the database has
  // once every commit is copied into the main file. A missing main file fails with code ENOENT.
  Expected<uint64_t> fileSizeWithLog() const;

 private:
  using Block = std::function<Result(SqliteDatabase&)>;

  Result run(const Block& block, bool runAgainOnFreshFile);
  // Opens the connection when it is closed, replacing a damaged file when the mode says so.
  Result openLocked();
  // A new connection to the file, in its folder as a walk finds it now, the temporary files of copies that killed runs
  // left beside it removed first.
  Expected<std::unique_ptr<SqliteDatabase>> openFileLocked() const;
  Result runBlockLocked(const Block& block);
  // Closes the connection, if open (its cached statements and any open transaction go with it), leaving the file's
  // log as it is.
  void closeLocked();
  // After failure found the file damaged: closes the connection and, when the mode keeps damaged copies and no wait
  // after a look that met an I/O error holds it back, looks at the file afresh (lookForDatabaseDamage). A file found
  // damaged by a look that met no I/O error, or whose I/O error stays (lookMetAnIoErrorLocked), is moved aside; one
  // found sound, or whose look met an I/O error or could not be made now (no descriptor left, say), stays, the
  // connection closed, for the next call to open it anew and, when it meets the damage, to look again once it may. Logs
  // as the class says. True when the file was moved aside, so that the next opening makes a fresh file.
  bool replaceDamagedFileLocked(const Result& failure);
  // After a look at the file that met an I/O error (verdict, at places) at now: keeps the run of such looks, and sets
  // the file aside when the error stays. True when the file was moved aside.
  bool lookMetAnIoErrorLocked(const Result& failure, const Result& verdict, std::vector<std::string> places,
                              MonoTime now);
  // Moves the damaged file aside and logs why; true when it was moved. The connection is closed.
  bool setDamagedFileAsideLocked(const Result& failure);
  // Whether the open connection's file was taken away: removed, at each look; renamed, when its name is due a look
  // (kNameLookedUpEvery). Counts the look in looks_.
  bool fileTakenAwayLocked();
  // When the open connection's file was taken away: copies what the connection holds into a new file in its place and
  // goes on with a connection to it. The failure to make it, the connection kept as it was.
  Result followTakenAwayFileLocked();
  // A connection to a new file at the path, in the folder of a fresh walk, holding what the open connection reads.
  Expected<std::unique_ptr<SqliteDatabase>> copyIntoNewFileLocked();

  // The looks at a file that seemed damaged that met an I/O error one after another.
  struct IoErrorLooks {
    // The looks since the first that met an I/O error at one of places (0: none met one).
    int looks = 0;
    MonoTime first;
    // No look before.
    MonoTime nextLook;
    Duration wait{0};
    // Where every look of the run met an I/O error.
    std::vector<std::string> places;
    // The calls that met the failure while no look was due.
    uint64_t callsWithoutALook = 0;
  };

  const StorePath path_;
  const SqliteFileMode mode_;
  std::mutex mu_;
  // Guarded by mu_.
  std::unique_ptr<SqliteDatabase> database_;
  IoErrorLooks ioErrorLooks_;
  // Whether the last attempt to put a new file in the place of one taken away failed (and was logged).
  bool newFileFailed_ = false;
  // No look at the file's name before (fileTakenAwayLocked).
  MonoTime nextNameLookup_;
  // The looks at the file taken so far, a connection opened counting as one (fileTakenAwayLocked, openLocked).
  // Written under mu_; read by calls before they take it.
  std::atomic<uint64_t> looks_{0};
  // Written under mu_.
  std::atomic<uint64_t> filesReplaced_{0};
};

}  // namespace doridoraz
