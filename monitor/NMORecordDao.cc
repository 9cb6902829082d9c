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
  // Two threads may both get here; the statement is idempotent. It is the first to read the file's schema, so a
  // damaged file shows here and is replaced by a fresh one (the cache's queue keeps the damaged copy).
  uint64_t file = 0;
  Result result = database_->inDatabaseReplacingDamaged([&](SqliteDatabase& db) {
    file = database_->filesReplaced();
    return db.execute(statement(createStatement_.c_str()));
  });
  if (!result.ok()) {
    // The first line is the one callers know; the cause goes on a line of its own.
    platformLog("ERROR 建表失败");
    platformLog("table %s not created: %s", tableName_.c_str(), result.message().c_str());
    return false;
  }
  createdInFile_.store(file + 1);
  return true;
}

bool NMORecordDao::runEach(const std::string& sql, const std::vector<SqliteValues>& argsList, bool vacuumAfter) {
  bool allSucceeded = true;
  Result opened = database_->inDatabase([&](SqliteDatabase& db) {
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
  return opened.ok() && allSucceeded;
}

bool NMORecordDao::deleteRecordsByIds(const std::vector<int64_t>& ids) {
  return runForEach(
      "DELETE FROM %@ WHERE recordId = ?", ids, [](int64_t id) { return SqliteValues{id}; }, /*vacuumAfter=*/true);
}

}  // namespace doridoraz
