#pragma once

#include <json/value.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "monitor/NMOCacheManager.h"
#include "monitor/NMORecord.h"
#include "monitor/NMOUploadProtect.h"
#include "platform/clock.h"
#include "platform/task_queue.h"
#include "platform/timer.h"
#include "platform/user_defaults.h"

namespace doridoraz {

// The outcome of one monitor batch.
struct NMOMonitorUploadResult {
  // The limiter stopped the batch, or monitor uploads are switched off.
  bool nmoIsLimit = false;
  // The delegate accepted the batch.
  bool nmoIsSuccess = false;
  // The batch's records were deleted or rewritten as their outcome asks; a loop stops when this is false, so a
  // batch that cannot leave the table is never sent again and again.
  bool recordsSettled = true;
  // Nothing was sent (the delegate could not send it now, or the process ends): the records stay as they were.
  bool notSent = false;
};

// The outcome of one log batch.
struct NMOLogUploadResult {
  // The delegate accepted the batch.
  bool success = false;
  // As for a monitor batch.
  bool recordsSettled = true;
  bool notSent = false;
};

// Moves stored records from the cache to the upload delegate of NMOConfig, at most 20 per call.
//
// Monitor records go by three roads: manual (on request, upload type 2), timed (a repeating 12 s timer on the main
// queue, upload type 1), and the road of records that failed before. Log records go by the log pull (a date range
// and levels) and the road of failed log records. The manual and timed roads share monitorQueue, the failed monitor
// road has failedMonitorQueue, both log roads share logQueue; each runs one operation at a time, and an operation
// reads the cache with its synchronous forms and calls the delegate on its queue's thread. A manual, timed or failed
// monitor upload asked for while its queue holds an operation is dropped; log pulls always queue.
// Monitor uploads ask the limiter first (not counted) and before each delegate call (counted). Records are marked
// failed only by a batch that was sent and failed: one that the delegate could not send (NMOUploadOutcome::kNotSent)
// leaves its records and the road's cursor as they were, and ends the road's pass (the timed road tries again at its
// next firing).
//
// At a normal end of the process, finishUploadsOnTheirWay() hands no more batches to the delegate and waits, within a
// bound, for those on their way to be settled, so that a batch the remote side took is not sent again by the next run.
//
// The library uses one instance, shareInstance(), on the default cache. The cursors of the failed roads and the log
// pull belong to an instance, hence to its cache, and only grow; the log pull's never passes a record that no pull
// sent. Any thread; shared, since queued work holds it.
class NMOUploadManager : public std::enable_shared_from_this<NMOUploadManager> {
 public:
  static constexpr int64_t kBatchSize = 20;
  static constexpr std::chrono::seconds kUploadInterval{12};

  // The library's upload manager: the default cache (opened on first use) and the standard user defaults.
  static std::shared_ptr<NMOUploadManager> shareInstance();
  // An upload manager of cache whose limiter keeps its state in limitStore (which must outlive it); clock gives the
  // limiter's "now" (null: the process clock).
  static std::shared_ptr<NMOUploadManager> create(std::shared_ptr<NMOCacheManager> cache, UserDefaults& limitStore,
                                                  const Clock* clock = nullptr);

  ~NMOUploadManager();
  NMOUploadManager(const NMOUploadManager&) = delete;
  NMOUploadManager& operator=(const NMOUploadManager&) = delete;

  // The manual road: when monitor uploads are on, the upload type is 2, monitorQueue is idle and the limiter lets
  // it, queues one operation that uploads never-failed records, urgent first, until none are left or the limiter
  // stops it.
  void uploadMonitorByManual();
  // The failed monitor road: when monitor uploads are on, its queue is idle and the limiter lets it, queues one
  // operation that uploads the records marked failed above its cursor (each at most once per instance).
  void uploadFailedMonitor();
  // The failed log road: when log uploads are on, queues one operation that uploads the failed log records above its
  // cursor.
  void uploadFailedLogs();
  // The failed monitor road, then the failed log road.
  void uploadFailedData();
  // The log pull: when log uploads are on, queues one operation that uploads the never-failed log records dated in
  // the range (each bound inclusive, only when given) at one of levels (any level for an empty list), above the
  // cursor shared by every pull of this instance.
  void uploadLoggerRecordsWithStartDate_endDate_levels(std::optional<double> startDate, std::optional<double> endDate,
                                                       std::vector<std::string> levels);
  // Starts the 12 s timer when the upload type is 1 and no timer runs; the first firing comes 12 s later.
  void startLooper();
  // Stops the timer, if any.
  void stopLooper();
  // Hands an object to the limiter; anything else is ignored.
  void setLimitConfig(const Json::Value& config);
  // For the end of the process: from now on no batch is handed to the delegate (its records stay for the next run),
  // and the calling thread waits until the batches handed over before have been settled (the delegate answered and
  // their records were deleted or marked), or until bound has passed. True when none is left on its way. Any thread
  // but an upload queue's.
  bool finishUploadsOnTheirWay(Duration bound);

  // The timer's action: one timed batch, stopping the timer when it finds nothing or is stopped.
  void uploadMonitorTimerMethod();
  // The manual road once its switches were checked.
  void uploadPolymerizeMonitorByManual();
  // Queues one timed batch (type 1, monitor uploads on, monitorQueue idle, not limited); completion then gets false
  // when the batch found no record, was limited or could not settle its records, true otherwise. Nothing is queued,
  // and completion is not called, when a condition fails.
  void uploadPolymerizeMonitorByCirculate(std::function<void(bool)> completion);
  // The failed monitor road once its switch was checked.
  void uploadPolymerizeMonitorByCirculateForFail();

  // One monitor batch: checks the limiter, deletes records whose content is no JSON object, offers the others to
  // the delegate up to twice (asking the limiter again before the second try; none after a failure for good or a
  // batch not sent), then deletes them on success or, when a try was sent and failed, marks them failed and applies
  // the retry policy. A batch stopped by the limiter, not sent, or not handed over because the process ends changes
  // no record.
  NMOMonitorUploadResult uploadMonitorToServer(std::vector<NMOMonitorRecord> records);
  // One log batch: deletes records whose content is no JSON object, offers the others once, then deletes them on
  // success or marks them failed when it was sent and failed (log records are never given up).
  NMOLogUploadResult uploadLogToServer(std::vector<NMOLoggerRecord> records);

  // The running timer, or null.
  std::shared_ptr<Timer> timer() const;
  NMOUploadProtect& protect() { return protect_; }

 private:
  NMOUploadManager(std::shared_ptr<NMOCacheManager> cache, UserDefaults& limitStore, const Clock* clock);

  std::shared_ptr<NMOCacheManager> cache() const;
  // The limiter's answer; a pre-check is never counted, an attempt check is when let through.
  bool preCheckIsLimited();
  bool attemptCheckIsLimited();
  // Claims an idle queue flag in one step, then asks the limiter (a pre-check); true when the caller now holds the
  // flag. False, with the flag left as it was, when an operation holds it or the limiter refuses.
  bool claimIdleUnlessLimited(std::atomic<bool>& busy);
  // A batch handed to the delegate, counted as on its way (finishUploadsOnTheirWay waits for it) until it goes.
  class BatchOnItsWay {
   public:
    explicit BatchOnItsWay(NMOUploadManager& manager) : manager_(manager) {}
    ~BatchOnItsWay() { manager_.endSending(); }
    BatchOnItsWay(const BatchOnItsWay&) = delete;
    BatchOnItsWay& operator=(const BatchOnItsWay&) = delete;

   private:
    NMOUploadManager& manager_;
  };
  // A batch is handed to the delegate: none, and nothing counted, once the process ends.
  std::optional<BatchOnItsWay> beginSending();
  // A batch is settled.
  void endSending();
  // Whether the process ends (finishUploadsOnTheirWay).
  bool ending();

  void runManualRoad();
  bool runTimedBatch();
  void runFailedMonitorRoad();
  void runLogPull(const std::optional<double>& startDate, const std::optional<double>& endDate,
                  const std::vector<std::string>& levels);
  // Moves the log pull's cursor over the records of sent (read by a pull, in id order, to be sent now) that follow it
  // without a never-failed record between them that the pull left out: the cursor never passes a record no pull sent.
  void moveLogCursorOver(const std::vector<NMOLoggerRecord>& sent);
  void runFailedLogRoad();

  // Constant after construction. Null for the library's instance, which opens the default cache on first use.
  const std::shared_ptr<NMOCacheManager> cache_;
  NMOUploadProtect protect_;
  const std::shared_ptr<TaskQueue> monitorQueue_;
  const std::shared_ptr<TaskQueue> failedMonitorQueue_;
  const std::shared_ptr<TaskQueue> logQueue_;

  // Whether monitorQueue_ / failedMonitorQueue_ holds an operation (waiting or running).
  std::atomic<bool> monitorQueueBusy_{false};
  std::atomic<bool> failedMonitorQueueBusy_{false};

  // Used only on logQueue_.
  int64_t maxLoggerId_ = 0;
  int64_t maxFailedLoggerId_ = 0;
  // Used only on failedMonitorQueue_.
  int64_t maxFailedMonitorId_ = 0;

  mutable std::mutex timerMu_;
  // Guarded by timerMu_.
  std::shared_ptr<Timer> timer_;

  std::mutex sendingMu_;
  std::condition_variable allSettled_;
  // Guarded by sendingMu_. The batches handed to the delegate and not yet settled; whether the process ends.
  int batchesOnTheirWay_ = 0;
  bool ending_ = false;
};

}  // namespace doridoraz
