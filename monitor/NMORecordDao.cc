#include "monitor/NMORecordDao.h"

#include "platform/platform_log.h"

namespace doridoraz {

NMORecordDao::NMORecordDao(std::shared_ptr<SqliteDatabaseQueue> database, std::string tableName,
                           std::string createStatement)
    : database_(std::move(database)), tableName_(std::move(tableName)), createStatement_(std::move(createStatement)) {}

std::string NMORecordDao::statement(const char* pattern) const {
  std::string text(pattern);
  for (size_t at = text.find("%@"); at != std::string::npos; at = text.find("%@", at + tableName_.size())) {
    text.replace(at, 2, tableName_);
  }
  return text;
}

void NMORecordDao::vacuum(SqliteDatabase& db) {
  // The cache's file gives back the pages just freed: a full "vacuum" would rewrite the whole file after every
  // upload, holding the database, and the records waiting for it piling up, for as long.
  (void)db.execute("PRAGMA incremental_vacuum");
  (void)db.execute("PRAGMA wal_checkpoint(TRUNCATE)");
}

bool NMORecordDao::createTableIfNotCreated() {
  if (createdInFile_.load() == database_->filesReplaced() + 1) {
    return true;
  }
  // It is the first statement to read the file's schema, so a damaged file often shows here; it is replaced by a fresh
  // one (the cache's queue keeps the damaged copy) and the table made there.
  Result result = database_->inDatabaseReplacingDamaged([&](SqliteDatabase& db) { return makeTableWith(db); });
  if (!result.ok()) {
    // The first failure of a run is told; the next ones only counted.
    if (tableFailuresInARow_.fetch_add(1) == 0) {
      // The first line is the one callers know; the cause goes on a line of its own.
      platformLog("ERROR 建表失败");
      platformLog("table %s not created: %s", tableName_.c_str(), result.message().c_str());
    }
    return false;
  }
  if (const uint64_t failed = tableFailuresInARow_.exchange(0); failed > 0) {
    platformLog("table %s made after %llu failed attempts", tableName_.c_str(),
                static_cast<unsigned long long>(failed));
  }
  return true;
}

Result NMORecordDao::makeTableWith(SqliteDatabase& db) {
  // Inside a block the count is that of the file the block runs on.
  const uint64_t file = database_->filesReplaced();
  if (createdInFile_.load() == file + 1) {
    return Result::success();
  }
  if (Result made = db.execute(statement(createStatement_.c_str())); !made.ok()) {
    return made;
  }
  if (const int64_t highest = highestIdHandedOut_.load(); highest > 0) {
    // A table just made in a fresh file has no row in the sequence table; one already numbered is left as it is.
    Result numbered = db.execute(
        "INSERT INTO sqlite_sequence (name, seq) SELECT ?1, ?2 WHERE NOT EXISTS "
        "(SELECT 1 FROM sqlite_sequence WHERE name = ?1)",
        {tableName_, highest});
    if (!numbered.ok()) {
      return numbered;
    }
  }
  createdInFile_.store(file + 1);
  return Result::success();
}

void NMORecordDao::noteIdHandedOut(int64_t id) {
  int64_t highest = highestIdHandedOut_.load();
  while (id > highest && !highestIdHandedOut_.compare_exchange_weak(highest, id)) {
  }
}

Result NMORecordDao::inDatabaseWithTable(const std::function<Result(SqliteDatabase&)>& block) {
  return database_->inDatabaseReplacingDamaged([&](SqliteDatabase& db) {
    if (Result made = makeTableWith(db); !made.ok()) {
      return made;
    }
    return block(db);
  });
}

bool NMORecordDao::runEach(const std::string& sql, const std::vector<SqliteValues>& argsList, bool vacuumAfter) {
  bool allSucceeded = true;
  Result ran = inDatabaseWithTable([&](SqliteDatabase& db) {
    allSucceeded = true;
    for (const SqliteValues& args : argsList) {
      if (!db.execute(sql, args).ok()) {
        allSucceeded = false;
      }
    }
    if (vacuumAfter) {
      vacuum(db);
    }
    return Result::success();
  });
  return ran.ok() && allSucceeded;
}

bool NMORecordDao::deleteRecordsByIds(const std::vector<int64_t>& ids) {
  return runForEach(
      "DELETE FROM %@ WHERE recordId = ?", ids, [](int64_t id) { return SqliteValues{id}; }, /*vacuumAfter=*/true);
}

}  // namespace doridoraz
