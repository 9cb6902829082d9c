#include "platform/background_file.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/atomic_file.h"
#include "platform/passing_failure.h"

namespace doridoraz {

namespace {

// How long no use tries a change again after the tries-th try that uses asked for in a row failed (tries at least
// 1): kFirstRetryWait, doubling up to kLongestRetryWait.
Duration retryWait(int tries) {
  Duration wait = BackgroundFile::kFirstRetryWait;
  for (int n = 1; n < tries && wait < BackgroundFile::kLongestRetryWait; ++n) {
    wait *= 2;
  }
  return std::min(wait, BackgroundFile::kLongestRetryWait);
}

}  // namespace

// What the queue's tasks share with the object; they hold it weakly.
struct BackgroundFile::Shared {
  struct Change {
    bool removal = false;
    Contents contents;
  };

  Shared(StorePath path, size_t maxReadBytes, std::shared_ptr<WriteFailureLog> failureLog)
      : path(std::move(path)), maxReadBytes(maxReadBytes), failureLog(std::move(failureLog)) {}

  // Each read and change walks to the file's folder again, and reaches the file in the folder that walk checked.
  Expected<std::string> readNow() const {
    Expected<HeldFolder> folder = path.folder();
    return folder.ok() ? readWholeFile(*folder, path.fileName(), maxReadBytes) : Expected<std::string>(folder.result());
  }

  Result apply(const Change& change) const {
    Expected<HeldFolder> folder = path.folder();
    if (!folder.ok()) {
      return folder.result();
    }
    if (change.removal) {
      return removeFile(*folder, path.fileName());
    }
    Expected<std::string> text = change.contents();
    return text.ok() ? writeFileAtomically(*folder, path.fileName(), *text) : text.result();
  }

  // A wait during which no use tries the change again, started when a use's try failed for a passing reason.
  struct RetryWait {
    Duration length;
    uint64_t generation;
  };

  // Takes the change that waits and applies it; one that fails waits again, unless a newer change took its place
  // meanwhile. Taking and applying under applyMu keeps the changes in order between the queue and the destructor.
  // atUse: the try was asked for by a use of the store (applyFailedChangeSoon()); when it fails for a reason that may
  // pass, returns the wait that the caller is to end (endRetryWait) once its length has passed. No clock is read here,
  // so that a try that meets no descriptor left needs none.
  std::optional<RetryWait> applyWaiting(bool atUse = false) {
    std::lock_guard<std::mutex> applying(applyMu);
    return applyWaitingHeld(atUse, nullptr);
  }

  // applyWaiting with applyMu held; written (when given) is set when a write was applied.
  std::optional<RetryWait> applyWaitingHeld(bool atUse, bool* written) {
    std::optional<Change> change;
    {
      std::lock_guard<std::mutex> lock(mu);
      change = std::exchange(waiting, std::nullopt);
      applyScheduled = false;
      failedWaiting.store(false, std::memory_order_relaxed);
    }
    if (!change) {
      return std::nullopt;
    }
    const Result applied = apply(*change);
    std::optional<RetryWait> wait;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (applied.ok()) {
        triesAtUses = 0;
        if (change->removal) {
          forgetHeldLocked();
        } else {
          holdLocked(std::move(change->contents));
          if (written != nullptr) {
            *written = true;
          }
        }
      } else if (!waiting) {
        waiting = std::move(change);
        // A failure that stays waits for the next change, flush or end: trying it at uses would only fail again.
        if (isPassingFailure(applied)) {
          failedWaiting.store(true, std::memory_order_relaxed);
          if (atUse) {
            triesAtUses = std::min(triesAtUses + 1, kMostCountedTries);
            inRetryWait = true;
            wait = RetryWait{retryWait(triesAtUses), ++retryWaitGeneration};
          }
        }
      }
    }
    if (failureLog) {
      failureLog->told(applied);
    }
    return wait;
  }

  // What the file holds is what contents makes. mu held.
  void holdLocked(Contents contents) {
    held = std::move(contents);
    holdsContents.store(true, std::memory_order_relaxed);
    // The next use starts the wait before the file is looked at.
    nextLookNs.store(0, std::memory_order_relaxed);
  }

  // The file is gone by this object's own hand: nothing is to bring it back. mu held.
  void forgetHeldLocked() {
    held.reset();
    holdsContents.store(false, std::memory_order_relaxed);
  }

  // The text read is what the file holds, until this object writes it or removes it. mu held.
  void tookReadLocked(const Expected<std::string>& text) {
    if (!text.ok() || text->empty()) {
      return;
    }
    if (!held) {
      holdLocked([text = *text] { return Expected<std::string>(text); });
    }
  }

  // When the file that this object knows has been taken away and no change waits, writes it again (one that fails
  // waits as any failed change does, and may return a wait as applyWaiting does). A name that leads to anything, a
  // file another process put there included, is left as it is; so is a file whose folder cannot be walked to now.
  std::optional<RetryWait> writeAgainIfRemoved() {
    std::lock_guard<std::mutex> applying(applyMu);
    Contents contents;
    {
      std::lock_guard<std::mutex> lock(mu);
      lookScheduled = false;
      if (waiting || !held) {
        return std::nullopt;
      }
      contents = *held;
    }
    Expected<HeldFolder> folder = path.folder();
    if (!folder.ok()) {
      return std::nullopt;
    }
    const Expected<bool> there = isThere(*folder, path.fileName());
    if (!there.ok() || *there) {
      return std::nullopt;
    }
    {
      std::lock_guard<std::mutex> lock(mu);
      // A change made meanwhile writes the file itself.
      if (waiting) {
        return std::nullopt;
      }
      waiting = Change{false, std::move(contents)};
    }
    bool written = false;
    std::optional<RetryWait> wait = applyWaitingHeld(/*atUse=*/true, &written);
    if (written && failureLog) {
      failureLog->note("the file was taken away; written again with what the store holds");
    }
    return wait;
  }

  // Has the queue end wait once its length has passed; nothing for no wait.
  static void endRetryWaitLater(const std::weak_ptr<TaskQueue>& weakQueue, const std::weak_ptr<Shared>& weak,
                                const std::optional<RetryWait>& wait) {
    if (auto queue = weakQueue.lock(); queue && wait) {
      queue->asyncAfter(wait->length, [weak, generation = wait->generation] {
        if (auto shared = weak.lock()) {
          shared->endRetryWait(generation);
        }
      });
    }
  }

  // Ends the wait of generation, unless a newer change ended it already.
  void endRetryWait(uint64_t generation) {
    std::lock_guard<std::mutex> lock(mu);
    if (generation == retryWaitGeneration) {
      inRetryWait = false;
    }
  }

  const StorePath path;
  const size_t maxReadBytes;
  const std::shared_ptr<WriteFailureLog> failureLog;

  std::mutex applyMu;

  std::mutex mu;
  // Guarded by mu.
  bool readAheadStarted = false;
  bool readTaken = false;
  std::optional<Expected<std::string>> readAhead;
  std::optional<Change> waiting;
  bool applyScheduled = false;
  // The failed tries that uses asked for since the last change or success, up to kMostCountedTries; whether no use
  // may try the change now; the wait's generation, which a new change moves on.
  int triesAtUses = 0;
  bool inRetryWait = false;
  uint64_t retryWaitGeneration = 0;
  // The change that waits is one that failed for a reason that may pass. Written under mu; read without it as the
  // cheap test of a store's use.
  std::atomic<bool> failedWaiting{false};
  // Guarded by mu. What the file holds as this object last knew it (its last write that succeeded, or the text it
  // read): none before it knew any and once it removed the file. Whether a look at the file is on its way.
  std::optional<Contents> held;
  bool lookScheduled = false;
  // Whether held is set, and the monotonic time (in nanoseconds) from which a use may have the file looked at, 0 until
  // the first use after the file was last written or read. Written under mu, or by a use with a compare-and-swap; read
  // without it as the cheap test of a store's use.
  std::atomic<bool> holdsContents{false};
  std::atomic<int64_t> nextLookNs{0};

  // Past this many failed tries the wait is the longest anyway.
  static constexpr int kMostCountedTries = 64;
};

BackgroundFile::BackgroundFile(StorePath path, std::shared_ptr<TaskQueue> queue, size_t maxReadBytes,
                               std::shared_ptr<WriteFailureLog> failureLog, Duration writeDelay)
    : shared_(std::make_shared<Shared>(std::move(path), maxReadBytes, std::move(failureLog))),
      queue_(std::move(queue)),
      writeDelay_(writeDelay) {}

BackgroundFile::~BackgroundFile() { flush(); }

void BackgroundFile::readAhead() {
  {
    std::lock_guard<std::mutex> lock(shared_->mu);
    if (std::exchange(shared_->readAheadStarted, true)) {
      return;
    }
  }
  queue_->async([weak = std::weak_ptr<Shared>(shared_)] {
    auto shared = weak.lock();
    if (!shared) {
      return;
    }
    Expected<std::string> text = shared->readNow();
    std::lock_guard<std::mutex> lock(shared->mu);
    if (!shared->readTaken) {
      shared->readAhead = std::move(text);
    }
  });
}

Expected<std::string> BackgroundFile::read() {
  {
    std::lock_guard<std::mutex> lock(shared_->mu);
    shared_->readTaken = true;
    if (shared_->readAhead) {
      Expected<std::string> text = std::move(*shared_->readAhead);
      shared_->readAhead.reset();
      shared_->tookReadLocked(text);
      return text;
    }
  }
  Expected<std::string> text = shared_->readNow();
  std::lock_guard<std::mutex> lock(shared_->mu);
  shared_->tookReadLocked(text);
  return text;
}

void BackgroundFile::write(Contents contents) { change(false, std::move(contents)); }

void BackgroundFile::remove() { change(true, nullptr); }

void BackgroundFile::flush() { (void)shared_->applyWaiting(); }

void BackgroundFile::applyFailedChangeSoon() {
  if (!shared_->failedWaiting.load(std::memory_order_relaxed)) {
    return;
  }
  {
    std::lock_guard<std::mutex> lock(shared_->mu);
    // One try on its way at a time, and none before the wait after the last is over: a store used in a loop while
    // the disk stays full neither fills the queue nor writes at every use.
    if (!shared_->failedWaiting.load(std::memory_order_relaxed) || shared_->applyScheduled || shared_->inRetryWait) {
      return;
    }
    shared_->applyScheduled = true;
  }
  // Held weakly: the task waits in the queue.
  queue_->async([weak = std::weak_ptr<Shared>(shared_), weakQueue = std::weak_ptr<TaskQueue>(queue_)] {
    if (auto shared = weak.lock()) {
      Shared::endRetryWaitLater(weakQueue, weak, shared->applyWaiting(/*atUse=*/true));
    }
  });
}

void BackgroundFile::writeAgainIfRemovedSoon() {
  // A change that failed waits: it writes the file when it can, and a use while the disk fails reads no clock.
  if (!shared_->holdsContents.load(std::memory_order_relaxed) ||
      shared_->failedWaiting.load(std::memory_order_relaxed)) {
    return;
  }
  using std::chrono::duration_cast;
  using std::chrono::nanoseconds;
  const int64_t now = duration_cast<nanoseconds>(processClock().monotonicNow().time_since_epoch()).count();
  const int64_t interval = duration_cast<nanoseconds>(kRemovalLookInterval).count();
  int64_t next = shared_->nextLookNs.load(std::memory_order_relaxed);
  if (next == 0) {
    // The first use since the file was written or read: a look now would find what was just made or read.
    shared_->nextLookNs.compare_exchange_strong(next, now + interval, std::memory_order_relaxed);
    return;
  }
  if (now < next) {
    return;
  }
  {
    std::lock_guard<std::mutex> lock(shared_->mu);
    // One use an interval has a look: the one that moves the time on.
    if (!shared_->nextLookNs.compare_exchange_strong(next, now + interval, std::memory_order_relaxed) ||
        shared_->waiting || !shared_->held || shared_->lookScheduled) {
      return;
    }
    shared_->lookScheduled = true;
  }
  queue_->async([weak = std::weak_ptr<Shared>(shared_), weakQueue = std::weak_ptr<TaskQueue>(queue_)] {
    if (auto shared = weak.lock()) {
      Shared::endRetryWaitLater(weakQueue, weak, shared->writeAgainIfRemoved());
    }
  });
}

void BackgroundFile::change(bool removal, Contents contents) {
  bool scheduled = false;
  {
    std::lock_guard<std::mutex> lock(shared_->mu);
    shared_->waiting = Shared::Change{removal, std::move(contents)};
    shared_->failedWaiting.store(false, std::memory_order_relaxed);
    // A new change: the first use after its write fails may try it at once.
    shared_->triesAtUses = 0;
    shared_->inRetryWait = false;
    ++shared_->retryWaitGeneration;
    scheduled = std::exchange(shared_->applyScheduled, true);
  }
  // A removal is not held back: there is nothing to coalesce, and the host may stop right after it (sign-out). A
  // write already scheduled then finds nothing left.
  if (scheduled && !removal) {
    return;
  }
  queue_->asyncAfter(removal ? Duration::zero() : writeDelay_, [weak = std::weak_ptr<Shared>(shared_)] {
    if (auto shared = weak.lock()) {
      (void)shared->applyWaiting();
    }
  });
}

}  // namespace doridoraz
