/*
 * Keeps monitor records in a SQLite table through the shared record-table base, with statement
 * texts that name the table as %@ and go through statement() before they run. Records become bound
 * values in one column order and rows become records again, so the insert and update texts and the
 * helpers must agree. The queries serve uploads: one picks records never tried yet, urgent first,
 * and two read forward from an id cursor, with or without a flag condition.
 */
#include "monitor/NMOMonitorRecordDao.h"

namespace doridoraz {

namespace {

// The column order of the insert and the update must match columnValues: date, strategy, urgency,
// uploadFlag, uploadCount, content.
constexpr char kCreateMonitor[] =
    "CREATE TABLE IF NOT EXISTS %@ (recordId integer PRIMARY KEY AUTOINCREMENT, date float, strategy integer, "
    "urgency integer, uploadFlag integer, uploadCount integer, content text)";
constexpr char kInsertMonitor[] =
    "INSERT INTO %@ (date, strategy, urgency, uploadFlag, uploadCount, content) VALUES (?, ?, ?, ?, ?, ?)";
// The final placeholder is the row's recordId, after the six column values.
constexpr char kUpdateMonitor[] =
    "UPDATE %@ SET date = ?, strategy = ?, urgency = ?, uploadFlag = ?, uploadCount = ?, content = ? WHERE recordId = "
    "?";
// Older first within an urgency, so that a batch is always the same records for the same table.
constexpr char kHighPriority[] = "SELECT * FROM %@ WHERE uploadCount = ? ORDER BY urgency ASC, recordId ASC LIMIT ?";
// The upload manager's cursors take the last row as the highest id, so the order is stated.
constexpr char kFromId[] = "SELECT * FROM %@ WHERE recordId > ? ORDER BY recordId LIMIT ?";
// The values are bound as startId, flag, count.
constexpr char kFromIdWithFlag[] = "SELECT * FROM %@ WHERE recordId > ? AND uploadFlag = ? ORDER BY recordId LIMIT ?";

// The date is read as optional, matching sqliteValueOrNull on write.
NMOMonitorRecord monitorRecordFromRow(const SqliteRow& row) {
  NMOMonitorRecord record;
  record.recordId = row.int64("recordId");
  record.date = row.optionalDouble("date");
  record.strategy = row.int64("strategy");
  record.urgency = row.int64("urgency");
  record.uploadFlag = row.int64("uploadFlag");
  record.uploadCount = row.int64("uploadCount");
  record.content = row.text("content");
  return record;
}

// The order must be that of kInsertMonitor and of the SET in kUpdateMonitor.
SqliteValues columnValues(const NMOMonitorRecord& record) {
  return {sqliteValueOrNull(record.date),
          record.strategy,
          record.urgency,
          record.uploadFlag,
          record.uploadCount,
          record.content};
}

}  // namespace

NMOMonitorRecordDao::NMOMonitorRecordDao(std::shared_ptr<SqliteDatabaseQueue> database)
    : NMORecordDao(std::move(database), kTableName, kCreateMonitor) {}

bool NMOMonitorRecordDao::insertRecords(const std::vector<NMOMonitorRecord>& records) {
  // Unlike the log table, inserts here are not counted, since no trim asks whether this table is
  // empty.
  return insertEach(kInsertMonitor, records, &columnValues);
}

Result NMOMonitorRecordDao::insertRecordWith(SqliteDatabase& db, const NMOMonitorRecord& record) const {
  return db.execute(statement(kInsertMonitor), columnValues(record));
}

bool NMOMonitorRecordDao::deleteRecords(const std::vector<NMOMonitorRecord>& records) {
  return deleteRecordsByIds(recordIdsOf(records));
}

bool NMOMonitorRecordDao::updateRecords(const std::vector<NMOMonitorRecord>& records) {
  return updateEach(kUpdateMonitor, records, &columnValues);
}

Expected<std::vector<NMOMonitorRecord>> NMOMonitorRecordDao::queryHighPriorityAndNotUploadedRecordsWithCount(
    int64_t count) {
  // uploadCount 0 is bound first, then count. Urgency 1 sorts before 2, so from ids 1 (urgency 2),
  // 2 (1) and 3 (1) a count of 2 gives ids 2 and 3.
  return queryRecords(statement(kHighPriority), {int64_t{0}, count}, &monitorRecordFromRow);
}

Expected<std::vector<NMOMonitorRecord>> NMOMonitorRecordDao::queryRecordsWithStartId_count(int64_t startId,
                                                                                           int64_t count) {
  return queryRecords(statement(kFromId), {startId, count}, &monitorRecordFromRow);
}

Expected<std::vector<NMOMonitorRecord>> NMOMonitorRecordDao::queryRecordsWithStartId_count_uploadFlag(int64_t startId,
                                                                                                      int64_t count,
                                                                                                      int32_t flag) {
  // The flag is widened to int64 to be bound.
  return queryRecords(statement(kFromIdWithFlag), {startId, int64_t{flag}, count}, &monitorRecordFromRow);
}

}  // namespace doridoraz
