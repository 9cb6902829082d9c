/*
 * Moves stored monitor and log records from the cache to the upload delegate in batches, on three
 * serial queues: never-failed monitors, failed monitors, and logs. Each road reads a batch, and
 * uploadMonitorToServer or uploadLogToServer parses it, offers it to the delegate, then deletes
 * delivered records or marks failed ones. A request limiter guards the monitor roads before
 * queuing and before each offer. Id cursors let the failed and log roads walk past records that
 * stay, and beginSending with finishUploadsOnTheirWay lets the process end wait for batches under
 * way.
 */
#include "monitor/NMOUploadManager.h"

#include <utility>

#include "monitor/NMOConfig.h"
#include "monitor/NMOUtil.h"
#include "platform/dispatch.h"

namespace doridoraz {

namespace {

// Splits records into those whose content is a JSON object (parsed into batch, kept in order in sendable) and
// those whose content is not (bad).
template <typename Record>
void splitByContent(const std::vector<Record>& records, Json::Value& batch, std::vector<Record>& sendable,
                    std::vector<Record>& bad) {
  // Reset to an empty array, so a batch of only bad records still yields an array; sendable and
  // bad are appended to, never cleared.
  batch = Json::Value(Json::arrayValue);
  for (const Record& record : records) {
    // A record for which jsonToDict returns nothing goes to bad, and the caller deletes it instead
    // of sending it.
    if (std::optional<Json::Value> object = NMOUtil::jsonToDict(record.content)) {
      batch.append(std::move(*object));
      sendable.push_back(record);
    } else {
      bad.push_back(record);
    }
  }
}

// Marks each record failed once more: flag 1 and the count raised by one, so a record at count 2
// leaves at 3; the caller writes the rows back.
template <typename Record>
void markFailed(std::vector<Record>& records) {
  for (Record& record : records) {
    record.uploadFlag = 1;
    record.uploadCount += 1;
  }
}

}  // namespace

// The shared manager has a null cache_, so cache() asks NMOCacheManager on every call; it uses the
// standard user defaults for its limiter and no clock.
std::shared_ptr<NMOUploadManager> NMOUploadManager::shareInstance() {
  // Never destroyed: uploads may still be asked for while the process exits.
  static const auto* const instance =
      new std::shared_ptr<NMOUploadManager>(new NMOUploadManager(nullptr, UserDefaults::standard(), nullptr));
  return *instance;
}

// Made inside a shared_ptr because the queued blocks take shared_from_this and the timer takes
// weak_from_this.
std::shared_ptr<NMOUploadManager> NMOUploadManager::create(std::shared_ptr<NMOCacheManager> cache,
                                                           UserDefaults& limitStore, const Clock* clock) {
  return std::shared_ptr<NMOUploadManager>(new NMOUploadManager(std::move(cache), limitStore, clock));
}

NMOUploadManager::NMOUploadManager(std::shared_ptr<NMOCacheManager> cache, UserDefaults& limitStore, const Clock* clock)
    : cache_(std::move(cache)),
      protect_(limitStore, clock),
      monitorQueue_(createSerialQueue("NMOUploadManager.monitorQueue")),
      failedMonitorQueue_(createSerialQueue("NMOUploadManager.failedMonitorQueue")),
      logQueue_(createSerialQueue("NMOUploadManager.logQueue")) {}

// The timer block holds the manager only weakly, so a firing after this point finds nothing to
// call.
NMOUploadManager::~NMOUploadManager() { stopLooper(); }

// A null cache_ means the shared cache, looked up again on each call.
std::shared_ptr<NMOCacheManager> NMOUploadManager::cache() const {
  return cache_ ? cache_ : NMOCacheManager::shareInstance();
}

// True means the caller now holds busy and must store false when its block ends; when the limiter
// refuses, busy is given back at once.
bool NMOUploadManager::claimIdleUnlessLimited(std::atomic<bool>& busy) {
  // Checking that the queue is idle and taking it is one step, so two callers never both queue.
  bool idle = false;
  if (!busy.compare_exchange_strong(idle, true)) {
    return false;
  }
  if (preCheckIsLimited()) {
    busy.store(false);
    return false;
  }
  return true;
}

// Sets countFlag to false, while attemptCheckIsLimited leaves it as the limiter passes it; used
// only to decide whether to queue.
bool NMOUploadManager::preCheckIsLimited() {
  bool limited = false;
  protect_.checkRequestLimit([&](bool isLimited, bool& countFlag, const Json::Value&) {
    limited = isLimited;
    countFlag = false;
  });
  return limited;
}

// Used just before each offer to the delegate, with countFlag left as the limiter sets it.
bool NMOUploadManager::attemptCheckIsLimited() {
  bool limited = false;
  protect_.checkRequestLimit([&](bool isLimited, bool&, const Json::Value&) { limited = isLimited; });
  return limited;
}

// A config that is not a JSON object, null included, is ignored and the limiter keeps its
// settings.
void NMOUploadManager::setLimitConfig(const Json::Value& config) {
  if (config.isObject()) {
    protect_.setLimitConfig(config);
  }
}

// ---- Manual and timed roads

void NMOUploadManager::uploadMonitorByManual() {
  // Runs only for the manual upload type; the timed type goes through startLooper.
  const NMOConfig& config = NMOConfig::sharedInstance();
  if (!config.monitorIsUpload() || config.uploadType() != NMOConfig::kUploadTypeManual) {
    return;
  }
  uploadPolymerizeMonitorByManual();
}

void NMOUploadManager::uploadPolymerizeMonitorByManual() {
  if (!claimIdleUnlessLimited(monitorQueueBusy_)) {
    return;
  }
  // The strong pointer keeps the manager alive until the road ends, and busy is freed only after
  // it returns, so a request made meanwhile is dropped, not queued.
  monitorQueue_->async([self = shared_from_this()] {
    self->runManualRoad();
    self->monitorQueueBusy_.store(false);
  });
}

// Sends batches of up to kBatchSize never-failed monitor records until none are left or a batch
// stops the road.
void NMOUploadManager::runManualRoad() {
  std::vector<int64_t> previousIds;
  for (;;) {
    std::vector<NMOMonitorRecord> records = cache()->getHighPriorityAndNotUploadedMonitorRecordsWithCount(kBatchSize);
    if (records.empty()) {
      return;
    }
    // Every record read leaves the never-failed set (deleted or marked); the same batch again means it could not.
    std::vector<int64_t> ids = recordIdsOf(records);
    // For example, a batch whose delete and update both failed reads back with the same ids, and
    // without this check the loop would resend it forever.
    if (ids == previousIds) {
      return;
    }
    previousIds = std::move(ids);
    NMOMonitorUploadResult result = uploadMonitorToServer(std::move(records));
    // Stops on the limiter, on a batch not sent (it waits for a later run), or when the cache
    // could not delete or mark the records.
    if (result.nmoIsLimit || result.notSent || !result.recordsSettled) {
      return;
    }
  }
}

// Only for the timed type and only one timer at a time; timerMu_ keeps stopLooper from running
// between the check and the store.
void NMOUploadManager::startLooper() {
  std::lock_guard<std::mutex> lock(timerMu_);
  if (NMOConfig::sharedInstance().uploadType() != NMOConfig::kUploadTypeTimed || timer_) {
    return;
  }
  // Fires on the main queue every kUploadInterval; the weak pointer means the timer alone never
  // keeps the manager alive.
  timer_ = Timer::scheduleRepeating(mainQueue(), kUploadInterval, [weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      self->uploadMonitorTimerMethod();
    }
  });
}

void NMOUploadManager::stopLooper() {
  std::lock_guard<std::mutex> lock(timerMu_);
  if (timer_) {
    timer_->invalidate();
    timer_.reset();
  }
}

std::shared_ptr<Timer> NMOUploadManager::timer() const {
  std::lock_guard<std::mutex> lock(timerMu_);
  return timer_;
}

// The timer stops when a batch reports nothing more to send; a later startLooper starts it again.
void NMOUploadManager::uploadMonitorTimerMethod() {
  if (!NMOConfig::sharedInstance().monitorIsUpload()) {
    return;
  }
  uploadPolymerizeMonitorByCirculate([weak = weak_from_this()](bool more) {
    if (auto self = weak.lock(); self && !more) {
      self->stopLooper();
    }
  });
}

// When upload is off, the type is not timed, the queue is busy or the limiter refuses, completion
// is never called, so the timer keeps firing.
void NMOUploadManager::uploadPolymerizeMonitorByCirculate(std::function<void(bool)> completion) {
  const NMOConfig& config = NMOConfig::sharedInstance();
  if (!config.monitorIsUpload() || config.uploadType() != NMOConfig::kUploadTypeTimed) {
    return;
  }
  if (!claimIdleUnlessLimited(monitorQueueBusy_)) {
    return;
  }
  monitorQueue_->async([self = shared_from_this(), completion = std::move(completion)] {
    // busy is cleared before completion runs.
    const bool more = self->runTimedBatch();
    self->monitorQueueBusy_.store(false);
    if (completion) {
      completion(more);
    }
  });
}

// One batch per firing; the result says whether firings should go on: false when nothing was read,
// when the limiter stopped the batch, or when the records could not be settled.
bool NMOUploadManager::runTimedBatch() {
  std::vector<NMOMonitorRecord> records = cache()->getHighPriorityAndNotUploadedMonitorRecordsWithCount(kBatchSize);
  if (records.empty()) {
    return false;
  }
  NMOMonitorUploadResult result = uploadMonitorToServer(std::move(records));
  // Records that cannot be settled would be sent again at every firing; records not sent wait for the next firing.
  return !result.nmoIsLimit && result.recordsSettled;
}

// ---- Failed monitor road

void NMOUploadManager::uploadFailedMonitor() {
  if (!NMOConfig::sharedInstance().monitorIsUpload()) {
    return;
  }
  uploadPolymerizeMonitorByCirculateForFail();
}

// Unlike the timed road, this one does not check the upload type.
void NMOUploadManager::uploadPolymerizeMonitorByCirculateForFail() {
  if (!claimIdleUnlessLimited(failedMonitorQueueBusy_)) {
    return;
  }
  failedMonitorQueue_->async([self = shared_from_this()] {
    self->runFailedMonitorRoad();
    self->failedMonitorQueueBusy_.store(false);
  });
}

// Reads failed records (flag 1) from maxFailedMonitorId_ on; the cursor is kept across runs and
// moves to the last id of each batch, so records marked again behind it are not read again by this
// walk.
void NMOUploadManager::runFailedMonitorRoad() {
  for (;;) {
    std::vector<NMOMonitorRecord> records =
        cache()->getMonitorRecordsWithStartId_count_uploadFlag(maxFailedMonitorId_, kBatchSize, 1);
    if (records.empty()) {
      return;
    }
    // The cursor moves before sending: a batch with ids 41 to 60 leaves it at 60, and cursor keeps
    // the old value for the roll-back below.
    const int64_t cursor = std::exchange(maxFailedMonitorId_, records.back().recordId);
    NMOMonitorUploadResult result = uploadMonitorToServer(std::move(records));
    if (result.notSent) {
      // Not sent: the next pass offers them again.
      maxFailedMonitorId_ = cursor;
      return;
    }
    if (result.nmoIsLimit || !result.recordsSettled) {
      return;
    }
  }
}

// ---- Log roads

void NMOUploadManager::uploadFailedLogs() {
  if (!NMOConfig::sharedInstance().loggerIsUpload()) {
    return;
  }
  // Log pulls and this road share logQueue_, so they run one after another; there is no busy flag
  // or limiter, so each call queues a run.
  logQueue_->async([self = shared_from_this()] { self->runFailedLogRoad(); });
}

// Each road checks its own upload switch.
void NMOUploadManager::uploadFailedData() {
  uploadFailedMonitor();
  uploadFailedLogs();
}

void NMOUploadManager::uploadLoggerRecordsWithStartDate_endDate_levels(std::optional<double> startDate,
                                                                       std::optional<double> endDate,
                                                                       std::vector<std::string> levels) {
  if (!NMOConfig::sharedInstance().loggerIsUpload()) {
    return;
  }
  // levels is moved into the block; the optional dates are copied.
  logQueue_->async([self = shared_from_this(), startDate, endDate, levels = std::move(levels)] {
    self->runLogPull(startDate, endDate, levels);
  });
}

void NMOUploadManager::runLogPull(const std::optional<double>& startDate, const std::optional<double>& endDate,
                                  const std::vector<std::string>& levels) {
  // The pull goes on past the records it leaves out (of another date or level, or dated ahead of its range after the
  // clock went back), the shared cursor only up to the first of them, so that a later pull still finds them.
  int64_t readUpTo = maxLoggerId_;
  // readUpTo is this pull's own position and always moves to the last id read, while the shared
  // maxLoggerId_ moves only as far as moveLogCursorOver allows; flag 0 selects never-failed
  // records.
  for (;;) {
    std::vector<NMOLoggerRecord> records =
        cache()->getLoggerRecordsWithStartDate_endDate_startId_count_uploadFlag_levels(startDate, endDate, readUpTo,
                                                                                       kBatchSize, 0, levels);
    if (records.empty()) {
      return;
    }
    readUpTo = records.back().recordId;
    // Saved before moveLogCursorOver, so a batch that was not sent puts the shared cursor back
    // where this batch began.
    const int64_t cursor = maxLoggerId_;
    moveLogCursorOver(records);
    const NMOLogUploadResult result = uploadLogToServer(std::move(records));
    if (result.notSent) {
      // Not sent: a later pull finds them again.
      maxLoggerId_ = cursor;
      return;
    }
    if (!result.recordsSettled) {
      return;
    }
  }
}

// Walks the cache's ids beside the sent records, both in ascending order, moving maxLoggerId_ to
// each id that was sent and stopping at the first that was not. Asking for one id more than were
// sent is enough to reach that first gap. For example, with cursor 10, sent ids 11, 12 and 14, and
// cache ids 11, 12 and 13, the cursor stops at 12, so a later pull still finds 13.
void NMOUploadManager::moveLogCursorOver(const std::vector<NMOLoggerRecord>& sent) {
  // The never-failed records above the cursor, up to the last one sent: sent ones, then (past the first gap) one
  // left out. The records sent are still never-failed here, so no answer at all means that the query failed.
  const std::vector<int64_t> ids = cache()->getLoggerRecordIdsWithStartId_endId_count_uploadFlag(
      maxLoggerId_, sent.back().recordId, static_cast<int64_t>(sent.size()) + 1, 0);
  auto next = sent.begin();
  for (const int64_t id : ids) {
    while (next != sent.end() && next->recordId < id) {
      ++next;
    }
    if (next == sent.end() || next->recordId != id) {
      return;
    }
    maxLoggerId_ = id;
  }
}

// Like the failed monitor road, but for logs, with no date or level filter and no limiter check.
void NMOUploadManager::runFailedLogRoad() {
  for (;;) {
    std::vector<NMOLoggerRecord> records =
        cache()->getLoggerRecordsWithStartDate_endDate_startId_count_uploadFlag_levels(
            std::nullopt, std::nullopt, maxFailedLoggerId_, kBatchSize, 1, {});
    if (records.empty()) {
      return;
    }
    const int64_t cursor = std::exchange(maxFailedLoggerId_, records.back().recordId);
    const NMOLogUploadResult result = uploadLogToServer(std::move(records));
    if (result.notSent) {
      maxFailedLoggerId_ = cursor;
      return;
    }
    if (!result.recordsSettled) {
      return;
    }
  }
}

// ---- Batches

NMOMonitorUploadResult NMOUploadManager::uploadMonitorToServer(std::vector<NMOMonitorRecord> records) {
  NMOMonitorUploadResult result;
  const NMOConfig& config = NMOConfig::sharedInstance();
  // Upload switched off reports as limited, which stops every monitor road.
  if (!config.monitorIsUpload()) {
    result.nmoIsLimit = true;
    return result;
  }
  if (records.empty()) {
    return result;
  }
  // Checked once here and again before a second offer.
  if (attemptCheckIsLimited()) {
    result.nmoIsLimit = true;
    return result;
  }
  Json::Value batch;
  std::vector<NMOMonitorRecord> sendable;
  std::vector<NMOMonitorRecord> bad;
  splitByContent(records, batch, sendable, bad);
  // A failed delete of bad records leaves the batch unsettled, so the roads stop, but the good
  // records are still sent.
  if (!bad.empty() && !cache()->deleteMonitor(bad)) {
    result.recordsSettled = false;
  }
  if (sendable.empty()) {
    return result;
  }
  std::shared_ptr<NMOProtocol> delegate = config.uploadDelegate();
  // beginSending counts the batch in batchesOnTheirWay_ for finishUploadsOnTheirWay to wait on;
  // once the process has begun to end, it refuses and the batch counts as not sent.
  const std::optional<BatchOnItsWay> onItsWay = beginSending();
  if (!onItsWay) {
    result.notSent = true;
    return result;
  }
  bool sent = false;
  if (delegate && delegate->uploadMonitors) {
    // At most two offers. kFailed then kDelivered deletes the records, and kFailed twice marks
    // them. kFailedForGood marks them after one offer. kNotSent on the first offer leaves them
    // untouched, but after a failed first offer they are marked.
    for (int attempt = 0; attempt < 2 && !result.nmoIsSuccess; ++attempt) {
      if (attempt > 0 && ending()) {
        // The process ends: a second try might be taken with no one left to hear it.
        break;
      }
      if (attempt > 0 && attemptCheckIsLimited()) {
        // Stopped by the limiter: the records keep their flag and count.
        result.nmoIsLimit = true;
        return result;
      }
      const NMOUploadOutcome outcome = delegate->uploadMonitors(batch);
      if (outcome == NMOUploadOutcome::kNotSent) {
        break;
      }
      sent = true;
      result.nmoIsSuccess = outcome == NMOUploadOutcome::kDelivered;
      if (outcome == NMOUploadOutcome::kFailedForGood) {
        break;
      }
    }
  } else {
    // No delegate to send with: the retry policy gives the records up in the end.
    sent = true;
  }
  // Exactly one outcome: delivered records are deleted, sent but failed ones are marked and
  // written back, and unsent ones stay as they are with notSent set.
  bool settled = true;
  if (result.nmoIsSuccess) {
    settled = cache()->deleteMonitor(sendable);
  } else if (sent) {
    markFailed(sendable);
    settled = cache()->updateMonitor(sendable);
  } else {
    result.notSent = true;
  }
  // A failed delete of bad records above keeps the result unsettled even when this write
  // succeeded.
  result.recordsSettled = result.recordsSettled && settled;
  return result;
}

// A log batch gets one offer and no limiter check; with loggers off or no records, the default
// result is returned.
NMOLogUploadResult NMOUploadManager::uploadLogToServer(std::vector<NMOLoggerRecord> records) {
  NMOLogUploadResult result;
  const NMOConfig& config = NMOConfig::sharedInstance();
  if (!config.loggerIsUpload() || records.empty()) {
    return result;
  }
  Json::Value batch;
  std::vector<NMOLoggerRecord> sendable;
  std::vector<NMOLoggerRecord> bad;
  splitByContent(records, batch, sendable, bad);
  if (!bad.empty() && !cache()->deleteLogger(bad)) {
    result.recordsSettled = false;
  }
  if (sendable.empty()) {
    return result;
  }
  std::shared_ptr<NMOProtocol> delegate = config.uploadDelegate();
  const std::optional<BatchOnItsWay> onItsWay = beginSending();
  if (!onItsWay) {
    result.notSent = true;
    return result;
  }
  // A missing delegate or member counts as kFailed, and kFailedForGood is treated like kFailed
  // below, so both mark the records.
  const NMOUploadOutcome outcome =
      delegate && delegate->uploadLogs ? delegate->uploadLogs(batch) : NMOUploadOutcome::kFailed;
  result.success = outcome == NMOUploadOutcome::kDelivered;
  bool settled = true;
  if (result.success) {
    settled = cache()->deleteLogger(sendable);
  } else if (outcome != NMOUploadOutcome::kNotSent) {
    markFailed(sendable);
    settled = cache()->updateLogger(sendable);
  } else {
    result.notSent = true;
  }
  result.recordsSettled = result.recordsSettled && settled;
  return result;
}

// ---- The end of the process

std::optional<NMOUploadManager::BatchOnItsWay> NMOUploadManager::beginSending() {
  std::lock_guard<std::mutex> lock(sendingMu_);
  if (ending_) {
    return std::nullopt;
  }
  ++batchesOnTheirWay_;
  return std::optional<BatchOnItsWay>(std::in_place, *this);
}

bool NMOUploadManager::ending() {
  std::lock_guard<std::mutex> lock(sendingMu_);
  return ending_;
}

// Notified outside the lock; each waiter checks the count again under the lock.
void NMOUploadManager::endSending() {
  {
    std::lock_guard<std::mutex> lock(sendingMu_);
    --batchesOnTheirWay_;
  }
  allSettled_.notify_all();
}

// Sets ending_ for good and waits up to bound for the counted batches to end; true when all ended
// in time, false on timeout. The roads keep running, but none of their later batches is sent.
bool NMOUploadManager::finishUploadsOnTheirWay(Duration bound) {
  std::unique_lock<std::mutex> lock(sendingMu_);
  ending_ = true;
  // Real time, not the process clock: the process ends whatever its clock says.
  return allSettled_.wait_for(lock, bound, [this] { return batchesOnTheirWay_ == 0; });
}

}  // namespace doridoraz
