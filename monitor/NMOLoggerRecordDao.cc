/*
 * Keeps log records in a SQLite table through the shared record-table base. Each statement text
 * below names the table as %@ and goes through statement() before it runs, while the log query is
 * assembled with the table name put into its text. Rows become records, and records become bound
 * values, through the helpers below. Inserts are counted in an atomic, and deleteHalfLogger stores
 * that count when it finds the table empty, so knownEmpty can skip later trims until an insert
 * runs. A trim deletes the lower half of the ids and vacuums only when rows went.
 */
#include "monitor/NMOLoggerRecordDao.h"

namespace doridoraz {

namespace {

// The column order of the insert and the update must match columnValues: date, strategy,
// uploadFlag, uploadCount, level, content.
constexpr char kCreateLogger[] =
    "CREATE TABLE IF NOT EXISTS %@ (recordId integer PRIMARY KEY AUTOINCREMENT, date float, strategy integer, "
    "uploadFlag integer, uploadCount integer, level text, content text)";
constexpr char kInsertLogger[] =
    "INSERT INTO %@ (date, strategy, uploadFlag, uploadCount, level, content) VALUES (?, ?, ?, ?, ?, ?)";
// Its seventh placeholder is the row's recordId, which comes after the six column values.
constexpr char kUpdateLogger[] =
    "UPDATE %@ SET date = ?, strategy = ?, uploadFlag = ?, uploadCount = ?, level = ?, content = ? WHERE recordId = ?";
// startId is exclusive and endId inclusive; the values are bound as startId, endId, flag, count.
constexpr char kIdsInRange[] =
    "SELECT recordId FROM %@ WHERE recordId > ? AND recordId <= ? AND uploadFlag = ? ORDER BY recordId LIMIT ?";
// One row, one column, read by position with int64At(0).
constexpr char kCount[] = "SELECT COUNT(recordId) FROM %@";
// The portable form of "DELETE ... ORDER BY recordId LIMIT ?": the same rows, by a condition on their ids.
constexpr char kDeleteOldest[] =
    "DELETE FROM %@ WHERE recordId IN (SELECT recordId FROM %@ ORDER BY recordId ASC LIMIT ?)";

// The date is read as optional, matching sqliteValueOrNull on write, so a record stored without a
// date comes back without one.
NMOLoggerRecord loggerRecordFromRow(const SqliteRow& row) {
  NMOLoggerRecord record;
  record.recordId = row.int64("recordId");
  record.date = row.optionalDouble("date");
  record.strategy = row.int64("strategy");
  record.uploadFlag = row.int64("uploadFlag");
  record.uploadCount = row.int64("uploadCount");
  record.level = row.text("level");
  record.content = row.text("content");
  return record;
}

// A record of which only the id was read.
NMOLoggerRecord loggerRecordIdFromRow(const SqliteRow& row) {
  // kIdsInRange selects only recordId, so only it is read; the other fields keep their defaults.
  NMOLoggerRecord record;
  record.recordId = row.int64("recordId");
  return record;
}

// The order must be that of the columns in kInsertLogger and the SET of kUpdateLogger; a change on
// one side only would put values in the wrong columns.
SqliteValues columnValues(const NMOLoggerRecord& record) {
  return {sqliteValueOrNull(record.date),
          record.strategy,
          record.uploadFlag,
          record.uploadCount,
          record.level,
          record.content};
}

}  // namespace

NMOLoggerRecordDao::NMOLoggerRecordDao(std::shared_ptr<SqliteDatabaseQueue> database)
    : NMORecordDao(std::move(database), kTableName, kCreateLogger) {}

NMOLoggerRecordDao::Query NMOLoggerRecordDao::buildLogQuery(const std::string& tableName,
                                                            const std::optional<double>& startDate,
                                                            const std::optional<double>& endDate, int64_t startId,
                                                            int64_t count, const std::optional<int32_t>& flag,
                                                            const std::vector<std::string>& levels) {
  // Each condition below appends its text and its value together, so args stays in placeholder
  // order.
  Query query{"SELECT * FROM " + tableName + " WHERE recordId > ?", {startId}};
  if (startDate) {
    query.sql += " AND date >= ?";
    query.args.emplace_back(*startDate);
  }
  if (endDate) {
    query.sql += " AND date <= ?";
    query.args.emplace_back(*endDate);
  }
  if (flag) {
    query.sql += " AND uploadFlag = ?";
    query.args.emplace_back(int64_t{*flag});
  }
  // The levels form one parenthesised OR group, e.g. {"info","error"} gives " AND (level = ? OR
  // level = ?)"; without the parentheses OR would bind looser than AND, and every error row would
  // match whatever the dates.
  for (size_t i = 0; i < levels.size(); ++i) {
    query.sql += i == 0 ? " AND (level = ?" : " OR level = ?";
    query.args.emplace_back(levels[i]);
  }
  // The group is closed only if it was opened; an empty list adds no level condition.
  if (!levels.empty()) {
    query.sql += ")";
  }
  // The log pull's cursor takes the last row as the highest id, so the order is stated.
  query.sql += " ORDER BY recordId LIMIT ?";
  // count is bound last to match the final LIMIT. With startDate, flag 0, levels {"warn"} and
  // count 50, the args are {startId, startDate, 0, "warn", 50}.
  query.args.emplace_back(count);
  return query;
}

bool NMOLoggerRecordDao::insertRecords(const std::vector<NMOLoggerRecord>& records) {
  // Counted once per call, after insertEach ends, whether or not it inserted; knownEmpty needs
  // only that the count moves.
  const bool inserted = insertEach(kInsertLogger, records, &columnValues);
  insertsRun_.fetch_add(1);
  return inserted;
}

Result NMOLoggerRecordDao::insertRecordWith(SqliteDatabase& db, const NMOLoggerRecord& record) {
  Result inserted = db.execute(statement(kInsertLogger), columnValues(record));
  // Counted while the database queue is held, which a count of the rows waits for.
  insertsRun_.fetch_add(1);
  return inserted;
}

bool NMOLoggerRecordDao::deleteRecords(const std::vector<NMOLoggerRecord>& records) {
  return deleteRecordsByIds(recordIdsOf(records));
}

bool NMOLoggerRecordDao::updateRecords(const std::vector<NMOLoggerRecord>& records) {
  return updateEach(kUpdateLogger, records, &columnValues);
}

Expected<std::vector<NMOLoggerRecord>> NMOLoggerRecordDao::queryRecordsWithStartDate_endDate_startId_count_levels(
    const std::optional<double>& startDate, const std::optional<double>& endDate, int64_t startId, int64_t count,
    const std::vector<std::string>& levels) {
  // No flag, so the query has no uploadFlag condition.
  Query query = buildLogQuery(tableName(), startDate, endDate, startId, count, std::nullopt, levels);
  return queryRecords(query.sql, query.args, &loggerRecordFromRow);
}

Expected<std::vector<NMOLoggerRecord>>
NMOLoggerRecordDao::queryRecordsWithStartDate_endDate_startId_count_uploadFlag_levels(
    const std::optional<double>& startDate, const std::optional<double>& endDate, int64_t startId, int64_t count,
    int32_t flag, const std::vector<std::string>& levels) {
  Query query = buildLogQuery(tableName(), startDate, endDate, startId, count, flag, levels);
  return queryRecords(query.sql, query.args, &loggerRecordFromRow);
}

Expected<std::vector<int64_t>> NMOLoggerRecordDao::queryRecordIdsWithStartId_endId_count_uploadFlag(int64_t startId,
                                                                                                    int64_t endId,
                                                                                                    int64_t count,
                                                                                                    int32_t flag) {
  // The flag is widened to int64 to be bound; the order follows the placeholders of kIdsInRange.
  Expected<std::vector<NMOLoggerRecord>> records =
      queryRecords(statement(kIdsInRange), {startId, endId, int64_t{flag}, count}, &loggerRecordIdFromRow);
  if (!records.ok()) {
    // The failure is passed on as it is, with no ids.
    return records.result();
  }
  return recordIdsOf(*records);
}

bool NMOLoggerRecordDao::deleteHalfLogger() {
  // Checked before the table or the queue is touched, so a repeated trim of a table already found
  // empty does no database work. insertsRunWhenFoundEmpty_ starts at UINT64_MAX, so this cannot
  // hold before a first empty count.
  if (knownEmpty()) {
    return true;
  }
  if (!createTableIfNotCreated()) {
    return false;
  }
  Result deleted = inDatabaseWithTable([&](SqliteDatabase& db) {
    // No insert runs while this block holds the database queue: the rows counted are those of the inserts counted.
    const uint64_t inserts = insertsRun_.load();
    // The count is read before the rows are counted, so it is stored below only if no insert came
    // between.
    int64_t rows = 0;
    if (Result counted = db.query(statement(kCount), {}, [&](const SqliteRow& row) { rows = row.int64At(0); });
        !counted.ok()) {
      return counted;
    }
    // Rounds up: 5 rows delete 3, 1 row deletes 1, and 0 rows give 0.
    const int64_t oldest = (rows + 1) / 2;  // ceil(rows x 0.5)
    // Without log rows there is nothing to delete, and no page to give back: above the cap every store of a record
    // asks for this, and would otherwise rewrite the log into the file each time.
    if (oldest == 0) {
      // knownEmpty now holds until the next insert moves insertsRun_.
      insertsRunWhenFoundEmpty_.store(inserts);
      return Result::success();
    }
    Result result = db.execute(statement(kDeleteOldest), {oldest});
    // The vacuum runs only when the delete removed rows; its own outcome is not returned, only the
    // delete's.
    if (db.changes() > 0) {
      vacuum(db);
    }
    return result;
  });
  // Finding the table empty counts as success.
  return deleted.ok();
}

}  // namespace doridoraz
