#include "platform/background_file.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/atomic_file.h"

namespace doridoraz {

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

  // Takes the change that waits and applies it; one that fails waits again, unless a newer change took its place
  // meanwhile. Taking and applying under applyMu keeps the changes in order between the queue and the destructor.
  void applyWaiting() {
    std::lock_guard<std::mutex> applying(applyMu);
    std::optional<Change> change;
    {
      std::lock_guard<std::mutex> lock(mu);
      change = std::exchange(waiting, std::nullopt);
      applyScheduled = false;
      failedWaiting.store(false, std::memory_order_relaxed);
    }
    if (!change) {
      return;
    }
    const Result applied = apply(*change);
    if (!applied.ok()) {
      std::lock_guard<std::mutex> lock(mu);
      if (!waiting) {
        waiting = std::move(change);
        failedWaiting.store(true, std::memory_order_relaxed);
      }
    }
    if (failureLog) {
      failureLog->told(applied);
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
  // The change that waits is one that failed. Written under mu; read without it as the cheap test of a store's use.
  std::atomic<bool> failedWaiting{false};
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
      return text;
    }
  }
  return shared_->readNow();
}

void BackgroundFile::write(Contents contents) { change(false, std::move(contents)); }

void BackgroundFile::remove() { change(true, nullptr); }

void BackgroundFile::flush() { shared_->applyWaiting(); }

void BackgroundFile::applyFailedChangeSoon() {
  if (!shared_->failedWaiting.load(std::memory_order_relaxed)) {
    return;
  }
  {
    std::lock_guard<std::mutex> lock(shared_->mu);
    // One try on its way at a time: a store used in a loop while the disk stays full does not fill the queue.
    if (!shared_->failedWaiting.load(std::memory_order_relaxed) || std::exchange(shared_->applyScheduled, true)) {
      return;
    }
  }
  queue_->async([weak = std::weak_ptr<Shared>(shared_)] {
    if (auto shared = weak.lock()) {
      shared->applyWaiting();
    }
  });
}

void BackgroundFile::change(bool removal, Contents contents) {
  bool scheduled = false;
  {
    std::lock_guard<std::mutex> lock(shared_->mu);
    shared_->waiting = Shared::Change{removal, std::move(contents)};
    shared_->failedWaiting.store(false, std::memory_order_relaxed);
    scheduled = std::exchange(shared_->applyScheduled, true);
  }
  // A removal is not held back: there is nothing to coalesce, and the host may stop right after it (sign-out). A
  // write already scheduled then finds nothing left.
  if (scheduled && !removal) {
    return;
  }
  queue_->asyncAfter(removal ? Duration::zero() : writeDelay_, [weak = std::weak_ptr<Shared>(shared_)] {
    if (auto shared = weak.lock()) {
      shared->applyWaiting();
    }
  });
}

}  // namespace doridoraz
