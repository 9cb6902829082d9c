#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "monitor/NMORecord.h"
#include "monitor/NMORecordDao.h"

namespace doridoraz {

// The log record table "logger_record_table". Owned by the cache manager; any thread (every statement runs on the
// cache's database queue). Writes answer false for an empty list; queries fail when the table cannot be made.
class NMOLoggerRecordDao final : public NMORecordDao {
 public:
  static constexpr char kTableName[] = "logger_record_table";

  // A log query's text and its values, in binding order.
  struct Query {
    std::string sql;
    SqliteValues args;
  };
  // Assembles the log query: records above startId, dated from startDate and to endDate (inclusive, each only when
  // given), with uploadFlag equal to flag (only when given), at one of levels (any level when the list is empty),
  // in recordId order, at most count of them.
  static Query buildLogQuery(const std::string& tableName, const std::optional<double>& startDate,
                             const std::optional<double>& endDate, int64_t startId, int64_t count,
                             const std::optional<int32_t>& flag, const std::vector<std::string>& levels);

  explicit NMOLoggerRecordDao(std::shared_ptr<SqliteDatabaseQueue> database);

  bool insertRecords(const std::vector<NMOLoggerRecord>& records);
  // Inserts one record through db, the connection of a block running on the database queue (so that the caller can
  // write several in one transaction). The table must have been made in that file (makeTableWith).
  Result insertRecordWith(SqliteDatabase& db, const NMOLoggerRecord& record);
  bool deleteRecords(const std::vector<NMOLoggerRecord>& records);
  bool updateRecords(const std::vector<NMOLoggerRecord>& records);

  // The log query without the flag condition. Level names are compared as given.
  Expected<std::vector<NMOLoggerRecord>> queryRecordsWithStartDate_endDate_startId_count_levels(
      const std::optional<double>& startDate, const std::optional<double>& endDate, int64_t startId, int64_t count,
      const std::vector<std::string>& levels);
  // The log query with the flag condition.
  Expected<std::vector<NMOLoggerRecord>> queryRecordsWithStartDate_endDate_startId_count_uploadFlag_levels(
      const std::optional<double>& startDate, const std::optional<double>& endDate, int64_t startId, int64_t count,
      int32_t flag, const std::vector<std::string>& levels);

  // The ids above startId and up to endId of the records whose uploadFlag is flag, in id order, at most count.
  Expected<std::vector<int64_t>> queryRecordIdsWithStartId_endId_count_uploadFlag(int64_t startId, int64_t endId,
                                                                                  int64_t count, int32_t flag);

  // Deletes the older half of the rows (the ceil(n / 2) lowest ids), then vacuums; true when the delete succeeded.
  bool deleteHalfLogger();
  // Whether deleteHalfLogger found no row and none was inserted since, so that it has nothing to do: the cache's size
  // cap asks at every store once the file is large, most often of a table it emptied already.
  bool knownEmpty() const { return insertsRun_.load() == insertsRunWhenFoundEmpty_.load(); }

 private:
  // Inserts run through this object, counted once each has ended (committed or not); the count when deleteHalfLogger
  // last found the table empty (never at first). Rows come into the table through these inserts only: a file replaced
  // by a fresh one or copied holds no more.
  std::atomic<uint64_t> insertsRun_{0};
  std::atomic<uint64_t> insertsRunWhenFoundEmpty_{UINT64_MAX};
};

}  // namespace doridoraz
