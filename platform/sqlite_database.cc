#include "platform/sqlite_database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <utility>

#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/platform_log.h"
#include "platform/sqlite_database_damaged.h"

namespace doridoraz {

namespace {

// How long a statement waits for a lock that another connection holds before it fails.
constexpr int kBusyTimeoutMs = 5000;

// The queue whose block the calling thread is running, to refuse a nested call instead of deadlocking.
thread_local const SqliteDatabaseQueue* runningQueue = nullptr;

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

// The name of SQLite's file layer that reaches a connection's files through the folder it holds.
constexpr char kHeldFolderVfs[] = "doridoraz-held-folder";

// The file layer's full name of a file: the name as given. The names given are a held folder's
// ("/proc/self/fd/<n>/<file>"), which SQLite's own layer would resolve, link by link, to the path the folder had; it
// would then open the file, and the journal, log and shared index it makes beside it later, by that path, where
// another user may have put a folder of theirs meanwhile. Through the descriptor's name the system reaches the folder
// held itself, and no file at all once that folder has been taken away.
int fullPathnameAsGiven(sqlite3_vfs*, const char* name, int size, char* out) {
  const size_t length = std::strlen(name);
  if (name[0] != '/' || size < 0 || length >= static_cast<size_t>(size)) {
    return SQLITE_CANTOPEN;
  }
  std::memcpy(out, name, length + 1);
  return SQLITE_OK;
}

// The file layer of kHeldFolderVfs, registered at its first use: SQLite's own Unix layer in all but the full name of a
// file. Null when SQLite has no Unix layer.
const char* heldFolderVfs() {
  static const bool registered = [] {
    sqlite3_vfs* unixLayer = sqlite3_vfs_find("unix");
    if (unixLayer == nullptr) {
      return false;
    }
    // Never destroyed: SQLite keeps it for the process's life.
    auto* layer = new sqlite3_vfs(*unixLayer);
    layer->pNext = nullptr;
    layer->zName = kHeldFolderVfs;
    layer->xFullPathname = fullPathnameAsGiven;
    return sqlite3_vfs_register(layer, /*makeDflt=*/0) == SQLITE_OK;
  }();
  return registered ? kHeldFolderVfs : nullptr;
}

// The folders that connections hold, one per folder for the process while a connection of it is open: SQLite shares
// what it keeps of a file between the connections of the process (its shared-memory index) and keeps the name the
// first of them gave, so every connection of a folder names its files by the same descriptor. A folder held open stays
// the same folder (the system gives its identity to no other while it is open). Any thread, guarded by mu.
class SharedHeldFolders {
 public:
  static SharedHeldFolders& instance() {
    // Never destroyed: connections may still close while the process exits.
    static SharedHeldFolders* const folders = new SharedHeldFolders;
    return *folders;
  }

  // The held folder shared for the folder that folder holds: the one already shared, or folder itself.
  Expected<std::shared_ptr<const HeldFolder>> share(HeldFolder folder) {
    struct stat info {};
    if (::fstat(folder.fd(), &info) != 0) {
      return Result::fromErrno("fstat", errno);
    }
    const Key key{info.st_dev, info.st_ino};
    std::lock_guard<std::mutex> lock(mu);
    for (auto it = shared.begin(); it != shared.end();) {
      it = it->second.expired() ? shared.erase(it) : std::next(it);
    }
    if (auto found = shared.find(key); found != shared.end()) {
      return found->second.lock();
    }
    auto held = std::make_shared<const HeldFolder>(std::move(folder));
    shared.emplace(key, held);
    return held;
  }

 private:
  using Key = std::pair<dev_t, ino_t>;

  std::mutex mu;
  // Guarded by mu.
  std::map<Key, std::weak_ptr<const HeldFolder>> shared;
};

std::string folderOfPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOfPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The name under which kHeldFolderVfs reaches a file in a held folder, with the hold that keeps the name valid.
struct HeldFileName {
  std::shared_ptr<const HeldFolder> folder;
  std::string name;
};

// The name of file in folder, the folder shared with every connection of its files (SharedHeldFolders). A folder
// that holds nothing takes file as a path: its folder as it is now, held from here on.
Expected<HeldFileName> heldFileName(HeldFolder folder, std::string file) {
  if (!folder.held()) {
    Expected<HeldFolder> opened = openFolder(folderOfPath(file));
    if (!opened.ok()) {
      return opened.result();
    }
    folder = std::move(opened).value();
    file = nameOfPath(file);
  }
  Expected<std::shared_ptr<const HeldFolder>> held = SharedHeldFolders::instance().share(std::move(folder));
  if (!held.ok()) {
    return held.result();
  }
  std::string name = "/proc/self/fd/" + std::to_string((*held)->fd()) + "/" + file;
  return HeldFileName{std::move(held).value(), std::move(name)};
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
  const char* layer = heldFolderVfs();
  if (layer == nullptr) {
    return Result::failure(SQLITE_ERROR, "sqlite3_open_v2: SQLite has no Unix file layer");
  }
  Expected<HeldFileName> held = heldFileName(std::move(folder), name);
  if (!held.ok()) {
    return held.result();
  }
  if (Result made = makeOwnerOnlyFile(*held->folder, nameOfPath(held->name), shown); !made.ok()) {
    return made;
  }
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(held->name.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, layer);
  if (rc != SQLITE_OK) {
    Result failed = Result::failure(
        rc, std::string("sqlite3_open_v2: ") + (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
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
  std::unique_ptr<SqliteDatabase> database(new SqliteDatabase(db, std::move(held->folder)));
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
  if (damage_.ok() && isDamagedDatabaseFailure(failed)) {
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

// ---- SqliteDatabaseQueue

Result SqliteDatabaseQueue::inDatabase(const Block& block) { return run(block, /*runAgainOnFreshFile=*/false); }

Result SqliteDatabaseQueue::inDatabaseReplacingDamaged(const Block& block) {
  return run(block, /*runAgainOnFreshFile=*/true);
}

Result SqliteDatabaseQueue::run(const Block& block, bool runAgainOnFreshFile) {
  if (runningQueue == this) {
    return Result::failure(SQLITE_MISUSE, "inDatabase: called from inside a block of the same database queue");
  }
  std::lock_guard<std::mutex> lock(mu_);
  for (bool firstRun = true;; firstRun = false) {
    if (Result opened = openLocked(); !opened.ok()) {
      return opened;
    }
    Result result = runBlockLocked(block);
    // Blocks may go on past a failed statement (each insert of a burst is its own outcome), so the connection, not
    // the block's result, tells whether the file was found damaged or the connection is unfit.
    const Result damage = database_->damageFound().ok() ? result : database_->damageFound();
    if (!isDamagedDatabaseFailure(damage)) {
      if (!database_->connectionFailure().ok()) {
        closeLocked();
      }
      return result;
    }
    if (!replaceDamagedFileLocked(damage)) {
      return result;
    }
    if (!runAgainOnFreshFile || !firstRun) {
      return result.ok() ? damage : result;
    }
  }
}

Result SqliteDatabaseQueue::openLocked() {
  if (database_) {
    return Result::success();
  }
  Expected<std::unique_ptr<SqliteDatabase>> opened = openFileLocked();
  if (!opened.ok() && isDamagedDatabaseFailure(opened.result())) {
    // A read that failed for a moment while opening looks like damage too: a file found sound fails this call only,
    // the fresh connection then open for the next.
    if (!replaceDamagedFileLocked(opened.result())) {
      return opened.result();
    }
    opened = openFileLocked();
  }
  if (!opened.ok()) {
    return opened.result();
  }
  database_ = std::move(opened).value();
  return Result::success();
}

Expected<std::unique_ptr<SqliteDatabase>> SqliteDatabaseQueue::openFileLocked() const {
  Expected<HeldFolder> folder = path_.folder();
  if (!folder.ok()) {
    return folder.result();
  }
  return SqliteDatabase::open(std::move(folder).value(), path_.fileName(), mode_);
}

Result SqliteDatabaseQueue::runBlockLocked(const Block& block) {
  const SqliteDatabaseQueue* outer = runningQueue;
  runningQueue = this;
  Result result = block(*database_);
  runningQueue = outer;
  return result;
}

void SqliteDatabaseQueue::closeLocked() {
  if (database_) {
    // SQLite removes the log of the last connection closed once it has copied it into the file; where it could not
    // read the file, it might remove the log with the commits that it alone holds.
    database_->keepFilesAsTheyAreOnClose();
    database_.reset();
  }
}

bool SqliteDatabaseQueue::replaceDamagedFileLocked(const Result& failure) {
  // SQLite keeps what the connection read before the failure, so only a fresh connection reads the file as it is.
  closeLocked();
  if (mode_.damagedCopiesKept <= 0) {
    return false;
  }
  // Found already: only an open that found the path meets a damaged file.
  const std::string path = path_.name();
  Expected<HeldFolder> folder = path_.folder();
  Expected<HeldFileName> held =
      folder.ok() ? heldFileName(std::move(folder).value(), path_.fileName()) : Expected<HeldFileName>(folder.result());
  const Result verdict = held.ok() ? lookForDatabaseDamage(held->name, heldFolderVfs()) : held.result();
  if (verdict.ok()) {
    platformLog("SQLite database %s seemed damaged (%s), but a fresh connection finds it sound: it stays", path.c_str(),
                failure.message().c_str());
    return false;
  }
  if (!isDamagedDatabaseFailure(verdict)) {
    // A disk that fails now and then makes a sound file look damaged: a look that met a failed read proves nothing.
    if ((verdict.code() & 0xff) == SQLITE_IOERR) {
      platformLog(
          "SQLite database %s seemed damaged (%s), but the look that would confirm it met an I/O error: it "
          "stays (%s)",
          path.c_str(), failure.message().c_str(), verdict.message().c_str());
    }
    return false;
  }
  return setDamagedFileAsideLocked(failure);
}

bool SqliteDatabaseQueue::setDamagedFileAsideLocked(const Result& failure) {
  const std::string path = path_.name();
  Expected<HeldFolder> folder = path_.folder();
  Expected<std::string> copy =
      folder.ok() ? moveDamagedDatabaseAside(*folder, path_.fileName(), mode_.damagedCopiesKept, processClock().nowMs())
                  : Expected<std::string>(folder.result());
  if (!copy.ok()) {
    platformLog("SQLite database %s is damaged (%s) and cannot be moved aside: %s", path.c_str(),
                failure.message().c_str(), copy.result().message().c_str());
    return false;
  }
  filesReplaced_.fetch_add(1);
  platformLog("SQLite database %s is damaged (%s): kept as %s, a new file takes its place", path.c_str(),
              failure.message().c_str(), copy->c_str());
  return true;
}

void SqliteDatabaseQueue::close() {
  std::lock_guard<std::mutex> lock(mu_);
  database_.reset();
}

Expected<uint64_t> SqliteDatabaseQueue::fileSize() const {
  Expected<HeldFolder> folder = path_.folder();
  if (!folder.ok()) {
    return folder.result();
  }
  struct stat info {};
  if (::fstatat(folder->fd(), path_.fileName().c_str(), &info, 0) != 0) {
    return Result::fromErrno("stat", errno);
  }
  return static_cast<uint64_t>(info.st_size);
}

Expected<uint64_t> SqliteDatabaseQueue::fileSizeWithLog() const {
  Expected<HeldFolder> folder = path_.folder();
  if (!folder.ok()) {
    return folder.result();
  }
  struct stat main {};
  if (::fstatat(folder->fd(), path_.fileName().c_str(), &main, 0) != 0) {
    return Result::fromErrno("stat", errno);
  }
  struct stat log {};
  const bool hasLog = ::fstatat(folder->fd(), (path_.fileName() + "-wal").c_str(), &log, 0) == 0;
  return static_cast<uint64_t>(main.st_size) + (hasLog ? static_cast<uint64_t>(log.st_size) : 0);
}

}  // namespace doridoraz
