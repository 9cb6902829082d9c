#include "platform/sqlite_database.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/leftover_files.h"
#include "platform/sqlite_database_damaged.h"
#include "platform/sqlite_file_layer.h"
#include "testing/child_program.h"
#include "testing/folder_shared_with_child.h"
#include "testing/mock_time.h"
#include "testing/scoped_temp_dir.h"
#include "testing/sqlite_file_faults.h"
#include "testing/test_deadline.h"
#include "testing/unprivileged_child.h"

namespace doridoraz {
namespace {

class SqliteDatabaseTest : public ::testing::Test {
 protected:
  std::unique_ptr<SqliteDatabase> openDatabase(SqliteFileMode mode = {}) {
    auto opened = SqliteDatabase::open(path_, mode);
    EXPECT_TRUE(opened.ok()) << opened.result().message();
    return opened.ok() ? std::move(opened).value() : nullptr;
  }

  ScopedTempDir dir_;
  const std::string path_ = dir_.file("test.sqlite");
};

TEST_F(SqliteDatabaseTest, BoundValuesRoundTripByNameAndIndex) {
  auto db = openDatabase();
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->execute("CREATE TABLE t (id integer PRIMARY KEY AUTOINCREMENT, i integer, d float, s text)").ok());
  const std::string textWithNul("a\0b 中文", 10);
  ASSERT_TRUE(db->execute("INSERT INTO t (i, d, s) VALUES (?, ?, ?)",
                          {int64_t{9'007'199'254'740'993}, 1700000000.125, textWithNul})
                  .ok());
  EXPECT_EQ(1, db->lastInsertRowId());
  ASSERT_TRUE(
      db->execute("INSERT INTO t (i, d, s) VALUES (?, ?, ?)", {nullptr, sqliteValueOrNull(std::nullopt), nullptr})
          .ok());

  std::vector<std::string> seen;
  ASSERT_TRUE(db->query("SELECT * FROM t ORDER BY id", {}, [&](const SqliteRow& row) {
                  EXPECT_EQ(4, row.columnCount());
                  EXPECT_EQ(-1, row.columnIndex("missing"));
                  if (row.int64("id") == 1) {
                    EXPECT_EQ(int64_t{9'007'199'254'740'993}, row.int64("i"));
                    EXPECT_EQ(int64_t{9'007'199'254'740'993}, row.int64At(1));
                    EXPECT_EQ(1700000000.125, row.optionalDouble("d").value_or(0));
                    EXPECT_EQ(textWithNul, row.text("s"));
                  } else {
                    EXPECT_TRUE(row.isNullAt(1));
                    EXPECT_EQ(std::nullopt, row.optionalDouble("d"));
                    EXPECT_EQ("", row.text("s"));
                  }
                  EXPECT_EQ(std::nullopt, row.optionalDouble("missing"));
                  seen.push_back(std::to_string(row.int64("id")));
                }).ok());
  EXPECT_EQ((std::vector<std::string>{"1", "2"}), seen);
}

TEST_F(SqliteDatabaseTest, TextThatLooksLikeSqlIsStoredAsText) {
  auto db = openDatabase();
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->execute("CREATE TABLE t (s text)").ok());
  const std::string hostile = "x'); DROP TABLE t; --";
  ASSERT_TRUE(db->execute("INSERT INTO t (s) VALUES (?)", {hostile}).ok());
  int rows = 0;
  ASSERT_TRUE(db->query("SELECT s FROM t WHERE s = ?", {hostile}, [&](const SqliteRow& row) {
                  EXPECT_EQ(hostile, row.textAt(0));
                  ++rows;
                }).ok());
  EXPECT_EQ(1, rows);
}

TEST_F(SqliteDatabaseTest, FailuresCarrySqliteCodeAndMessage) {
  auto db = openDatabase();
  ASSERT_TRUE(db);
  Result bad = db->execute("SELEC nothing");
  EXPECT_EQ(SQLITE_ERROR, bad.code());
  EXPECT_NE(std::string::npos, bad.message().find("sqlite3_prepare_v2: ")) << bad.message();
  EXPECT_NE(std::string::npos, bad.message().find("syntax error")) << bad.message();

  ASSERT_TRUE(db->execute("CREATE TABLE t (id integer PRIMARY KEY, s text NOT NULL)").ok());
  Result wrongCount = db->execute("INSERT INTO t (s) VALUES (?)", {});
  EXPECT_EQ(SQLITE_RANGE, wrongCount.code());
  Result constraint = db->execute("INSERT INTO t (s) VALUES (?)", {nullptr});
  EXPECT_EQ(SQLITE_CONSTRAINT, constraint.code());
  EXPECT_NE(std::string::npos, constraint.message().find("sqlite3_step: ")) << constraint.message();
  // The failed statements left nothing bound or half-run behind.
  EXPECT_TRUE(db->execute("INSERT INTO t (s) VALUES (?)", {std::string("ok")}).ok());
}

TEST_F(SqliteDatabaseTest, TransactionCommitsOrRollsBack) {
  auto db = openDatabase();
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->execute("CREATE TABLE t (i integer)").ok());
  ASSERT_TRUE(db->transaction([&] {
                  Result first = db->execute("INSERT INTO t (i) VALUES (?)", {int64_t{1}});
                  return first.ok() ? db->execute("INSERT INTO t (i) VALUES (?)", {int64_t{2}}) : first;
                }).ok());
  Result failed = db->transaction([&] {
    (void)db->execute("INSERT INTO t (i) VALUES (?)", {int64_t{3}});
    return Result::failure(42, "body failed");
  });
  EXPECT_EQ(42, failed.code());
  int64_t count = -1;
  ASSERT_TRUE(db->query("SELECT COUNT(*) FROM t", {}, [&](const SqliteRow& row) { count = row.int64At(0); }).ok());
  EXPECT_EQ(2, count);
}

TEST_F(SqliteDatabaseTest, StatementCacheOverflowKeepsResultsRight) {
  auto db = openDatabase();
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->execute("CREATE TABLE t (i integer)").ok());
  for (int64_t i = 0; i < static_cast<int64_t>(SqliteDatabase::kMaxCachedStatements) * 3; ++i) {
    // A distinct text per statement, so the cache fills and starts again several times.
    ASSERT_TRUE(db->execute("INSERT INTO t (i) VALUES (?) -- " + std::to_string(i % 40), {i}).ok());
  }
  int64_t sum = -1;
  ASSERT_TRUE(db->query("SELECT SUM(i) FROM t", {}, [&](const SqliteRow& row) { sum = row.int64At(0); }).ok());
  EXPECT_EQ(47 * 48 / 2, sum);
}

TEST_F(SqliteDatabaseTest, FileIsOwnerOnlyAndNeverWriteAheadLogged) {
  {
    auto db = openDatabase();
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->execute("CREATE TABLE t (i integer)").ok());
    std::string mode;
    ASSERT_TRUE(db->query("PRAGMA journal_mode", {}, [&](const SqliteRow& row) { mode = row.textAt(0); }).ok());
    EXPECT_EQ("delete", mode);
  }
  EXPECT_EQ(0600, fileMode(path_));
  EXPECT_FALSE(std::filesystem::exists(path_ + "-wal"));

  // A file left group-readable, and in write-ahead-log mode, is tightened and switched back on the next open.
  ASSERT_EQ(0, ::chmod(path_.c_str(), 0644));
  {
    auto db = openDatabase();
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->execute("PRAGMA journal_mode=WAL").ok());
  }
  auto db = openDatabase();
  ASSERT_TRUE(db);
  EXPECT_EQ(0600, fileMode(path_));
  std::string mode;
  ASSERT_TRUE(db->query("PRAGMA journal_mode", {}, [&](const SqliteRow& row) { mode = row.textAt(0); }).ok());
  EXPECT_EQ("delete", mode);
}

TEST_F(SqliteDatabaseTest, WriteAheadLogSyncsOnlyWhenCopiedAndCountsUncopiedPages) {
  std::string text;
  auto pragma = [&](SqliteDatabase& db, const char* sql) {
    text.clear();
    EXPECT_TRUE(db.query(sql, {}, [&](const SqliteRow& row) { text = row.textAt(0); }).ok()) << sql;
    return text;
  };
  {
    auto db = openDatabase({SqliteJournal::kWriteAheadLog, false});
    ASSERT_TRUE(db);
    EXPECT_EQ("wal", pragma(*db, "PRAGMA journal_mode"));
    EXPECT_EQ("1", pragma(*db, "PRAGMA synchronous")) << "NORMAL: no sync at a commit";
    ASSERT_TRUE(db->execute("CREATE TABLE t (s text)").ok());
    ASSERT_TRUE(
        db->transaction([&] { return db->execute("INSERT INTO t (s) VALUES (?)", {std::string(1 << 20, 'x')}); }).ok());
    EXPECT_FALSE(db->inTransaction());
    // The committed pages count before they are copied into the main file.
    Expected<uint64_t> bytes = db->databaseBytes();
    ASSERT_TRUE(bytes.ok()) << bytes.result().message();
    EXPECT_GT(*bytes, uint64_t{1} << 20);
    EXPECT_EQ(0600, fileMode(path_ + "-wal"));
  }
  // Opened for a rollback journal, the file is switched back with every row in it.
  auto db = openDatabase();
  ASSERT_TRUE(db);
  EXPECT_EQ("delete", pragma(*db, "PRAGMA journal_mode"));
  EXPECT_EQ(std::to_string(1 << 20), pragma(*db, "SELECT length(s) FROM t"));
  EXPECT_FALSE(std::filesystem::exists(path_ + "-wal"));
}

TEST_F(SqliteDatabaseTest, PageCacheIsBoundedWhereAskedAndSqlitesOwnOtherwise) {
  auto cacheSize = [](SqliteDatabase& db) {
    int64_t size = 0;
    EXPECT_TRUE(db.query("PRAGMA cache_size", {}, [&](const SqliteRow& row) { size = row.int64At(0); }).ok());
    return size;
  };
  SqliteFileMode bounded{SqliteJournal::kWriteAheadLog, true};
  bounded.pageCacheKiB = 256;
  auto db = openDatabase(bounded);
  ASSERT_TRUE(db);
  EXPECT_EQ(-256, cacheSize(*db)) << "a negative size counts KiB";
  db.reset();
  db = openDatabase();
  ASSERT_TRUE(db);
  EXPECT_EQ(-2000, cacheSize(*db));
}

TEST_F(SqliteDatabaseTest, IncrementalVacuumGivesFreedPagesBackAndConvertsAnOlderFile) {
  {
    // A file made without it, holding rows.
    auto db = openDatabase();
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->execute("CREATE TABLE t (s text)").ok());
    ASSERT_TRUE(db->execute("INSERT INTO t (s) VALUES (?)", {std::string(1 << 20, 'x')}).ok());
  }
  auto db = openDatabase({SqliteJournal::kWriteAheadLog, true});
  ASSERT_TRUE(db);
  int64_t autoVacuum = -1;
  ASSERT_TRUE(db->query("PRAGMA auto_vacuum", {}, [&](const SqliteRow& row) { autoVacuum = row.int64At(0); }).ok());
  EXPECT_EQ(2, autoVacuum) << "incremental";
  ASSERT_TRUE(db->execute("DELETE FROM t").ok());
  ASSERT_TRUE(db->execute("PRAGMA incremental_vacuum").ok());
  ASSERT_TRUE(db->execute("PRAGMA wal_checkpoint(TRUNCATE)").ok());
  EXPECT_LT(std::filesystem::file_size(path_), uint64_t{64} << 10);
  Expected<uint64_t> bytes = db->databaseBytes();
  ASSERT_TRUE(bytes.ok());
  EXPECT_LT(*bytes, uint64_t{64} << 10);
}

TEST(SqliteDatabaseQueueTest, FileSizeWithLogNeverFallsBelowTheDatabase) {
  ScopedTempDir dir;
  SqliteDatabaseQueue queue(dir.file("q.sqlite"), {SqliteJournal::kWriteAheadLog, false});
  EXPECT_EQ(ENOENT, queue.fileSizeWithLog().result().code());
  uint64_t databaseBytes = 0;
  ASSERT_TRUE(queue
                  .inDatabase([&](SqliteDatabase& db) {
                    if (Result made = db.execute("CREATE TABLE t (s text)"); !made.ok()) {
                      return made;
                    }
                    if (Result put = db.execute("INSERT INTO t (s) VALUES (?)", {std::string(1 << 20, 'x')});
                        !put.ok()) {
                      return put;
                    }
                    databaseBytes = db.databaseBytes().value();
                    return Result::success();
                  })
                  .ok());
  // The rows are still in the log only: the main file alone is smaller than the database.
  ASSERT_LT(queue.fileSize().value(), databaseBytes);
  EXPECT_GE(queue.fileSizeWithLog().value(), databaseBytes);
}

TEST_F(SqliteDatabaseTest, OpenFailsInMissingFolder) {
  auto opened = SqliteDatabase::open(dir_.file("missing/x.sqlite"));
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(ENOENT, opened.result().code());
}

// What stands at the database's path in place of a plain file, made by make beside other.
struct PathShapeCase {
  const char* name;
  void (*make)(const std::string& path, const std::string& other);
  int code;
  const char* failure;
};
const PathShapeCase kPathShapeCases[] = {
    {"dangling symbolic link",
     [](const std::string& path, const std::string& other) { ::symlink(other.c_str(), path.c_str()); }, ELOOP,
     " is a symbolic link"},
    {"symbolic link to a file",
     [](const std::string& path, const std::string& other) {
       std::ofstream(other) << "another program's file";
       ::chmod(other.c_str(), 0644);
       ::symlink(other.c_str(), path.c_str());
     },
     ELOOP, " is a symbolic link"},
    {"folder", [](const std::string& path, const std::string&) { ::mkdir(path.c_str(), 0755); }, EINVAL,
     " is not a plain file"},
};

// The child process of a case: 0 when opening failed as the case says, ended at once, and left what the link points
// at as it was.
int openOnceAndCheck(const PathShapeCase& c, const std::string& path, const std::string& other) {
  c.make(path, other);
  const bool otherExisted = std::filesystem::exists(other);
  Expected<std::unique_ptr<SqliteDatabase>> opened = SqliteDatabase::open(path);
  std::fprintf(stderr, "%s\n", opened.result().message().c_str());
  if (opened.ok() || opened.result().code() != c.code) {
    return 1;
  }
  if (otherExisted && (fileMode(other) != 0644 || std::filesystem::file_size(other) != 22)) {
    return 2;
  }
  return !otherExisted && std::filesystem::exists(other) ? 3 : 0;
}

// The child that checks a case runs the test again from the start and ends at once: it makes no folder of its own
// (which it would leave), and its files lie in the test's folder, which goes once the test ends.
TEST(SqliteDatabasePathTest, OpenEndsAtOnceWithAClearFailureWhenThePathIsNoPlainFile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr char kFolderVariable[] = "DORIDORAZ_SQLITE_PATH_SHAPE_FOLDER";
  std::optional<ScopedTempDir> owned;
  const std::string folder = folderSharedWithChild(kFolderVariable, owned);
  int caseNumber = 0;
  for (const PathShapeCase& c : kPathShapeCases) {
    SCOPED_TRACE(c.name);
    const std::string prefix = folder + "/case" + std::to_string(++caseNumber) + "-";
    // A generous deadline: opening used to go round between two failing calls for ever.
    EXPECT_EXIT(
        {
          ::alarm(static_cast<unsigned>(kTestDeadline.count()));
          std::_Exit(openOnceAndCheck(c, prefix + "x.sqlite", prefix + "elsewhere"));
        },
        testing::ExitedWithCode(0), std::string("open: .*x\\.sqlite") + c.failure);
  }
  EXPECT_EQ(0, ::unsetenv(kFolderVariable));
}

// A file with rows that SQLite then finds damaged, as a cut copy or another program's write leaves it; withLog keeps
// a write-ahead log beside it, as a process that ended without closing the database does.
struct DamageCase {
  const char* name;
  void (*damage)(const std::string& path);
  bool withLog;
};
void truncateTo5000Bytes(const std::string& path) { std::filesystem::resize_file(path, 5000); }
void overwriteFirst100Bytes(const std::string& path) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file << std::string(100, '\xAB');
}
const DamageCase kDamageCases[] = {
    {"truncated to 5000 bytes", &truncateTo5000Bytes, false},
    {"first 100 bytes overwritten", &overwriteFirst100Bytes, false},
    {"first 100 bytes overwritten, with a log", &overwriteFirst100Bytes, true},
};

// The copies of path's damaged files beside it, oldest first.
std::vector<std::string> damagedCopies(const std::string& path) {
  const std::filesystem::path file(path);
  const std::string folder = file.parent_path().string();
  std::vector<std::string> copies;
  for (const std::string& name : folderEntries(folder)) {
    if (name.starts_with(file.filename().string() + ".corrupt-") && !name.ends_with("-wal")) {
      copies.push_back(folder + "/" + name);
    }
  }
  return copies;
}

class SqliteDamagedFileTest : public ::testing::Test {
 protected:
  static constexpr SqliteFileMode kCacheMode{SqliteJournal::kWriteAheadLog, true, 0, /*damagedCopiesKept=*/2};

  // A database in write-ahead-log mode at path holding rows, then damaged.
  void makeDamaged(const std::string& path, const DamageCase& c) {
    {
      auto opened = SqliteDatabase::open(path, {SqliteJournal::kWriteAheadLog, true});
      ASSERT_TRUE(opened.ok()) << opened.result().message();
      ASSERT_TRUE((*opened)->execute("CREATE TABLE IF NOT EXISTS t (s text)").ok());
      for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE((*opened)->execute("INSERT INTO t (s) VALUES (?)", {std::string(200, 'r')}).ok());
      }
      // Closing the last connection copies the log into the file and removes it: a copy taken before stays. The log
      // then holds only the page of the last row, so that the file's first page is read from the file.
      if (c.withLog) {
        ASSERT_TRUE((*opened)->execute("PRAGMA wal_checkpoint(TRUNCATE)").ok());
        ASSERT_TRUE((*opened)->execute("INSERT INTO t (s) VALUES ('in the log')").ok());
        std::filesystem::copy_file(path + "-wal", dir_.file("log"));
      }
    }
    if (c.withLog) {
      std::filesystem::rename(dir_.file("log"), path + "-wal");
    }
    c.damage(path);
  }
  // Stores one row and reads the rows back; the failure of either.
  static Expected<int64_t> storeAndCount(SqliteDatabaseQueue& queue, bool replacingDamaged) {
    int64_t rows = -1;
    auto block = [&](SqliteDatabase& db) {
      if (Result made = db.execute("CREATE TABLE IF NOT EXISTS t (s text)"); !made.ok()) {
        return made;
      }
      if (Result put = db.execute("INSERT INTO t (s) VALUES ('new')"); !put.ok()) {
        return put;
      }
      return db.query("SELECT COUNT(*) FROM t", {}, [&](const SqliteRow& row) { rows = row.int64At(0); });
    };
    Result result = replacingDamaged ? queue.inDatabaseReplacingDamaged(block) : queue.inDatabase(block);
    if (!result.ok()) {
      return result;
    }
    return rows;
  }

  ScopedTempDir dir_;
  const std::string path_ = dir_.file("cache.sqlite");
};

TEST_F(SqliteDamagedFileTest, DamagedFileIsKeptAsideAndAFreshOneTakesItsPlace) {
  int fileNumber = 0;
  for (const DamageCase& c : kDamageCases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.file("cache" + std::to_string(++fileNumber) + ".sqlite");
    makeDamaged(path, c);
    const std::string damaged = fileContents(path);
    const std::string log = fileContents(path + "-wal");
    ASSERT_EQ(c.withLog, !log.empty());

    testing::internal::CaptureStderr();
    SqliteDatabaseQueue queue(path, kCacheMode);
    Expected<int64_t> rows = storeAndCount(queue, /*replacingDamaged=*/false);
    const std::string platformLog = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(rows.ok()) << rows.result().message();
    EXPECT_EQ(1, *rows) << "a fresh file";

    const std::vector<std::string> copies = damagedCopies(path);
    ASSERT_EQ(1u, copies.size());
    EXPECT_EQ(damaged, fileContents(copies[0]));
    EXPECT_EQ(log, fileContents(copies[0] + "-wal")) << "the log holds commits of its own";
    EXPECT_EQ(0600, fileMode(copies[0]));
    EXPECT_EQ(1, std::count(platformLog.begin(), platformLog.end(), '\n')) << platformLog;
    EXPECT_NE(std::string::npos, platformLog.find("SQLite database " + path + " is damaged (")) << platformLog;
    EXPECT_NE(std::string::npos, platformLog.find("): kept as " + copies[0] + ", a new file takes its place"))
        << platformLog;

    // The fresh file goes on: closed and opened again, it holds what was stored and nothing is set aside again.
    queue.close();
    rows = storeAndCount(queue, /*replacingDamaged=*/false);
    ASSERT_TRUE(rows.ok()) << rows.result().message();
    EXPECT_EQ(2, *rows);
    EXPECT_EQ(1u, damagedCopies(path).size());
  }
}

TEST_F(SqliteDamagedFileTest, WithoutCopiesKeptADamagedFileFailsAndStaysAsItIs) {
  makeDamaged(path_, kDamageCases[1]);
  const std::string damaged = fileContents(path_);
  SqliteFileMode mode = kCacheMode;
  mode.damagedCopiesKept = 0;
  SqliteDatabaseQueue queue(path_, mode);
  Expected<int64_t> rows = storeAndCount(queue, /*replacingDamaged=*/true);
  ASSERT_FALSE(rows.ok());
  EXPECT_EQ(SQLITE_NOTADB, rows.result().code());
  EXPECT_EQ(damaged, fileContents(path_));
  EXPECT_TRUE(damagedCopies(path_).empty());
}

// How a block meets a file damaged under its open connection.
struct DamageUnderConnectionCase {
  const char* name;
  // The block passes the statement's failure on; otherwise it goes on as a burst of stores does, each its own outcome.
  bool passesFailureOn;
  bool runAgainOnFreshFile;
  // The call's outcome: the rows counted, or the failure's code.
  int64_t rows;
  int code;
};
const DamageUnderConnectionCase kDamageUnderConnectionCases[] = {
    {"failure passed on", true, false, -1, SQLITE_NOTADB},
    {"failure kept by the block", false, false, -1, SQLITE_NOTADB},
    {"run again on the fresh file", true, true, 1, 0},
};

TEST_F(SqliteDamagedFileTest, FileFoundDamagedByAStatementIsSetAsideOnceTheBlockReturns) {
  int fileNumber = 0;
  for (const DamageUnderConnectionCase& c : kDamageUnderConnectionCases) {
    SCOPED_TRACE(c.name);
    SqliteFileMode mode = kCacheMode;
    mode.journal = SqliteJournal::kRollback;
    const std::string path = dir_.file("open" + std::to_string(++fileNumber) + ".sqlite");
    SqliteDatabaseQueue queue(path, mode);
    ASSERT_TRUE(storeAndCount(queue, /*replacingDamaged=*/false).ok());
    kDamageCases[1].damage(path);
    const std::string damaged = fileContents(path);

    testing::internal::CaptureStderr();
    Expected<int64_t> rows = -1;
    if (c.passesFailureOn) {
      rows = storeAndCount(queue, c.runAgainOnFreshFile);
    } else {
      Result result = queue.inDatabase([](SqliteDatabase& db) {
        EXPECT_FALSE(db.execute("INSERT INTO t (s) VALUES ('lost')").ok());
        EXPECT_EQ(SQLITE_NOTADB, db.damageFound().code());
        return Result::success();
      });
      rows = result.ok() ? Expected<int64_t>(0) : Expected<int64_t>(result);
    }
    const std::string platformLog = testing::internal::GetCapturedStderr();
    if (c.code == 0) {
      ASSERT_TRUE(rows.ok()) << rows.result().message();
      EXPECT_EQ(c.rows, *rows);
    } else {
      ASSERT_FALSE(rows.ok());
      EXPECT_EQ(c.code, rows.result().code()) << rows.result().message();
    }
    const std::vector<std::string> copies = damagedCopies(path);
    ASSERT_EQ(1u, copies.size());
    EXPECT_EQ(damaged, fileContents(copies[0]));
    EXPECT_EQ(1, std::count(platformLog.begin(), platformLog.end(), '\n')) << platformLog;
    EXPECT_NE(std::string::npos, platformLog.find("SQLite database " + path + " is damaged (")) << platformLog;

    // The next block runs on the fresh file.
    rows = storeAndCount(queue, /*replacingDamaged=*/false);
    ASSERT_TRUE(rows.ok()) << rows.result().message();
    EXPECT_EQ(c.code == 0 ? 2 : 1, *rows);
    EXPECT_EQ(1u, damagedCopies(path).size());
  }
}

TEST_F(SqliteDamagedFileTest, OnlyTheNewestDamagedCopiesAreKept) {
  SqliteDatabaseQueue queue(path_, kCacheMode);
  std::vector<std::string> damagedTexts;
  for (int round = 0; round < 5; ++round) {
    queue.close();
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << "not a database, round " << round;
    damagedTexts.push_back(fileContents(path_));
    testing::internal::CaptureStderr();
    ASSERT_TRUE(storeAndCount(queue, /*replacingDamaged=*/false).ok());
    (void)testing::internal::GetCapturedStderr();
  }
  const std::vector<std::string> copies = damagedCopies(path_);
  ASSERT_EQ(2u, copies.size());
  EXPECT_EQ(damagedTexts[3], fileContents(copies[0]));
  EXPECT_EQ(damagedTexts[4], fileContents(copies[1]));
}

TEST_F(SqliteDamagedFileTest, ALogThatCannotBeMovedAsideKeepsTheFileInPlace) {
  makeDamaged(path_, kDamageCases[2]);
  const std::string damaged = fileContents(path_);
  const std::string copy = path_ + ".corrupt-19700101T000000.000Z";
  std::filesystem::create_directories(copy + "-wal/taken");
  Expected<std::string> moved = moveDamagedDatabaseAside(path_, /*copiesKept=*/2, /*nowMs=*/0);
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(damaged, fileContents(path_));
  EXPECT_FALSE(std::filesystem::exists(copy));
}

// A cache's file, its rows stored and read through a database queue. Time moves only when the test moves it.
class SqliteCacheFileTest : public ::testing::Test {
 protected:
  static constexpr SqliteFileMode kCacheMode{SqliteJournal::kWriteAheadLog, true, /*pageCacheKiB=*/256,
                                             /*damagedCopiesKept=*/2};
  static constexpr int kRowBytes = 500;

  // Stores one row of kRowBytes holding text.
  static Result storeRow(SqliteDatabaseQueue& queue, const std::string& text) {
    return queue.inDatabase([&](SqliteDatabase& db) {
      if (Result made = db.execute("CREATE TABLE IF NOT EXISTS t (s text)"); !made.ok()) {
        return made;
      }
      return db.execute("INSERT INTO t (s) VALUES (?)", {text + std::string(kRowBytes - text.size(), '.')});
    });
  }
  // The rows' texts without their padding, in the order stored, read through every page of the table.
  static Expected<std::vector<std::string>> storedRows(SqliteDatabaseQueue& queue) {
    std::vector<std::string> rows;
    Result read = queue.inDatabase([&](SqliteDatabase& db) {
      rows.clear();
      return db.query("SELECT s FROM t ORDER BY rowid", {}, [&](const SqliteRow& row) {
        const std::string text = row.textAt(0);
        rows.push_back(text.substr(0, text.find('.')));
      });
    });
    if (!read.ok()) {
      return read;
    }
    return rows;
  }
  // "0", "1", ... up to count - 1.
  static std::vector<std::string> numbered(int count) {
    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i) {
      texts.push_back(std::to_string(i));
    }
    return texts;
  }

  MockTimeEnvironment env_;
  ScopedTempDir dir_;
};

// A cache's file met by failures that pass: SQLite meets them through its own file calls (SqliteFileFaults).
class SqlitePassingFailureTest : public SqliteCacheFileTest {};

// A file of the database that SQLite opens read-only after its read-write open failed once (no descriptor left).
struct ReadOnlyOpenCase {
  const char* name;
  const char* suffix;
};
const ReadOnlyOpenCase kReadOnlyOpenCases[] = {
    {"database file", ".sqlite"},
    {"log", ".sqlite-wal"},
    {"shared-memory index", ".sqlite-shm"},
};

TEST_F(SqlitePassingFailureTest, FileOpenedReadOnlyOnceCostsOneCallAndTheNextWritesWithTheKilledRunsRows) {
  constexpr int kKilledRunRows = 30;
  int caseNumber = 0;
  for (const ReadOnlyOpenCase& c : kReadOnlyOpenCases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.file("case" + std::to_string(++caseNumber) + ".sqlite");
    // A run killed with the database open leaves its log and shared-memory index beside the file.
    runInAChildKilledRightAfter([&] {
      // Never closed: the kill comes while the database is open.
      auto* queue = new SqliteDatabaseQueue(path, kCacheMode);
      for (const std::string& text : numbered(kKilledRunRows)) {
        if (!storeRow(*queue, text).ok()) {
          return false;
        }
      }
      return true;
    });
    ASSERT_TRUE(std::filesystem::exists(path + "-wal"));
    ASSERT_TRUE(std::filesystem::exists(path + "-shm"));

    SqliteFileFaults faults;
    faults.failReadWriteOpens(c.suffix);
    SqliteDatabaseQueue queue(path, kCacheMode);
    Result met = storeRow(queue, "lost");
    EXPECT_EQ(SQLITE_READONLY, met.code() & 0xff) << met.message();
    EXPECT_EQ(1, faults.faultsMet());
    // The next call opens the files anew, read-write.
    for (int i = kKilledRunRows; i < kKilledRunRows + 3; ++i) {
      Result stored = storeRow(queue, std::to_string(i));
      EXPECT_TRUE(stored.ok()) << stored.message();
    }
    Expected<std::vector<std::string>> rows = storedRows(queue);
    ASSERT_TRUE(rows.ok()) << rows.result().message();
    EXPECT_EQ(numbered(kKilledRunRows + 3), *rows);
    EXPECT_TRUE(damagedCopies(path).empty());
  }
}

// When a read fails, on a connection that has read the file before or one just opened, after skipped reads. With EIO,
// SQLite reports an I/O error where it prepares a statement and the file damaged where it steps one; a read that
// gets nothing (err 0) makes the file's first page look like no database at all while it opens.
struct FailedReadCase {
  bool freshConnection;
  int skipped;
  int err;
};
const FailedReadCase kFailedReadCases[] = {
    {false, 0, EIO}, {false, 3, EIO}, {false, 40, EIO}, {true, 0, EIO}, {true, 1, EIO}, {true, 2, EIO},
    {true, 3, EIO},  {true, 5, EIO},  {true, 40, EIO},  {true, 1, 0},   {true, 2, 0},   {true, 3, 0},
};

TEST_F(SqlitePassingFailureTest, ReadFailingOnceCostsOneCallAndLeavesTheSoundFileInPlace) {
  // More rows than the page cache holds, so that reading them reads the file.
  constexpr int kRows = 2000;
  const std::string path = dir_.file("cache.sqlite");
  SqliteDatabaseQueue queue(path, kCacheMode);
  for (const std::string& text : numbered(kRows)) {
    ASSERT_TRUE(storeRow(queue, text).ok());
  }
  SqliteFileFaults faults;
  int met = 0;
  for (const FailedReadCase& c : kFailedReadCases) {
    SCOPED_TRACE(std::string(c.freshConnection ? "fresh" : "used") + " connection, failing after " +
                 std::to_string(c.skipped) + " reads with " + (c.err == 0 ? "nothing read" : std::strerror(c.err)));
    if (c.freshConnection) {
      queue.close();
    } else {
      ASSERT_TRUE(storedRows(queue).ok());
    }
    faults.failRead("", c.skipped, c.err);
    testing::internal::CaptureStderr();
    Expected<std::vector<std::string>> failed = storedRows(queue);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(++met, faults.faultsMet());
    EXPECT_FALSE(failed.ok());
    if (isDamagedDatabaseFailure(failed.result())) {
      EXPECT_NE(std::string::npos, log.find("SQLite database " + path + " seemed damaged (")) << log;
      EXPECT_NE(std::string::npos, log.find("), but a fresh connection finds it sound: it stays\n")) << log;
    }
    EXPECT_EQ(std::string::npos, log.find(" is damaged (")) << log;
    EXPECT_TRUE(damagedCopies(path).empty());

    Expected<std::vector<std::string>> rows = storedRows(queue);
    ASSERT_TRUE(rows.ok()) << rows.result().message();
    EXPECT_EQ(numbered(kRows), *rows);
    EXPECT_TRUE(storeRow(queue, "written").ok());
    ASSERT_TRUE(
        queue.inDatabase([](SqliteDatabase& db) { return db.execute("DELETE FROM t WHERE s LIKE 'w%'"); }).ok());
  }
}

// The platform log's line of a file that seemed damaged and stays because its look met an I/O error.
constexpr char kLookMetAnIoError[] = "), but the look that would confirm it met an I/O error: it stays (";

// A disk on which one read in twenty fails with an I/O error: calls fail now and then, and SQLite takes many of those
// failures for damage ("database disk image is malformed", or a page it could not get), but a look that met an I/O
// error confirms nothing, nor do looks over several minutes that meet I/O errors at different places: the sound file
// stays, with every row, and takes what is stored meanwhile.
TEST_F(SqlitePassingFailureTest, ReadsFailingNowAndThenNeverSetTheSoundFileAside) {
  constexpr int kRows = 2000;
  const std::string path = dir_.file("cache.sqlite");
  SqliteDatabaseQueue queue(path, kCacheMode);
  for (const std::string& text : numbered(kRows)) {
    ASSERT_TRUE(storeRow(queue, text).ok());
  }
  // The rows in the file itself, as a cache holds them after a while; its log holds only what comes now.
  ASSERT_TRUE(queue.inDatabase([](SqliteDatabase& db) { return db.execute("PRAGMA wal_checkpoint(TRUNCATE)"); }).ok());
  std::vector<std::string> expected = numbered(kRows);
  int failedCalls = 0;
  testing::internal::CaptureStderr();
  {
    SqliteFileFaults faults;
    faults.failReadsEvery("", 20);
    for (int call = 0; call < 60; ++call) {
      // A fresh connection every other call: opening reads the file too.
      if (call % 2 == 0) {
        queue.close();
      }
      // Fifteen minutes in all, so that calls meet the failures when looks are due.
      env_.fastForwardBy(std::chrono::seconds(15));
      failedCalls += storedRows(queue).ok() ? 0 : 1;
      // Appended rather than "w" + std::to_string(call), which GCC 12 at -O2 wrongly warns may overlap (-Wrestrict).
      const std::string text = std::string("w").append(std::to_string(call));
      if (storeRow(queue, text).ok()) {
        expected.push_back(text);
      } else {
        ++failedCalls;
      }
    }
    EXPECT_GT(faults.faultsMet(), 0);
  }
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_GT(failedCalls, 0);
  EXPECT_NE(std::string::npos, log.find(kLookMetAnIoError)) << log;
  EXPECT_EQ(std::string::npos, log.find(" is damaged (")) << log;
  EXPECT_TRUE(damagedCopies(path).empty());

  Expected<std::vector<std::string>> rows = storedRows(queue);
  ASSERT_TRUE(rows.ok()) << rows.result().message();
  EXPECT_EQ(expected, *rows);
  std::string integrity;
  ASSERT_TRUE(queue
                  .inDatabase([&](SqliteDatabase& db) {
                    return db.query("PRAGMA integrity_check", {},
                                    [&](const SqliteRow& row) { integrity = row.textAt(0); });
                  })
                  .ok());
  EXPECT_EQ("ok", integrity);
}

// A damaged file whose look meets an I/O error stays; the next look that meets none, once it is due, sets it aside.
TEST_F(SqlitePassingFailureTest, DamageIsConfirmedOnlyByALookThatMetNoIOError) {
  const std::string path = dir_.file("cache.sqlite");
  {
    SqliteDatabaseQueue queue(path, kCacheMode);
    for (const std::string& text : numbered(200)) {
      ASSERT_TRUE(storeRow(queue, text).ok());
    }
  }
  // The file's last two pages, which a look reaches only after reading every other.
  Expected<std::string> sound = readWholeFile(path);
  ASSERT_TRUE(sound.ok());
  ASSERT_GT(sound->size(), 20u * 4096);
  std::string damaged = *sound;
  for (size_t at = damaged.size() - 2 * 4096; at < damaged.size(); at += 4096) {
    damaged.replace(at, 16, std::string(16, '\xff'));
  }
  ASSERT_TRUE(writeFileAtomically(path, damaged).ok());

  SqliteDatabaseQueue queue(path, kCacheMode);
  bool lookMetAnIoError = false;
  {
    SqliteFileFaults faults;
    faults.failReadsEvery("", 5);
    // Until a call has found the damage and its look met an I/O error (a call may fail before it meets the damage).
    for (int call = 0; call < 20 && !lookMetAnIoError; ++call) {
      testing::internal::CaptureStderr();
      EXPECT_FALSE(storedRows(queue).ok());
      lookMetAnIoError = testing::internal::GetCapturedStderr().find(kLookMetAnIoError) != std::string::npos;
    }
  }
  EXPECT_TRUE(lookMetAnIoError);
  EXPECT_TRUE(damagedCopies(path).empty());
  // No look for a while after one that met an I/O error: the call fails alone.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(storedRows(queue).ok());
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
  EXPECT_TRUE(damagedCopies(path).empty());

  env_.fastForwardBy(std::chrono::seconds(10));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(storedRows(queue).ok());
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, log.find("SQLite database " + path + " is damaged (")) << log;
  EXPECT_EQ(1u, damagedCopies(path).size());
}

// A page of the file that can never be read (a bad sector): every read of it fails with an I/O error, and SQLite takes
// the failure for damage. The calls that meet it fail at their own cost: the first look at the whole file that meets
// the error says so in one line, and none looks again until a wait has passed (10 s, then 20 s, 40 s). Looks spread
// over a minute that all meet the error at that page set the file aside, and the cache goes on in a new file.
class SqliteUnreadablePageTest : public SqlitePassingFailureTest {
 protected:
  // Where the row "first" is, and the file's pages.
  struct PageOfTheFirstRow {
    int64_t offset = -1;
    int pages = 0;
  };
  static constexpr int kRowsOnPages = 2000;

  // Stores kRowsOnPages rows ("first", then "0", "1", ...) into the main file, whose row "first" lies on the first
  // page that reading the rows reads, so that each call that meets a failure there reads little of the file.
  static PageOfTheFirstRow storeRowsAndFindTheFirst(SqliteDatabaseQueue& queue, const std::string& path) {
    constexpr size_t kPageBytes = 4096;
    PageOfTheFirstRow found;
    EXPECT_TRUE(storeRow(queue, "first").ok());
    for (const std::string& text : numbered(kRowsOnPages)) {
      EXPECT_TRUE(storeRow(queue, text).ok());
    }
    EXPECT_TRUE(
        queue.inDatabase([](SqliteDatabase& db) { return db.execute("PRAGMA wal_checkpoint(TRUNCATE)"); }).ok());
    Expected<std::string> bytes = readWholeFile(path);
    const size_t firstRow = bytes.ok() ? bytes->find("first.") : std::string::npos;
    EXPECT_NE(std::string::npos, firstRow);
    if (firstRow != std::string::npos) {
      found.offset = static_cast<int64_t>(firstRow / kPageBytes * kPageBytes);
      found.pages = static_cast<int>(bytes->size() / kPageBytes);
    }
    return found;
  }
  // What calls that each read the rows, and with alsoStore store one, logged; every one of them fails.
  static std::string logOfFailingCalls(SqliteDatabaseQueue& queue, int calls, bool alsoStore = false) {
    testing::internal::CaptureStderr();
    for (int call = 0; call < calls; ++call) {
      EXPECT_FALSE(storedRows(queue).ok());
      if (alsoStore) {
        EXPECT_FALSE(storeRow(queue, "lost").ok());
      }
    }
    return testing::internal::GetCapturedStderr();
  }
  // The looks due at 10 s and at 30 s, after the one that met the error first, each followed by calls that neither
  // look nor log: none sets the file aside.
  void expectTheSecondAndThirdLooksToKeepTheFile(SqliteDatabaseQueue& queue, const std::string& path,
                                                 bool alsoStore = false) {
    for (const int wait : {10, 20}) {
      env_.fastForwardBy(std::chrono::seconds(wait));
      EXPECT_EQ("", logOfFailingCalls(queue, 5, alsoStore));
      EXPECT_TRUE(damagedCopies(path).empty());
    }
  }
  // The look at 70 s sets the file aside for the error at offset.
  void expectTheFourthLookToSetTheFileAside(SqliteDatabaseQueue& queue, const std::string& path, int64_t offset) {
    env_.fastForwardBy(std::chrono::seconds(40));
    const std::string log = logOfFailingCalls(queue, 1);
    EXPECT_NE(std::string::npos, log.find("SQLite database " + path +
                                          " is damaged (an I/O error that stays: read of the database file at " +
                                          std::to_string(offset) + ", met by 4 looks over 70 s): kept as "))
        << log;
    EXPECT_EQ(1u, damagedCopies(path).size());
  }
  // The new file takes stores and reads them back.
  static void expectTheNewFileToTakeRows(SqliteDatabaseQueue& queue) {
    for (const std::string& text : numbered(3)) {
      EXPECT_TRUE(storeRow(queue, text).ok());
    }
    Expected<std::vector<std::string>> rows = storedRows(queue);
    ASSERT_TRUE(rows.ok()) << rows.result().message();
    EXPECT_EQ(numbered(3), *rows);
  }
};

TEST_F(SqliteUnreadablePageTest, APageThatCanNeverBeReadIsMetAtABoundedCostAndSetAsideOnceItStays) {
  const std::string path = dir_.file("cache.sqlite");
  SqliteDatabaseQueue queue(path, kCacheMode);
  const PageOfTheFirstRow page = storeRowsAndFindTheFirst(queue, path);
  const int pages = page.pages;
  ASSERT_GT(pages, 200);

  SqliteFileFaults faults;
  faults.failReadsAt("cache.sqlite", page.offset);
  // Twenty calls at once: one look at the whole file, one line.
  const std::string log = logOfFailingCalls(queue, 20);
  EXPECT_EQ(1, std::count(log.begin(), log.end(), '\n')) << log;
  EXPECT_NE(std::string::npos, log.find(kLookMetAnIoError)) << log;
  EXPECT_LT(faults.readsMade(), 2 * pages) << "20 calls cost about one look at the whole file";
  expectTheSecondAndThirdLooksToKeepTheFile(queue, path);
  EXPECT_LT(faults.readsMade(), 4 * pages) << "three looks in all, and calls that cost a few reads each";
  // The last look comes more than a minute after the first.
  expectTheFourthLookToSetTheFileAside(queue, path, page.offset);
  EXPECT_LT(faults.readsMade(), 5 * pages);

  // The sector belongs to the file set aside.
  faults.failReadsAt("", -1);
  expectTheNewFileToTakeRows(queue);
}

// The first page of the file (its header) that can never be read: a new connection fails at its first read, before
// any statement finds damage. Such calls cost their own reads too, and looks spread over a minute set the file aside.
TEST_F(SqliteUnreadablePageTest, AFirstPageThatCanNeverBeReadIsSetAsideOnceItStays) {
  const std::string path = dir_.file("cache.sqlite");
  int pages = 0;
  {
    SqliteDatabaseQueue earlierRun(path, kCacheMode);
    pages = storeRowsAndFindTheFirst(earlierRun, path).pages;
  }
  ASSERT_GT(pages, 200);
  SqliteDatabaseQueue queue(path, kCacheMode);
  SqliteFileFaults faults;
  faults.failReadsAt("cache.sqlite", 0);
  const std::string log = logOfFailingCalls(queue, 20, /*alsoStore=*/true);
  EXPECT_EQ(1, std::count(log.begin(), log.end(), '\n')) << log;
  EXPECT_NE(std::string::npos, log.find(kLookMetAnIoError)) << log;
  EXPECT_LT(faults.readsMade(), 200) << "each call fails at its first read";
  expectTheSecondAndThirdLooksToKeepTheFile(queue, path, /*alsoStore=*/true);
  expectTheFourthLookToSetTheFileAside(queue, path, 0);
  EXPECT_LT(faults.readsMade(), 400);

  faults.failReadsAt("", -1);
  expectTheNewFileToTakeRows(queue);
}

// A page that could not be read for a while and then can (a sector the disk has moved): calls read every row again at
// once, and the next look, when a read fails once more, finds the file sound, ends the wait with one line and leaves
// the file with every row.
TEST_F(SqliteUnreadablePageTest, APageReadAgainLeavesTheFileAndTheNextSoundLookEndsTheWait) {
  const std::string path = dir_.file("cache.sqlite");
  SqliteDatabaseQueue queue(path, kCacheMode);
  const PageOfTheFirstRow page = storeRowsAndFindTheFirst(queue, path);
  SqliteFileFaults faults;
  faults.failReadsAt("cache.sqlite", page.offset);
  testing::internal::CaptureStderr();
  for (int call = 0; call < 5; ++call) {
    EXPECT_FALSE(storedRows(queue).ok());
  }
  env_.fastForwardBy(std::chrono::seconds(10));
  EXPECT_FALSE(storedRows(queue).ok());
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(1, std::count(log.begin(), log.end(), '\n')) << log;

  faults.failReadsAt("", -1);
  testing::internal::CaptureStderr();
  Expected<std::vector<std::string>> rows = storedRows(queue);
  ASSERT_TRUE(rows.ok()) << rows.result().message();
  EXPECT_EQ(static_cast<size_t>(kRowsOnPages) + 1, rows->size());
  EXPECT_EQ("", testing::internal::GetCapturedStderr());

  env_.fastForwardBy(std::chrono::seconds(20));
  faults.failRead("cache.sqlite");
  testing::internal::CaptureStderr();
  Expected<std::vector<std::string>> failed = storedRows(queue);
  log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(isDamagedDatabaseFailure(failed.result())) << failed.result().message();
  EXPECT_EQ(1, std::count(log.begin(), log.end(), '\n')) << log;
  EXPECT_NE(std::string::npos, log.find("SQLite database " + path +
                                        " is read without an I/O error again, after 2 looks that met one and 4 failed "
                                        "calls meanwhile: it stays"))
      << log;
  EXPECT_TRUE(damagedCopies(path).empty());
  rows = storedRows(queue);
  ASSERT_TRUE(rows.ok()) << rows.result().message();
  EXPECT_EQ(static_cast<size_t>(kRowsOnPages) + 1, rows->size());
}

TEST(SqliteDatabaseQueueTest, OpensOnDemandRefusesNestingAndReopensAfterClose) {
  ScopedTempDir dir;
  SqliteDatabaseQueue queue(dir.file("q.sqlite"));

  Expected<uint64_t> before = queue.fileSize();
  ASSERT_FALSE(before.ok());
  EXPECT_EQ(ENOENT, before.result().code());

  Result nested;
  ASSERT_TRUE(queue
                  .inDatabase([&](SqliteDatabase& db) {
                    nested = queue.inDatabase([](SqliteDatabase&) { return Result::success(); });
                    return db.execute("CREATE TABLE t (i integer)");
                  })
                  .ok());
  EXPECT_EQ(SQLITE_MISUSE, nested.code());

  queue.close();
  ASSERT_TRUE(
      queue.inDatabase([](SqliteDatabase& db) { return db.execute("INSERT INTO t (i) VALUES (?)", {int64_t{5}}); })
          .ok());
  Expected<uint64_t> after = queue.fileSize();
  ASSERT_TRUE(after.ok());
  EXPECT_GT(*after, 0u);

  Result failing = queue.inDatabase([](SqliteDatabase&) { return Result::failure(7, "block failed"); });
  EXPECT_EQ(7, failing.code());
}

// Runs what a test puts there once, just before SQLite's own file layer opens a file whose name ends in suffix: the
// moment between the opening's look at the folder and SQLite's opening of its files, met through the seam that this
// layer keeps for tests (xSetSystemCall). Process-wide, one at a time, made and destroyed while no other thread uses
// SQLite.
class BeforeSqliteOpens {
 public:
  BeforeSqliteOpens(std::string suffix, std::function<void()> action) {
    // The library's calls first, so that this one wraps them and they are what is put back.
    EXPECT_NE(nullptr, sqliteFileLayer());
    layer_ = sqlite3_vfs_find("unix");
    EXPECT_NE(nullptr, layer_);
    state() = {std::move(suffix), std::move(action),
               layer_ != nullptr ? layer_->xGetSystemCall(layer_, "open") : nullptr};
    if (layer_ != nullptr) {
      EXPECT_EQ(SQLITE_OK, layer_->xSetSystemCall(layer_, "open", reinterpret_cast<sqlite3_syscall_ptr>(&open)));
    }
  }
  ~BeforeSqliteOpens() {
    if (layer_ != nullptr) {
      EXPECT_EQ(SQLITE_OK, layer_->xSetSystemCall(layer_, "open", state().real));
    }
  }
  BeforeSqliteOpens(const BeforeSqliteOpens&) = delete;
  BeforeSqliteOpens& operator=(const BeforeSqliteOpens&) = delete;

  // Whether the action has run.
  static bool ran() { return !state().action; }

 private:
  struct State {
    std::string suffix;
    std::function<void()> action;
    sqlite3_syscall_ptr real = nullptr;
  };
  static State& state() {
    static State state;
    return state;
  }
  static int open(const char* path, int flags, int mode) {
    const std::string name = path;
    if (state().action && name.ends_with(state().suffix)) {
      std::exchange(state().action, nullptr)();
    }
    return reinterpret_cast<int (*)(const char*, int, int)>(state().real)(path, flags, mode);
  }

  sqlite3_vfs* layer_ = nullptr;
};

// The folder of a cache is taken away, and made again by another user (an unprivileged child), open to all and with an
// empty write-ahead log of its own, at the moment SQLite opens a file of the cache: the database file, just after the
// opening has looked at the folder, or the write-ahead log, just after the database file. SQLite reaches its files in
// the folder the opening looked at, which is gone: the store fails, and the other user's folder gets nothing.
TEST(SqliteHeldFolderTest, AFolderPutBackByAnotherUserWhileSqliteOpensItsFilesGetsNothing) {
  if (!childIsAnotherUser()) {
    std::printf("not run here: it needs a user other than the test's\n");
    return;
  }
  for (const char* suffix : {"cache.sqlite", "cache.sqlite-wal"}) {
    SCOPED_TRACE(suffix);
    ScopedTempDir top;
    ASSERT_EQ(0, ::chmod(top.path().c_str(), 0777));
    const std::string folder = top.file("cache");
    ASSERT_EQ(0, ::mkdir(folder.c_str(), 0700));
    SqliteDatabaseQueue queue(folder + "/cache.sqlite", {SqliteJournal::kWriteAheadLog});
    Result stored;
    {
      BeforeSqliteOpens putBack(suffix, [&] {
        std::filesystem::remove_all(folder);
        runInChild([&] {
          ASSERT_EQ(0, ::mkdir(folder.c_str(), 0777));
          ASSERT_EQ(0, ::chmod(folder.c_str(), 0777));
          const int wal = ::open((folder + "/cache.sqlite-wal").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
          ASSERT_GE(wal, 0);
          EXPECT_EQ(0, ::fchmod(wal, 0666));
          ::close(wal);
        });
      });
      stored = queue.inDatabase([](SqliteDatabase& db) {
        if (Result made = db.execute("CREATE TABLE t (s text)"); !made.ok()) {
          return made;
        }
        return db.execute("INSERT INTO t (s) VALUES ('a secret row')");
      });
      EXPECT_TRUE(BeforeSqliteOpens::ran());
    }
    EXPECT_FALSE(stored.ok());
    EXPECT_EQ(std::vector<std::string>{"cache.sqlite-wal"}, folderEntries(folder)) << "nothing made there";
    EXPECT_EQ(0u, fileContents(folder + "/cache.sqlite-wal").size()) << "nothing written there";
  }
}

// ---- Stores where /proc cannot name the folder held

// How the child process comes to have no /proc that names its descriptors (sqlite_database_test_child): its main
// thread ends with pthread_exit and the work goes on on another thread, or it has a mount namespace of its own with an
// empty file system over /proc (where the system gives it one: last, so that the other case runs anyway).
const char* const kWithoutProcCases[] = {"main-thread-ended", "no-proc"};

class SqliteWithoutProcTest : public SqliteCacheFileTest {};

// A cache in write-ahead-log mode stores rows and reads them back in a process without /proc; the process ends with
// the cache open, and another finds every row.
TEST_F(SqliteWithoutProcTest, ACacheStoresAndReadsWithoutProcAndAnotherProcessFindsItsRows) {
  constexpr int kRows = 300;
  constexpr int kNotPermitted = 77;
  bool allRan = true;
  for (const char* how : kWithoutProcCases) {
    SCOPED_TRACE(how);
    const std::string path = dir_.file(std::string(how) + ".sqlite");
    ChildProgram child(buildProgramPath("platform/sqlite_database_test_child"), {how, path, std::to_string(kRows)});
    const std::optional<int> status = child.stop(0, kTestDeadline);
    ASSERT_TRUE(status.has_value()) << "the child did not end";
    if (*status == kNotPermitted) {
      allRan = false;
      continue;
    }
    ASSERT_EQ(0, *status) << "the child's failure is above";
    EXPECT_TRUE(std::filesystem::exists(path + "-wal"));
    SqliteDatabaseQueue another(path, kCacheMode);
    Expected<std::vector<std::string>> rows = storedRows(another);
    ASSERT_TRUE(rows.ok()) << rows.result().message();
    EXPECT_EQ(numbered(kRows), *rows);
  }
  if (!allRan) {
    GTEST_SKIP() << "no mount namespace of its own for a child here";
  }
}

// A look of a connection at whether its file was taken away drops no lock of the process on the file: another
// process still finds the write lock that another connection of the same file holds.
TEST_F(SqliteDatabaseTest, LookingWhetherTheFileWasTakenAwayKeepsEveryLockOnIt) {
  auto writer = openDatabase();
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->execute("CREATE TABLE t (i integer)").ok());
  ASSERT_TRUE(writer->execute("BEGIN IMMEDIATE").ok());
  auto looker = openDatabase();
  ASSERT_TRUE(looker);
  EXPECT_FALSE(looker->fileWasRemoved());
  EXPECT_FALSE(looker->fileHasMoved());
  ranInChild([] { return true; },
             [&] {
               // The byte SQLite locks for a writer of a file with a rollback journal.
               constexpr off_t kReservedByte = 0x40000001;
               const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
               ASSERT_GE(fd, 0);
               struct flock lock {};
               lock.l_type = F_WRLCK;
               lock.l_whence = SEEK_SET;
               lock.l_start = kReservedByte;
               lock.l_len = 1;
               ASSERT_EQ(0, ::fcntl(fd, F_GETLK, &lock));
               EXPECT_EQ(F_WRLCK, lock.l_type) << "the writer's lock is gone";
               ::close(fd);
             },
             /*asUnprivilegedUser=*/false);
  EXPECT_TRUE(writer->execute("COMMIT").ok());
}

// ---- A file taken away while its connection is open

// How another process takes the cache's file at path away.
struct TakenAwayCase {
  const char* name;
  void (*takeAway)(const std::string& path);
  // The file taken away still has a name (renamed): only a look at the path, due a second after the last, tells it.
  bool keepsAName;
};
void removeFileAlone(const std::string& path) { EXPECT_EQ(0, ::unlink(path.c_str())); }
void removeFileLogAndIndex(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm"}) {
    EXPECT_EQ(0, ::unlink((path + suffix).c_str())) << suffix;
  }
}
void renameFileAway(const std::string& path) { EXPECT_EQ(0, ::rename(path.c_str(), (path + ".old").c_str())); }
// A database of its own put in the file's place, as a restore from elsewhere would.
void putAnotherDatabaseInItsPlace(const std::string& path) {
  removeFileLogAndIndex(path);
  sqlite3* db = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &db));
  EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, "CREATE TABLE other (i integer)", nullptr, nullptr, nullptr));
  sqlite3_close(db);
}
// Another database renamed over the file, which so loses its last name.
void renameAnotherDatabaseOverIt(const std::string& path) {
  const std::string other = path + ".other";
  sqlite3* db = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(other.c_str(), &db));
  EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, "CREATE TABLE other (i integer)", nullptr, nullptr, nullptr));
  sqlite3_close(db);
  EXPECT_EQ(0, ::rename(other.c_str(), path.c_str()));
}
const TakenAwayCase kTakenAwayCases[] = {
    {"the file removed", &removeFileAlone, false},
    {"the file removed with its log and index", &removeFileLogAndIndex, false},
    {"the file renamed", &renameFileAway, true},
    {"another database put in its place", &putAnotherDatabaseInItsPlace, false},
    {"another database renamed over it", &renameAnotherDatabaseOverIt, false},
};

class SqliteTakenAwayFileTest : public SqliteCacheFileTest {
 protected:
  // Runs takeAway(path) in another process.
  static void takeAwayInAnotherProcess(const TakenAwayCase& c, const std::string& path) {
    EXPECT_TRUE(ranInChild([] { return true; }, [&] { c.takeAway(path); }, /*asUnprivilegedUser=*/false));
  }
  // The rows that a connection of another process reads in the file at path.
  std::vector<std::string> rowsReadByAnotherProcess(const std::string& path) {
    const std::string result = dir_.file("rows");
    EXPECT_TRUE(ranInChild([] { return true; },
                           [&] {
                             SqliteDatabaseQueue queue(path, kCacheMode);
                             Expected<std::vector<std::string>> rows = storedRows(queue);
                             ASSERT_TRUE(rows.ok()) << rows.result().message();
                             std::string text;
                             for (const std::string& row : *rows) {
                               text += row + "\n";
                             }
                             ASSERT_TRUE(writeFileAtomically(result, text).ok());
                           },
                           /*asUnprivilegedUser=*/false));
    std::vector<std::string> rows;
    std::istringstream lines(fileContents(result));
    for (std::string line; std::getline(lines, line);) {
      rows.push_back(line);
    }
    std::filesystem::remove(result);
    return rows;
  }
  // The entries of path's folder that are temporary files of a copy.
  static std::vector<std::string> temporaryFiles(const std::string& path) {
    std::vector<std::string> found;
    for (const std::string& name : folderEntries(std::filesystem::path(path).parent_path().string())) {
      if (name.find(".tmp-") != std::string::npos) {
        found.push_back(name);
      }
    }
    return found;
  }
};

// Another process takes the file away between stores: the next store notices a file with no name left, copies what
// the connection holds into a new file in its place and stores there; every row, before and after, is in the file
// that another process finds. A file renamed keeps a name, which is looked at no more than once a second: the stores
// meanwhile go into the renamed file, and the first store a second after the last look copies them all.
TEST_F(SqliteTakenAwayFileTest, FileTakenAwayBetweenStoresGoesOnInANewFileWithEveryRow) {
  int caseNumber = 0;
  for (const TakenAwayCase& c : kTakenAwayCases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.file("case" + std::to_string(++caseNumber) + ".sqlite");
    SqliteDatabaseQueue queue(path, kCacheMode);
    const std::vector<std::string> texts = numbered(60);
    for (size_t i = 0; i < 30; ++i) {
      ASSERT_TRUE(storeRow(queue, texts[i]).ok());
    }
    takeAwayInAnotherProcess(c, path);

    const std::string followed =
        "SQLite database " + path + " was taken away while open: what it held is in a new file";
    testing::internal::CaptureStderr();
    Result stored = storeRow(queue, texts[30]);
    EXPECT_TRUE(stored.ok()) << stored.message();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(!c.keepsAName, log.find(followed) != std::string::npos) << log;
    size_t next = 31;
    if (c.keepsAName) {
      testing::internal::CaptureStderr();
      env_.fastForwardBy(std::chrono::milliseconds(999));
      stored = storeRow(queue, texts[next++]);
      EXPECT_TRUE(stored.ok()) << stored.message();
      log += testing::internal::GetCapturedStderr();
      EXPECT_EQ(std::string::npos, log.find(followed)) << log;
      EXPECT_FALSE(std::filesystem::exists(path));
      env_.fastForwardBy(std::chrono::milliseconds(1));
    }
    testing::internal::CaptureStderr();
    for (; next < texts.size(); ++next) {
      stored = storeRow(queue, texts[next]);
      EXPECT_TRUE(stored.ok()) << stored.message();
    }
    log += testing::internal::GetCapturedStderr();
    EXPECT_EQ(1, std::count(log.begin(), log.end(), '\n')) << log;
    EXPECT_NE(std::string::npos, log.find(followed)) << log;
    Expected<std::vector<std::string>> rows = storedRows(queue);
    ASSERT_TRUE(rows.ok()) << rows.result().message();
    EXPECT_EQ(texts, *rows);
    EXPECT_EQ(texts, rowsReadByAnotherProcess(path));
    EXPECT_EQ(0600, fileMode(path));
    EXPECT_TRUE(temporaryFiles(path).empty());
  }
}

// The file is taken away while a block writes, before it commits: the commit goes into the file taken away, and is in
// the new file before the block's success is told, so that a process that reads the file right then finds it.
TEST_F(SqliteTakenAwayFileTest, ACommitIntoAFileTakenAwayIsInTheNewFileWhenTheBlockReturns) {
  const std::string path = dir_.file("cache.sqlite");
  SqliteDatabaseQueue queue(path, kCacheMode);
  for (const std::string& text : numbered(10)) {
    ASSERT_TRUE(storeRow(queue, text).ok());
  }
  Result stored = queue.inDatabase([&](SqliteDatabase& db) {
    return db.transaction([&] {
      Result inserted = db.execute("INSERT INTO t (s) VALUES (?)", {std::string("10")});
      takeAwayInAnotherProcess(kTakenAwayCases[1], path);
      return inserted;
    });
  });
  EXPECT_TRUE(stored.ok()) << stored.message();
  EXPECT_EQ(numbered(11), rowsReadByAnotherProcess(path));
}

// Where no new file can be made (its folder is gone and cannot be made again), each call fails with that failure, one
// line says so for them all, and the connection keeps what it holds; once the folder is back, the next call copies it
// all into a new file there.
TEST_F(SqliteTakenAwayFileTest, WhereNoNewFileCanBeMadeCallsFailAndTheConnectionKeepsItsRowsForLater) {
  const std::string folder = dir_.file("cache");
  ASSERT_EQ(0, ::mkdir(folder.c_str(), 0700));
  const std::string path = folder + "/cache.sqlite";
  SqliteDatabaseQueue queue(path, kCacheMode);
  for (const std::string& text : numbered(10)) {
    ASSERT_TRUE(storeRow(queue, text).ok());
  }
  ASSERT_TRUE(ranInChild([] { return true; }, [&] { std::filesystem::remove_all(folder); }, false));

  testing::internal::CaptureStderr();
  for (const char* text : {"lost", "lost too"}) {
    Result stored = storeRow(queue, text);
    EXPECT_EQ(ENOENT, stored.code()) << stored.message();
  }
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(1, std::count(log.begin(), log.end(), '\n')) << log;
  EXPECT_NE(std::string::npos, log.find("SQLite database " + path +
                                        " was taken away while open, and no new file can be made in its place now ("))
      << log;
  EXPECT_FALSE(std::filesystem::exists(folder));

  ASSERT_EQ(0, ::mkdir(folder.c_str(), 0700));
  testing::internal::CaptureStderr();
  EXPECT_TRUE(storeRow(queue, "10").ok());
  log = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, log.find(" was taken away while open: what it held is in a new file")) << log;
  EXPECT_EQ(numbered(11), rowsReadByAnotherProcess(path));
}

// A call that only reads notices a file taken away as well: what the connection holds is in a new file when it returns.
TEST_F(SqliteTakenAwayFileTest, AFileTakenAwayIsCopiedAtTheNextCallThatOnlyReads) {
  const std::string path = dir_.file("cache.sqlite");
  SqliteDatabaseQueue queue(path, kCacheMode);
  for (const std::string& text : numbered(10)) {
    ASSERT_TRUE(storeRow(queue, text).ok());
  }
  takeAwayInAnotherProcess(kTakenAwayCases[1], path);

  testing::internal::CaptureStderr();
  Expected<std::vector<std::string>> rows = storedRows(queue);
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(rows.ok()) << rows.result().message();
  EXPECT_EQ(numbered(10), *rows);
  EXPECT_NE(std::string::npos, log.find(" was taken away while open: what it held is in a new file")) << log;
  EXPECT_EQ(numbered(10), rowsReadByAnotherProcess(path));
}

// The file is taken away while a block runs, whose read then fails for a moment: the call fails, and its connection,
// which is not used after such a failure, has what it holds copied into a new file before it is closed, so that no row
// stored before is lost; the new file is found sound and stays.
TEST_F(SqliteTakenAwayFileTest, ACallThatFailsOnAFileTakenAwayLosesNoRowStoredBefore) {
  const std::string path = dir_.file("cache.sqlite");
  SqliteDatabaseQueue queue(path, kCacheMode);
  for (const std::string& text : numbered(10)) {
    ASSERT_TRUE(storeRow(queue, text).ok());
  }
  SqliteFileFaults faults;
  testing::internal::CaptureStderr();
  const Result read = queue.inDatabase([&](SqliteDatabase& db) {
    takeAwayInAnotherProcess(kTakenAwayCases[1], path);
    // The pages the connection keeps are let go, so that the query reads the file, and its first read fails.
    if (Result released = db.execute("PRAGMA shrink_memory"); !released.ok()) {
      return released;
    }
    faults.failRead("");
    return db.query("SELECT s FROM t", {}, [](const SqliteRow&) {});
  });
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(1, faults.faultsMet());
  // SQLite tells such a read as an I/O error or as damage, which a look at the file then finds was not.
  EXPECT_TRUE((read.code() & 0xff) == SQLITE_IOERR || mayBeDatabaseDamage(read)) << read.message();
  EXPECT_NE(std::string::npos, log.find(" was taken away while open: what it held is in a new file")) << log;
  EXPECT_EQ(numbered(10), rowsReadByAnotherProcess(path));
  Expected<std::vector<std::string>> rows = storedRows(queue);
  ASSERT_TRUE(rows.ok()) << rows.result().message();
  EXPECT_EQ(numbered(10), *rows);
}

// A run killed while it copied a file taken away into a new one leaves the copy's temporary file beside the database,
// as large as the database. The next opening of the database removes it, but never one that a live writer holds
// locked (a process of its own, stopped before its rename; a descriptor of this process), nor another file of the
// folder; once those writers have ended, the opening after that removes theirs too.
TEST_F(SqliteTakenAwayFileTest, TheNextOpeningRemovesTheTemporaryFilesThatDeadWritersLeftAndNoOther) {
  const std::string path = dir_.file("cache.sqlite");
  SqliteDatabaseQueue queue(path, kCacheMode);
  ASSERT_TRUE(storeRow(queue, "0").ok());
  queue.close();

  // Its write first removes what dead writers left beside its target, so it starts before the dead file is made.
  ChildProgram otherProcess(buildProgramPath("platform/atomic_file_test_child"), {path, "from another process"});
  ASSERT_EQ("paused", otherProcess.line());
  const std::vector<std::string> otherProcesses = temporaryFiles(path);
  ASSERT_EQ(1u, otherProcesses.size());
  const std::string thisProcesses = ".cache.sqlite.tmp-live01";
  FileDescriptor writer(::open(dir_.file(thisProcesses).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  ASSERT_GE(writer.get(), 0);
  ASSERT_TRUE(lockNewFile(writer.get(), dir_.file(thisProcesses)).ok());
  const std::string dead = ".cache.sqlite.tmp-dead01";
  const std::vector<std::string> others = {".cache.sqlite.tmp-dead0", ".other.sqlite.tmp-dead01", "cache.sqlite.old"};
  for (const std::string& name : others) {
    ASSERT_TRUE(writeFileAtomically(dir_.file(name), "another file").ok());
  }
  ASSERT_TRUE(writeFileAtomically(dir_.file(dead), std::string(1 << 20, 'x')).ok());

  ASSERT_TRUE(storeRow(queue, "1").ok());
  const std::vector<std::string> entries = folderEntries(dir_.path());
  EXPECT_EQ(0, std::count(entries.begin(), entries.end(), dead));
  for (const std::string& name : {otherProcesses[0], thisProcesses}) {
    EXPECT_EQ(1, std::count(entries.begin(), entries.end(), name)) << name;
  }
  for (const std::string& name : others) {
    EXPECT_EQ("another file", fileContents(dir_.file(name))) << name;
  }

  otherProcess.stop(SIGKILL);
  ASSERT_EQ(-1, otherProcess.pid()) << "not ended";
  writer.reset(-1);
  queue.close();
  ASSERT_TRUE(storeRow(queue, "2").ok());
  std::vector<std::string> left = {".cache.sqlite.tmp-dead0", ".other.sqlite.tmp-dead01"};
  EXPECT_EQ(left, temporaryFiles(path));
  Expected<std::vector<std::string>> rows = storedRows(queue);
  ASSERT_TRUE(rows.ok()) << rows.result().message();
  EXPECT_EQ(numbered(3), *rows);
}

// The two looks of a connection at its file after another process took it away in each way: the look at the descriptor
// SQLite opened the file with sees a file with no name left, and takes no name, so that it does not see a file renamed;
// the look at the name sees both. The same for a connection whose descriptor SQLite took over from a connection closed
// while a third held a lock on the file.
TEST_F(SqliteTakenAwayFileTest, TheLookAtTheDescriptorSeesAFileWithNoNameLeftWithoutLookingAtItsName) {
  int caseNumber = 0;
  for (const bool takenOver : {false, true}) {
    for (const TakenAwayCase& c : kTakenAwayCases) {
      SCOPED_TRACE(std::string(c.name) + (takenOver ? ", descriptor taken over" : ""));
      const std::string path = dir_.file("case" + std::to_string(++caseNumber) + ".sqlite");
      Expected<std::unique_ptr<SqliteDatabase>> holder = SqliteDatabase::open(path, kCacheMode);
      ASSERT_TRUE(holder.ok()) << holder.result().message();
      // Reading makes the connection hold its lock on the file as long as it is open.
      ASSERT_TRUE((*holder)->execute("CREATE TABLE t (s text)").ok());
      if (takenOver) {
        Expected<std::unique_ptr<SqliteDatabase>> closed = SqliteDatabase::open(path, kCacheMode);
        ASSERT_TRUE(closed.ok()) << closed.result().message();
      }
      Expected<std::unique_ptr<SqliteDatabase>> opened = SqliteDatabase::open(path, kCacheMode);
      ASSERT_TRUE(opened.ok()) << opened.result().message();
      SqliteDatabase& db = **opened;
      EXPECT_FALSE(db.fileWasRemoved());
      EXPECT_FALSE(db.fileHasMoved());

      takeAwayInAnotherProcess(c, path);
      EXPECT_EQ(!c.keepsAName, db.fileWasRemoved());
      EXPECT_TRUE(db.fileHasMoved());
    }
  }
}

}  // namespace
}  // namespace doridoraz
