#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "monitor/NMORecord.h"
#include "monitor/NMORecordDao.h"

namespace doridoraz {

// The monitor record table "monitor_record_table". Owned by the cache manager; any thread (every statement runs on
// the cache's database queue). Writes answer false for an empty list; queries fail when the table cannot be made.
class NMOMonitorRecordDao final : public NMORecordDao {
 public:
  static constexpr char kTableName[] = "monitor_record_table";

  explicit NMOMonitorRecordDao(std::shared_ptr<SqliteDatabaseQueue> database);

  // Inserts the records in order, each alone; true only when all were inserted.
  bool insertRecords(const std::vector<NMOMonitorRecord>& records);
  // Inserts one record through db, the connection of a block running on the database queue (so that the caller can
  // write several in one transaction). The table must have been made in that file (makeTableWith).
  Result insertRecordWith(SqliteDatabase& db, const NMOMonitorRecord& record) const;
  // Deletes the records' rows by recordId, then vacuums.
  bool deleteRecords(const std::vector<NMOMonitorRecord>& records);
  // Rewrites every column of each record's row from the record.
  bool updateRecords(const std::vector<NMOMonitorRecord>& records);

  // Up to count records that never failed (uploadCount 0), urgent first, older first within an urgency.
  Expected<std::vector<NMOMonitorRecord>> queryHighPriorityAndNotUploadedRecordsWithCount(int64_t count);
  // Up to count records with recordId above startId, in recordId order.
  Expected<std::vector<NMOMonitorRecord>> queryRecordsWithStartId_count(int64_t startId, int64_t count);
  // The same, limited to records whose uploadFlag is flag.
  Expected<std::vector<NMOMonitorRecord>> queryRecordsWithStartId_count_uploadFlag(int64_t startId, int64_t count,
                                                                                   int32_t flag);
};

}  // namespace doridoraz
