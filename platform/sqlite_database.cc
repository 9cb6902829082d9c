#include "platform/sqlite_database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <map>
#include <utility>

#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/platform_log.h"
#include "platform/sqlite_database_damaged.h"
#include "platform/sqlite_file_layer.h"

namespace doridoraz {

namespace {

// How long a statement waits for a lock that another connection holds before it fails.
constexpr int kBusyTimeoutMs = 5000;

// How many times a file that another process makes or removes meanwhile is looked at again before opening gives up.
constexpr int kOwnerOnlyFileAttempts = 3;

// Creates name in folder owner-only when it is missing and takes group and other access away when it exists, before
// SQLite opens it: SQLite gives its journal the main file's permissions. A file that exists is not opened here:
// closing a descriptor of a file would drop the locks that another connection of this process holds on it. A symbolic
// link (dangling or not) or anything but a plain file is refused, so that no mode is set through a link. Messages name
// the file shown.
Result makeOwnerOnlyFile(const HeldFolder& folder, const std::string& name, const std::string& shown) {
  Result failure;
  for (int attempt = 0; attempt < kOwnerOnlyFileAttempts; ++attempt) {
    struct stat info {};
    if (::fstatat(folder.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(info.st_mode)) {
        return Result::failure(ELOOP, "open: " + shown + " is a symbolic link");
      }
      if (!S_ISREG(info.st_mode)) {
        return Result::failure(EINVAL, "open: " + shown + " is not a plain file");
      }
      return ::fchmodat(folder.fd(), name.c_str(), kPrivateFileMode, 0) == 0 ? Result::success()
                                                                             : Result::fromErrno("chmod", errno);
    }
    if (errno != ENOENT) {
      return Result::fromErrno("lstat", errno);
    }
    const int fd =
        ::openat(folder.fd(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode);
    if (fd >= 0) {
      ::close(fd);
      return Result::success();
    }
    // Made meanwhile by someone else (EEXIST): looked at again above; an interrupted call is tried again.
    if (errno != EEXIST && errno != EINTR) {
      return Result::fromErrno("open", errno);
    }
    failure = Result::fromErrno("open", errno);
  }
  return failure;
}

// True for the failures that SQLite keeps for the connection's life but a fresh connection need not meet: a failed
// read or write (also one that failed for a moment: the connection's state after it is not to be trusted), a file it
// could not open, no memory, and a log or shared-memory index that it opened read-only after its read-write open
// failed (no descriptor left), which makes every later write fail.
bool isConnectionFailure(int code) {
  // Extended codes carry the primary code in their low byte.
  const int primary = code & 0xff;
  return primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN || primary == SQLITE_NOMEM || primary == SQLITE_READONLY;
}

}  // namespace

// ---- SqliteRow

int SqliteRow::columnCount() const { return sqlite3_column_count(statement_); }

int SqliteRow::columnIndex(std::string_view name) const {
  const int count = columnCount();
  for (int i = 0; i < count; ++i) {
    const char* columnName = sqlite3_column_name(statement_, i);
    if (columnName != nullptr && name == columnName) {
      return i;
    }
  }
  return -1;
}

bool SqliteRow::isNullAt(int index) const {
  return !validIndex(index) || sqlite3_column_type(statement_, index) == SQLITE_NULL;
}

int64_t SqliteRow::int64At(int index) const { return validIndex(index) ? sqlite3_column_int64(statement_, index) : 0; }

int32_t SqliteRow::int32At(int index) const { return validIndex(index) ? sqlite3_column_int(statement_, index) : 0; }

double SqliteRow::doubleAt(int index) const { return validIndex(index) ? sqlite3_column_double(statement_, index) : 0; }

std::string SqliteRow::textAt(int index) const {
  if (!validIndex(index)) {
    return {};
  }
  const unsigned char* text = sqlite3_column_text(statement_, index);
  if (text == nullptr) {
    return {};
  }
  return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(statement_, index)));
}

int64_t SqliteRow::int64(std::string_view name) const { return int64At(columnIndex(name)); }

int32_t SqliteRow::int32(std::string_view name) const { return int32At(columnIndex(name)); }

std::optional<double> SqliteRow::optionalDouble(std::string_view name) const {
  const int index = columnIndex(name);
  if (isNullAt(index)) {
    return std::nullopt;
  }
  return doubleAt(index);
}

std::string SqliteRow::text(std::string_view name) const { return textAt(columnIndex(name)); }

// ---- SqliteDatabase

Expected<std::unique_ptr<SqliteDatabase>> SqliteDatabase::open(const std::string& path, SqliteFileMode mode) {
  return open(HeldFolder(), path, mode);
}

Expected<std::unique_ptr<SqliteDatabase>> SqliteDatabase::open(HeldFolder folder, const std::string& name,
                                                               SqliteFileMode mode) {
  const std::string shown = folder.pathOf(name);
  const char* layer = sqliteFileLayer();
  if (layer == nullptr) {
    return Result::failure(SQLITE_ERROR, "sqlite3_open_v2: SQLite has no Unix file layer");
  }
  Expected<HeldFileName> held = heldFileName(std::move(folder), name);
  if (!held.ok()) {
    return held.result();
  }
  if (Result made = makeOwnerOnlyFile(*held->folder, held->file, shown); !made.ok()) {
    return made;
  }
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(held->name.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, layer);
  if (rc != SQLITE_OK) {
    // An I/O error keeps its kind: an opening that cannot read the file's header (EIO) fails with the code that SQLite
    // turns into SQLITE_CORRUPT for a statement, and is damage as much as that.
    const int extended = db != nullptr ? sqlite3_extended_errcode(db) : rc;
    Result failed =
        Result::failure((rc & 0xff) == SQLITE_IOERR && (extended & 0xff) == rc ? extended : rc,
                        std::string("sqlite3_open_v2: ") + (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
    sqlite3_close(db);
    return failed;
  }
  // SQLite opens the file read-only where opening it read-write fails (no descriptor left): a connection that can never
  // write is refused, so that the next opening tries again.
  if (sqlite3_db_readonly(db, "main") == 1) {
    sqlite3_close(db);
    return Result::failure(SQLITE_READONLY, "sqlite3_open_v2: " + shown + " opened read-only");
  }
  // Another connection to the file (of this process or another) may hold a lock for a moment: wait for it rather
  // than fail at once.
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  std::unique_ptr<SqliteDatabase> database(
      new SqliteDatabase(db, std::move(held->folder), sqliteMainFileDescriptor(db)));
  if (Result set = database->applyMode(mode); !set.ok()) {
    database->keepFilesAsTheyAreOnClose();
    return set;
  }
  return database;
}

Result SqliteDatabase::applyMode(const SqliteFileMode& mode) {
  if (mode.pageCacheKiB > 0) {
    if (Result set = execute("PRAGMA cache_size=-" + std::to_string(mode.pageCacheKiB)); !set.ok()) {
      return set;
    }
  }
  if (mode.incrementalVacuum) {
    if (Result set = useIncrementalVacuum(); !set.ok()) {
      return set;
    }
  }
  if (mode.journal == SqliteJournal::kRollback) {
    // A file left in write-ahead-log mode is switched back: committed rows stay in the main file.
    return execute("PRAGMA journal_mode=DELETE");
  }
  std::string journal;
  if (Result set = query("PRAGMA journal_mode=WAL", {}, [&](const SqliteRow& row) { journal = row.textAt(0); });
      !set.ok()) {
    return set;
  }
  if (journal != "wal") {
    return Result::failure(SQLITE_ERROR, "PRAGMA journal_mode: the database stays in mode " + journal);
  }
  // In this mode NORMAL syncs the log only when it is copied into the main file. The size limit keeps the log file
  // from staying as large as its largest burst once it has been copied.
  for (const char* pragma : {"PRAGMA synchronous=NORMAL", "PRAGMA journal_size_limit=4194304"}) {
    if (Result set = execute(pragma); !set.ok()) {
      return set;
    }
  }
  return Result::success();
}

void SqliteDatabase::keepFilesAsTheyAreOnClose() {
  int persist = 1;
  (void)sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
}

Result SqliteDatabase::useIncrementalVacuum() {
  constexpr int64_t kIncremental = 2;
  int64_t autoVacuum = -1;
  if (Result read = query("PRAGMA auto_vacuum", {}, [&](const SqliteRow& row) { autoVacuum = row.int64At(0); });
      !read.ok()) {
    return read;
  }
  if (autoVacuum == kIncremental) {
    return Result::success();
  }
  // The setting takes hold in a file that has pages only through a full vacuum.
  if (Result set = execute("PRAGMA auto_vacuum=INCREMENTAL"); !set.ok()) {
    return set;
  }
  return execute("VACUUM");
}

SqliteDatabase::~SqliteDatabase() {
  for (auto& [sql, statement] : statements_) {
    sqlite3_finalize(statement);
  }
  sqlite3_close(db_);
}

Result SqliteDatabase::failure(const char* call, int code) {
  Result failed = Result::failure(code, std::string(call) + ": " + sqlite3_errmsg(db_));
  if (damage_.ok() && mayBeDatabaseDamage(failed)) {
    damage_ = failed;
  }
  if (connectionFailure_.ok() && isConnectionFailure(code)) {
    connectionFailure_ = failed;
  }
  return failed;
}

Expected<sqlite3_stmt*> SqliteDatabase::prepareCached(const std::string& sql) {
  if (auto found = statements_.find(sql); found != statements_.end()) {
    return found->second;
  }
  if (sql.size() > static_cast<size_t>(INT_MAX)) {
    return Result::failure(SQLITE_TOOBIG, "sqlite3_prepare_v2: statement too long");
  }
  sqlite3_stmt* statement = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(statement);
    return failure("sqlite3_prepare_v2", rc);
  }
  if (statement == nullptr) {
    return Result::failure(SQLITE_MISUSE, "sqlite3_prepare_v2: no statement in the text");
  }
  if (statements_.size() >= kMaxCachedStatements) {
    for (auto& [text, cached] : statements_) {
      sqlite3_finalize(cached);
    }
    statements_.clear();
  }
  statements_.emplace(sql, statement);
  return statement;
}

Result SqliteDatabase::bindAll(sqlite3_stmt* statement, const SqliteValues& args) {
  if (static_cast<int64_t>(args.size()) != sqlite3_bind_parameter_count(statement)) {
    return Result::failure(SQLITE_RANGE, "sqlite3_bind: " + std::to_string(args.size()) + " values for " +
                                             std::to_string(sqlite3_bind_parameter_count(statement)) + " parameters");
  }
  for (size_t i = 0; i < args.size(); ++i) {
    const int index = static_cast<int>(i) + 1;
    const SqliteValue& value = args[i];
    int rc = SQLITE_OK;
    if (const auto* integer = std::get_if<int64_t>(&value)) {
      rc = sqlite3_bind_int64(statement, index, *integer);
    } else if (const auto* real = std::get_if<double>(&value)) {
      rc = sqlite3_bind_double(statement, index, *real);
    } else if (const auto* text = std::get_if<std::string>(&value)) {
      rc = sqlite3_bind_text64(statement, index, text->data(), text->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else {
      rc = sqlite3_bind_null(statement, index);
    }
    if (rc != SQLITE_OK) {
      return failure("sqlite3_bind", rc);
    }
  }
  return Result::success();
}

Result SqliteDatabase::run(sqlite3_stmt* statement, const RowCallback* onRow) {
  if (sqlite3_stmt_readonly(statement) == 0) {
    ++writingStatementsRun_;
  }
  Result result;
  for (;;) {
    const int rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW) {
      if (onRow != nullptr) {
        (*onRow)(SqliteRow(statement));
      }
      continue;
    }
    if (rc != SQLITE_DONE) {
      result = failure("sqlite3_step", rc);
    }
    break;
  }
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  return result;
}

Result SqliteDatabase::prepareBindAndRun(const std::string& sql, const SqliteValues& args, const RowCallback* onRow) {
  Expected<sqlite3_stmt*> statement = prepareCached(sql);
  if (!statement.ok()) {
    return statement.result();
  }
  if (Result bound = bindAll(*statement, args); !bound.ok()) {
    sqlite3_clear_bindings(*statement);
    return bound;
  }
  return run(*statement, onRow);
}

Result SqliteDatabase::execute(const std::string& sql, const SqliteValues& args) {
  return prepareBindAndRun(sql, args, nullptr);
}

Result SqliteDatabase::query(const std::string& sql, const SqliteValues& args, const RowCallback& onRow) {
  return prepareBindAndRun(sql, args, &onRow);
}

Result SqliteDatabase::transaction(const std::function<Result()>& body) {
  if (Result begun = execute("BEGIN"); !begun.ok()) {
    return begun;
  }
  Result result = body();
  if (result.ok()) {
    result = execute("COMMIT");
  }
  if (!result.ok() && inTransaction()) {
    (void)execute("ROLLBACK");
  }
  return result;
}

bool SqliteDatabase::inTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

Expected<uint64_t> SqliteDatabase::databaseBytes() {
  int64_t pages = -1;
  int64_t pageSize = -1;
  if (Result counted = query("PRAGMA page_count", {}, [&](const SqliteRow& row) { pages = row.int64At(0); });
      !counted.ok()) {
    return counted;
  }
  if (Result sized = query("PRAGMA page_size", {}, [&](const SqliteRow& row) { pageSize = row.int64At(0); });
      !sized.ok()) {
    return sized;
  }
  if (pages < 0 || pageSize < 0) {
    return Result::failure(SQLITE_ERROR, "PRAGMA page_count: no answer");
  }
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

int64_t SqliteDatabase::lastInsertRowId() const { return sqlite3_last_insert_rowid(db_); }

int64_t SqliteDatabase::changes() const { return sqlite3_changes64(db_); }

bool SqliteDatabase::fileWasRemoved() {
  if (mainFileDescriptor_ < 0) {
    return fileHasMoved();
  }
  // SQLite's own descriptor, only looked at: opening another descriptor of the file and closing it would drop every
  // lock that the process holds on the file (those of its other connections too), and the look takes no name.
  struct stat info {};
  return ::fstat(mainFileDescriptor_, &info) == 0 && info.st_nlink == 0;
}

bool SqliteDatabase::fileHasMoved() {
  int moved = 0;
  return sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved != 0;
}

Result SqliteDatabase::copyInto(SqliteDatabase& destination) {
  sqlite3_backup* backup = sqlite3_backup_init(destination.db_, "main", db_, "main");
  if (backup == nullptr) {
    return Result::failure(sqlite3_errcode(destination.db_),
                           std::string("sqlite3_backup_init: ") + sqlite3_errmsg(destination.db_));
  }
  const int stepped = sqlite3_backup_step(backup, -1);
  // Reports a failure of any step, but not a lock that another connection held (which the step returns alone).
  const int finished = sqlite3_backup_finish(backup);
  if (finished != SQLITE_OK) {
    return Result::failure(finished, std::string("sqlite3_backup_step: ") + sqlite3_errmsg(destination.db_));
  }
  if (stepped != SQLITE_DONE) {
    return Result::failure(stepped, std::string("sqlite3_backup_step: ") + sqlite3_errstr(stepped));
  }
  return Result::success();
}

}  // namespace doridoraz
