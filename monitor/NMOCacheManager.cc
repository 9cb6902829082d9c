#include "monitor/NMOCacheManager.h"

#include <cctype>
#include <cstdio>
#include <mutex>

#include "platform/data_root.h"
#include "platform/dispatch.h"
#include "platform/platform_log.h"

namespace doridoraz {

namespace {

// Records are written once in order and read once to be uploaded, so pages read again are few: a small page cache
// costs little time, where SQLite's default of about 2 MiB stays resident once the table has been that large.
constexpr int kPageCacheKiB = 256;
// A file that SQLite finds damaged is moved aside and a fresh one made; the newest two damaged copies stay beside it
// for a look later, so that a file that keeps breaking cannot fill the disk.
constexpr int kDamagedCopiesKept = 2;

// Never destroyed, as the manager that reads it is not.
struct PrefixSlot {
  std::mutex mu;
  // Guarded by mu.
  std::string prefix;
};

PrefixSlot& prefixSlot() {
  static PrefixSlot* const slot = new PrefixSlot;
  return *slot;
}

std::vector<std::string> lowered(std::vector<std::string> levels) {
  for (std::string& level : levels) {
    for (char& c : level) {
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  return levels;
}

template <typename Record>
std::vector<Record> orEmpty(Expected<std::vector<Record>> records) {
  return records.ok() ? std::move(records).value() : std::vector<Record>{};
}

// The outcome of a record whose table could not be made (the cause is logged where it was tried).
Result tableNotMade(const NMORecordDao& dao) {
  return Result::failure(Result::kGeneric, "table " + dao.tableName() + " not created");
}

}  // namespace

void NMOCacheManager::setDatabaseNamePrefix(std::string prefix) {
  PrefixSlot& slot = prefixSlot();
  std::lock_guard<std::mutex> lock(slot.mu);
  slot.prefix = std::move(prefix);
}

std::shared_ptr<NMOCacheManager> NMOCacheManager::shareInstance() {
  // Never destroyed: records may still be stored while the process exits.
  static const auto* const instance = [] {
    std::string prefix;
    {
      PrefixSlot& slot = prefixSlot();
      std::lock_guard<std::mutex> lock(slot.mu);
      prefix = slot.prefix;
    }
    return new std::shared_ptr<NMOCacheManager>(
        new NMOCacheManager(StorePath(StorePath::Folder::kDocuments, databaseFileName(prefix)), prefix));
  }();
  return *instance;
}

std::shared_ptr<NMOCacheManager> NMOCacheManager::create(const std::string& folder, const std::string& prefix) {
  return std::shared_ptr<NMOCacheManager>(
      new NMOCacheManager(StorePath(folder + "/" + databaseFileName(prefix)), prefix));
}

std::string NMOCacheManager::databaseFileName(const std::string& prefix) {
  return prefix.empty() ? "RTCNMODatabase.sqlite" : prefix + "NMODatabase.sqlite";
}

NMOCacheManager::NMOCacheManager(StorePath databasePath, const std::string& prefix)
    : database_(std::make_shared<SqliteDatabaseQueue>(
          std::move(databasePath), SqliteFileMode{SqliteJournal::kWriteAheadLog, /*incrementalVacuum=*/true,
                                                  kPageCacheKiB, kDamagedCopiesKept})),
      storeFailures_("monitoring cache " + database_->path(), nullptr),
      monitorRecordDao_(database_),
      loggerRecordDao_(database_),
      queue_(createSerialQueue(prefix.empty() ? "NMODB.cache." + description()
                                              : prefix + ".NMODB.cache." + description())) {}

std::string NMOCacheManager::description() const {
  char text[64];
  std::snprintf(text, sizeof(text), "<NMOCacheManager: %p>", static_cast<const void*>(this));
  return text;
}

template <typename R>
void NMOCacheManager::runOnQueue(std::function<R()> work, std::function<void(R)> block) {
  std::lock_guard<std::mutex> lock(burstMu_);
  // The task holds the cache, so nothing queued is dropped while it waits.
  queueAfterBurstLocked([self = shared_from_this(), work = std::move(work), block = std::move(block)] {
    R result = work();
    if (block) {
      block(std::move(result));
    }
  });
}

void NMOCacheManager::queueAfterBurstLocked(Task task) {
  // Stores offered from now on go after this task: an operation sees every store offered before it, and none after.
  gathering_.reset();
  queue_->async(std::move(task));
}

// ---- Bursts of asynchronous stores

void NMOCacheManager::gatherStore(Burst::Store store) {
  std::lock_guard<std::mutex> lock(burstMu_);
  if (!gathering_ || gathering_->stores.size() >= kMaxBurstRecords) {
    auto burst = std::make_shared<Burst>();
    queueAfterBurstLocked([self = shared_from_this(), burst] { self->writeBurst(burst); });
    gathering_ = std::move(burst);
  }
  gathering_->stores.push_back(std::move(store));
}

void NMOCacheManager::writeBurst(const std::shared_ptr<Burst>& burst) {
  {
    std::lock_guard<std::mutex> lock(burstMu_);
    if (gathering_ == burst) {
      gathering_.reset();
    }
  }
  // One size check for the burst, after it is written.
  adjustDatabaseSize();
  const std::vector<bool> stored = store(*burst);
  for (size_t i = 0; i < stored.size(); ++i) {
    if (const BoolBlock& block = burst->stores[i].block) {
      block(stored[i]);
    }
  }
}

std::vector<bool> NMOCacheManager::store(const Burst& burst) {
  const std::vector<Result> outcomes = insertInOneTransaction(burst);
  std::vector<bool> stored;
  stored.reserve(outcomes.size());
  for (const Result& outcome : outcomes) {
    storeFailures_.told(outcome);
    stored.push_back(outcome.ok());
  }
  return stored;
}

std::vector<Result> NMOCacheManager::insertInOneTransaction(const Burst& burst) {
  bool hasMonitor = false;
  bool hasLogger = false;
  for (const Burst::Store& store : burst.stores) {
    (std::holds_alternative<NMOMonitorRecord>(store.record) ? hasMonitor : hasLogger) = true;
  }
  // A table that cannot be made fails its own records only.
  const bool monitorMade = hasMonitor && monitorRecordDao_.createTableIfNotCreated();
  const bool loggerMade = hasLogger && loggerRecordDao_.createTableIfNotCreated();
  std::vector<Result> outcomes;
  // A burst that finds the file damaged is written again in the fresh file that replaces it, where its tables are
  // made again: the damaged file with what the first run wrote is set aside.
  Result committed = database_->inDatabaseReplacingDamaged([&](SqliteDatabase& db) {
    outcomes.clear();
    const bool monitorReady = monitorMade && monitorRecordDao_.makeTableWith(db).ok();
    const bool loggerReady = loggerMade && loggerRecordDao_.makeTableWith(db).ok();
    return db.transaction([&]() -> Result {
      for (const Burst::Store& store : burst.stores) {
        const auto& record = store.record;
        Result inserted;
        if (const auto* monitor = std::get_if<NMOMonitorRecord>(&record)) {
          inserted = monitorReady ? monitorRecordDao_.insertRecordWith(db, *monitor) : tableNotMade(monitorRecordDao_);
        } else if (const auto* logger = std::get_if<NMOLoggerRecord>(&record)) {
          inserted = loggerReady ? loggerRecordDao_.insertRecordWith(db, *logger) : tableNotMade(loggerRecordDao_);
        }
        if (!inserted.ok() && !db.inTransaction()) {
          // SQLite rolled the whole transaction back (a full disk, say): nothing of the burst stays.
          return inserted;
        }
        // A failed insert leaves the others; like a store of its own, it alone is not stored.
        outcomes.push_back(std::move(inserted));
      }
      return Result::success();
    });
  });
  if (!committed.ok()) {
    outcomes.assign(burst.stores.size(), committed);
  }
  return outcomes;
}

// ---- Stores and the size cap

bool NMOCacheManager::cacheMonitor(const NMOMonitorRecord& record) {
  adjustDatabaseSize();
  return store(Burst{{Burst::Store{record, nullptr}}})[0];
}

bool NMOCacheManager::cacheLogger(const NMOLoggerRecord& record) {
  adjustDatabaseSize();
  return store(Burst{{Burst::Store{record, nullptr}}})[0];
}

void NMOCacheManager::adjustDatabaseSize() {
  // The check can only delete log records: with none to delete it would do nothing, and above the cap every store
  // would wake the cache queue for it.
  if (loggerRecordDao_.knownEmpty()) {
    return;
  }
  queue_->async([self = shared_from_this()] { self->checkDatabaseSize(); });
}

Expected<uint64_t> NMOCacheManager::databaseSize() {
  uint64_t bytes = 0;
  Result measured = database_->inDatabase([&](SqliteDatabase& db) {
    Expected<uint64_t> size = db.databaseBytes();
    if (!size.ok()) {
      return size.result();
    }
    bytes = *size;
    return Result::success();
  });
  if (!measured.ok()) {
    return measured;
  }
  return bytes;
}

void NMOCacheManager::checkDatabaseSize() {
  // Without a file there is nothing to measure (opening the database here would make one). The files' sizes bound the
  // database's from above: below the cap SQLite need not be asked, and the connection stays free for the stores.
  Expected<uint64_t> files = database_->fileSizeWithLog();
  if (!files.ok() || *files < kMaxDatabaseSize) {
    return;
  }
  Expected<uint64_t> size = databaseSize();
  if (!size.ok() || *size < kMaxDatabaseSize) {
    return;
  }
  if (!loggerRecordDao_.deleteHalfLogger()) {
    platformLog("NMOCacheManager 日志对半删除失败");
  }
}

// ---- Queries

std::vector<NMOMonitorRecord> NMOCacheManager::getHighPriorityAndNotUploadedMonitorRecordsWithCount(int64_t count) {
  return orEmpty(monitorRecordDao_.queryHighPriorityAndNotUploadedRecordsWithCount(count));
}

std::vector<NMOMonitorRecord> NMOCacheManager::getMonitorRecordsWithStartId_count(int64_t startId, int64_t count) {
  return orEmpty(monitorRecordDao_.queryRecordsWithStartId_count(startId, count));
}

std::vector<NMOMonitorRecord> NMOCacheManager::getMonitorRecordsWithStartId_count_uploadFlag(int64_t startId,
                                                                                             int64_t count,
                                                                                             int32_t flag) {
  return orEmpty(monitorRecordDao_.queryRecordsWithStartId_count_uploadFlag(startId, count, flag));
}

std::vector<NMOLoggerRecord> NMOCacheManager::getLoggerRecordsWithStartDate_endDate_startId_count_levels(
    const std::optional<double>& startDate, const std::optional<double>& endDate, int64_t startId, int64_t count,
    const std::vector<std::string>& levels) {
  return orEmpty(loggerRecordDao_.queryRecordsWithStartDate_endDate_startId_count_levels(startDate, endDate, startId,
                                                                                         count, lowered(levels)));
}

std::vector<NMOLoggerRecord> NMOCacheManager::getLoggerRecordsWithStartDate_endDate_startId_count_uploadFlag_levels(
    const std::optional<double>& startDate, const std::optional<double>& endDate, int64_t startId, int64_t count,
    int32_t flag, const std::vector<std::string>& levels) {
  return orEmpty(loggerRecordDao_.queryRecordsWithStartDate_endDate_startId_count_uploadFlag_levels(
      startDate, endDate, startId, count, flag, lowered(levels)));
}

std::vector<int64_t> NMOCacheManager::getLoggerRecordIdsWithStartId_endId_count_uploadFlag(int64_t startId,
                                                                                           int64_t endId, int64_t count,
                                                                                           int32_t flag) {
  Expected<std::vector<int64_t>> ids =
      loggerRecordDao_.queryRecordIdsWithStartId_endId_count_uploadFlag(startId, endId, count, flag);
  return ids.ok() ? std::move(ids).value() : std::vector<int64_t>{};
}

// ---- Deletes and updates

bool NMOCacheManager::deleteMonitor(const std::vector<NMOMonitorRecord>& records) {
  return monitorRecordDao_.deleteRecords(records);
}

bool NMOCacheManager::deleteLogger(const std::vector<NMOLoggerRecord>& records) {
  return loggerRecordDao_.deleteRecords(records);
}

bool NMOCacheManager::updateMonitor(const std::vector<NMOMonitorRecord>& records) {
  std::vector<NMOMonitorRecord> givenUp;
  std::vector<NMOMonitorRecord> kept;
  for (const NMOMonitorRecord& record : records) {
    const bool passesUsedUp = (record.urgency == NMOMonitorRecord::kOrdinary && record.uploadCount > 2) ||
                              (record.urgency == NMOMonitorRecord::kUrgent && record.uploadCount >= 1);
    (passesUsedUp ? givenUp : kept).push_back(record);
  }
  bool succeeded = true;
  if (!givenUp.empty()) {
    succeeded = monitorRecordDao_.deleteRecords(givenUp);
  }
  if (!kept.empty()) {
    succeeded = monitorRecordDao_.updateRecords(kept) && succeeded;
  }
  return succeeded;
}

bool NMOCacheManager::updateLogger(const std::vector<NMOLoggerRecord>& records) {
  return loggerRecordDao_.updateRecords(records);
}

// ---- Asynchronous forms

void NMOCacheManager::cacheMonitor_block(NMOMonitorRecord record, BoolBlock block) {
  gatherStore(Burst::Store{std::move(record), std::move(block)});
}

void NMOCacheManager::cacheLogger_block(NMOLoggerRecord record, BoolBlock block) {
  gatherStore(Burst::Store{std::move(record), std::move(block)});
}

void NMOCacheManager::getHighPriorityAndNotUploadedMonitorRecordsWithCount_block(int64_t count,
                                                                                 MonitorRecordsBlock block) {
  runOnQueue<std::vector<NMOMonitorRecord>>(
      [this, count] { return getHighPriorityAndNotUploadedMonitorRecordsWithCount(count); }, std::move(block));
}

void NMOCacheManager::getMonitorRecordsWithStartId_count_block(int64_t startId, int64_t count,
                                                               MonitorRecordsBlock block) {
  runOnQueue<std::vector<NMOMonitorRecord>>(
      [this, startId, count] { return getMonitorRecordsWithStartId_count(startId, count); }, std::move(block));
}

void NMOCacheManager::getMonitorRecordsWithStartId_count_uploadFlag_block(int64_t startId, int64_t count, int32_t flag,
                                                                          MonitorRecordsBlock block) {
  runOnQueue<std::vector<NMOMonitorRecord>>(
      [this, startId, count, flag] { return getMonitorRecordsWithStartId_count_uploadFlag(startId, count, flag); },
      std::move(block));
}

void NMOCacheManager::getLoggerRecordsWithStartDate_endDate_startId_count_levels_block(std::optional<double> startDate,
                                                                                       std::optional<double> endDate,
                                                                                       int64_t startId, int64_t count,
                                                                                       std::vector<std::string> levels,
                                                                                       LoggerRecordsBlock block) {
  runOnQueue<std::vector<NMOLoggerRecord>>(
      [this, startDate, endDate, startId, count, levels = std::move(levels)] {
        return getLoggerRecordsWithStartDate_endDate_startId_count_levels(startDate, endDate, startId, count, levels);
      },
      std::move(block));
}

void NMOCacheManager::getLoggerRecordsWithStartDate_endDate_startId_count_uploadFlag_levels_block(
    std::optional<double> startDate, std::optional<double> endDate, int64_t startId, int64_t count, int32_t flag,
    std::vector<std::string> levels, LoggerRecordsBlock block) {
  runOnQueue<std::vector<NMOLoggerRecord>>(
      [this, startDate, endDate, startId, count, flag, levels = std::move(levels)] {
        return getLoggerRecordsWithStartDate_endDate_startId_count_uploadFlag_levels(startDate, endDate, startId, count,
                                                                                     flag, levels);
      },
      std::move(block));
}

void NMOCacheManager::deleteMonitor_block(std::vector<NMOMonitorRecord> records, BoolBlock block) {
  runOnQueue<bool>([this, records = std::move(records)] { return deleteMonitor(records); }, std::move(block));
}

void NMOCacheManager::deleteLogger_block(std::vector<NMOLoggerRecord> records, BoolBlock block) {
  runOnQueue<bool>([this, records = std::move(records)] { return deleteLogger(records); }, std::move(block));
}

void NMOCacheManager::updateMonitor_block(std::vector<NMOMonitorRecord> records, BoolBlock block) {
  runOnQueue<bool>([this, records = std::move(records)] { return updateMonitor(records); }, std::move(block));
}

void NMOCacheManager::updateLogger_block(std::vector<NMOLoggerRecord> records, BoolBlock block) {
  runOnQueue<bool>([this, records = std::move(records)] { return updateLogger(records); }, std::move(block));
}

}  // namespace doridoraz
