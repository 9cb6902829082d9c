#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "monitor/NMOLoggerRecordDao.h"
#include "monitor/NMOMonitorRecordDao.h"
#include "monitor/NMORecord.h"
#include "platform/sqlite_database.h"
#include "platform/task_queue.h"
#include "platform/write_failure_log.h"

namespace doridoraz {

// The record cache: one SQLite file with the monitor and the log table, a serial cache queue for the asynchronous
// forms, a size cap that deletes the older half of the log records, and the retry policy of failed monitor records.
//
// Every operation has a synchronous form, which runs on the caller's thread, and (except adjustDatabaseSize) an
// asynchronous form ending in _block, which returns at once, runs the synchronous form on the cache queue and then
// calls the block (when given) with its result on the cache queue. Asynchronous operations run one at a time, in
// the order issued; every statement of both tables passes through one database queue.
//
// The records are a cache waiting for upload, so the file is written for speed with what a cache needs to stay
// whole: a write-ahead log synced only when it is copied into the file, and the asynchronous stores written in
// bursts, one transaction for the records offered one after another while the cache queue was busy (at most
// kMaxBurstRecords, in the order offered, the two tables mixed). A crash of the process loses at most the records
// not yet written; a power loss may also lose the last bursts; neither damages the file. A file that SQLite finds
// damaged, by whichever statement, and then again through a fresh connection whose look met no I/O error (a disk that
// fails now and then makes a sound file look damaged), is moved aside (the newest two such copies are kept) and a
// fresh one made, with its tables made again as they are needed; the operation that found the
// damage runs again on the fresh file, so a store is kept while the records of the old file are not. A failure that
// passes (a read that failed once, no descriptor left for a moment) fails the operation that met it only: the file
// stays with its records, and the next operation works on a fresh connection. An I/O error that stays at one place
// of the file (a sector that can never be read) counts as damage once looks spread over a minute have met it, and
// costs the operations that meet it meanwhile their own reads only (SqliteDatabaseQueue). A file removed while the
// cache has it open is noticed at the next operation: the records the connection holds go to a new file in its place
// before that operation, or one that wrote, reports success. A store that fails is logged once for a run of failed
// stores, and once more when a record is stored again.
//
// The library uses one default instance, shareInstance(), on the Documents folder. The name prefix, whether the
// tables were created and the database file belong to an instance, so a second cache (a test's fresh database)
// works on its own file. Any thread; shared, since queued work holds it.
class NMOCacheManager : public std::enable_shared_from_this<NMOCacheManager> {
 public:
  // At this file size or above, every store deletes the older half of the log records (10 MiB).
  static constexpr uint64_t kMaxDatabaseSize = 10 * 1024 * 1024;
  // The most records the asynchronous stores write in one transaction.
  static constexpr size_t kMaxBurstRecords = 256;

  // Sets the process-wide name prefix of the default cache. It is read once, when shareInstance() first runs; a
  // prefix set later changes nothing for the rest of the process.
  static void setDatabaseNamePrefix(std::string prefix);
  // The default cache, in the data root's Documents folder, created on first use. Its file is found at the first
  // operation that reaches the root: one that cannot reach it (no descriptor left) fails, and the next looks again.
  static std::shared_ptr<NMOCacheManager> shareInstance();
  // A cache on its own file in folder (which must exist), named by prefix.
  static std::shared_ptr<NMOCacheManager> create(const std::string& folder, const std::string& prefix);
  // "<prefix>NMODatabase.sqlite", or "RTCNMODatabase.sqlite" for an empty prefix.
  static std::string databaseFileName(const std::string& prefix);

  NMOCacheManager(const NMOCacheManager&) = delete;
  NMOCacheManager& operator=(const NMOCacheManager&) = delete;

  // The database file's path once found; before that, where it is to be found.
  std::string databasePath() const { return database_->path(); }
  // "<NMOCacheManager: 0x...>".
  std::string description() const;
  TaskQueue& queue() { return *queue_; }
  NMOMonitorRecordDao& monitorRecordDao() { return monitorRecordDao_; }
  NMOLoggerRecordDao& loggerRecordDao() { return loggerRecordDao_; }

  // Schedules the size check, then stores the record in a transaction of its own; false when it was not stored.
  bool cacheMonitor(const NMOMonitorRecord& record);
  bool cacheLogger(const NMOLoggerRecord& record);

  // Queries; an empty list when nothing matches or the query failed.
  std::vector<NMOMonitorRecord> getHighPriorityAndNotUploadedMonitorRecordsWithCount(int64_t count);
  std::vector<NMOMonitorRecord> getMonitorRecordsWithStartId_count(int64_t startId, int64_t count);
  std::vector<NMOMonitorRecord> getMonitorRecordsWithStartId_count_uploadFlag(int64_t startId, int64_t count,
                                                                              int32_t flag);
  // The level names are lowered first, so "ERROR" finds the rows stored as "error".
  std::vector<NMOLoggerRecord> getLoggerRecordsWithStartDate_endDate_startId_count_levels(
      const std::optional<double>& startDate, const std::optional<double>& endDate, int64_t startId, int64_t count,
      const std::vector<std::string>& levels);
  std::vector<NMOLoggerRecord> getLoggerRecordsWithStartDate_endDate_startId_count_uploadFlag_levels(
      const std::optional<double>& startDate, const std::optional<double>& endDate, int64_t startId, int64_t count,
      int32_t flag, const std::vector<std::string>& levels);

  // The ids of the log records above startId and up to endId whose uploadFlag is flag, in id order, at most count;
  // an empty list when none is or the query failed.
  std::vector<int64_t> getLoggerRecordIdsWithStartId_endId_count_uploadFlag(int64_t startId, int64_t endId,
                                                                            int64_t count, int32_t flag);

  bool deleteMonitor(const std::vector<NMOMonitorRecord>& records);
  bool deleteLogger(const std::vector<NMOLoggerRecord>& records);
  // The retry policy: an ordinary record at its third failed pass (uploadCount above 2) and an urgent one at its
  // first (uploadCount 1 or more) are deleted; the others are rewritten. True when both steps that ran succeeded.
  bool updateMonitor(const std::vector<NMOMonitorRecord>& records);
  // Rewrites the log records; they are never given up by count.
  bool updateLogger(const std::vector<NMOLoggerRecord>& records);

  // Schedules the size check on the cache queue: when the database is at least kMaxDatabaseSize, deletes the older
  // half of the log records ("NMOCacheManager 日志对半删除失败" in the platform log when that fails). Monitor
  // records are never removed by the cap.
  void adjustDatabaseSize();
  // The size the cap measures: the database file's size once every commit is copied into it.
  Expected<uint64_t> databaseSize();

  // The asynchronous forms.
  using BoolBlock = std::function<void(bool)>;
  using MonitorRecordsBlock = std::function<void(std::vector<NMOMonitorRecord>)>;
  using LoggerRecordsBlock = std::function<void(std::vector<NMOLoggerRecord>)>;

  // The record joins the burst being gathered; the block learns whether it was stored once its burst is written.
  void cacheMonitor_block(NMOMonitorRecord record, BoolBlock block);
  void cacheLogger_block(NMOLoggerRecord record, BoolBlock block);
  void getHighPriorityAndNotUploadedMonitorRecordsWithCount_block(int64_t count, MonitorRecordsBlock block);
  void getMonitorRecordsWithStartId_count_block(int64_t startId, int64_t count, MonitorRecordsBlock block);
  void getMonitorRecordsWithStartId_count_uploadFlag_block(int64_t startId, int64_t count, int32_t flag,
                                                           MonitorRecordsBlock block);
  void getLoggerRecordsWithStartDate_endDate_startId_count_levels_block(std::optional<double> startDate,
                                                                        std::optional<double> endDate, int64_t startId,
                                                                        int64_t count, std::vector<std::string> levels,
                                                                        LoggerRecordsBlock block);
  void getLoggerRecordsWithStartDate_endDate_startId_count_uploadFlag_levels_block(
      std::optional<double> startDate, std::optional<double> endDate, int64_t startId, int64_t count, int32_t flag,
      std::vector<std::string> levels, LoggerRecordsBlock block);
  void deleteMonitor_block(std::vector<NMOMonitorRecord> records, BoolBlock block);
  void deleteLogger_block(std::vector<NMOLoggerRecord> records, BoolBlock block);
  void updateMonitor_block(std::vector<NMOMonitorRecord> records, BoolBlock block);
  void updateLogger_block(std::vector<NMOLoggerRecord> records, BoolBlock block);

 private:
  NMOCacheManager(StorePath databasePath, const std::string& prefix);

  // Records offered to the asynchronous stores, in the order offered, with their blocks.
  struct Burst {
    struct Store {
      std::variant<NMOMonitorRecord, NMOLoggerRecord> record;
      BoolBlock block;
    };
    std::vector<Store> stores;
  };

  // Runs work on the cache queue, then block with its result (when given).
  template <typename R>
  void runOnQueue(std::function<R()> work, std::function<void(R)> block);
  // Adds store to the burst being gathered, or starts a burst with it.
  void gatherStore(Burst::Store store);
  // Queues task on the cache queue after the burst being gathered, which then takes no more stores. Needs burstMu_.
  void queueAfterBurstLocked(Task task);
  // On the cache queue: writes the burst in one transaction, then calls each block with its record's outcome.
  void writeBurst(const std::shared_ptr<Burst>& burst);
  // Writes the burst in one transaction and tells each store's outcome to storeFailures_; whether each was stored,
  // in order.
  std::vector<bool> store(const Burst& burst);
  // Each store's outcome, in order; all the commit's failure when the transaction did not commit.
  std::vector<Result> insertInOneTransaction(const Burst& burst);
  void checkDatabaseSize();

  const std::shared_ptr<SqliteDatabaseQueue> database_;
  // Every store, synchronous or in a burst, tells it its record's outcome: a run of failed stores costs the platform
  // log one line, and one more once a record is stored again.
  WriteFailureLog storeFailures_;
  NMOMonitorRecordDao monitorRecordDao_;
  NMOLoggerRecordDao loggerRecordDao_;
  const std::shared_ptr<TaskQueue> queue_;

  std::mutex burstMu_;
  // Guarded by burstMu_. The burst the last task queued on the cache queue will write, while it takes more stores.
  std::shared_ptr<Burst> gathering_;
};

}  // namespace doridoraz
