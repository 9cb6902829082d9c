/*
 * The queue's state lives in a Shared block held by the queue and by each worker thread.
 * addOperation appends to the waiting deque and starts a thread only when fewer workers are idle
 * than operations wait and the width allows. Workers take operations from the front, run them
 * unlocked, and signal finished once nothing waits or runs. cancelAllOperations and the destructor
 * swap the waiting deque out under the lock and destroy it outside it.
 */
#include "platform/operation_queue.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace doridoraz {

struct OperationQueue::Shared {
  std::mutex mu;
  std::condition_variable wake;      // a worker may take an operation, or the queue stops
  std::condition_variable finished;  // the queue may have become empty
  // Guarded by mu.
  bool stopped = false;
  std::deque<std::function<void()>> waiting;
  size_t running = 0;
  size_t idleWorkers = 0;
  std::vector<std::thread> workers;
};

namespace {

void workLoop(const std::shared_ptr<OperationQueue::Shared>& shared, const std::string& name) {
  // A Linux thread name holds at most 15 characters plus the terminator, hence the cut.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
  std::unique_lock<std::mutex> lock(shared->mu);
  for (;;) {
    // idleWorkers counts workers parked in this wait; addOperation reads it to decide whether a
    // new thread is needed.
    ++shared->idleWorkers;
    shared->wake.wait(lock, [&] { return shared->stopped || !shared->waiting.empty(); });
    --shared->idleWorkers;
    if (shared->stopped) {
      return;
    }
    std::function<void()> operation = std::move(shared->waiting.front());
    shared->waiting.pop_front();
    ++shared->running;
    lock.unlock();
    operation();
    operation = nullptr;  // captures are released before the count drops
    lock.lock();
    --shared->running;
    if (shared->running == 0 && shared->waiting.empty()) {
      shared->finished.notify_all();
    }
  }
}

}  // namespace

OperationQueue::OperationQueue(std::string name, unsigned maxConcurrentOperationCount)
    : name_(std::move(name)),
      width_(maxConcurrentOperationCount == 0 ? kDefaultMaxConcurrentOperationCount : maxConcurrentOperationCount),
      shared_(std::make_shared<Shared>()) {}

OperationQueue::~OperationQueue() {
  std::deque<std::function<void()>> dropped;
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(shared_->mu);
    shared_->stopped = true;
    dropped.swap(shared_->waiting);
    workers.swap(shared_->workers);
  }
  shared_->wake.notify_all();
  // Destroyed outside the lock, since destroying an operation's captures may run code that takes
  // mu again.
  dropped.clear();
  for (auto& worker : workers) {
    // A worker that drops the last queue reference runs this destructor itself and cannot join
    // itself; detached, it later sees stopped and returns on its own reference to Shared.
    if (worker.get_id() == std::this_thread::get_id()) {
      worker.detach();
    } else {
      worker.join();
    }
  }
}

void OperationQueue::addOperation(std::function<void()> operation) {
  // A local reference: once the lock is released, the operation may run and drop the last reference to this queue.
  const std::shared_ptr<Shared> shared = shared_;
  {
    std::lock_guard<std::mutex> lock(shared->mu);
    if (shared->stopped) {
      return;
    }
    shared->waiting.push_back(std::move(operation));
    // Example: width 3, two busy workers (0 idle) and one waiting operation gives 0 < 1 and 2 < 3,
    // so a third thread starts; with both idle, 2 < 1 fails and none starts.
    if (shared->idleWorkers < shared->waiting.size() && shared->workers.size() < width_) {
      shared->workers.emplace_back([shared, name = name_] { workLoop(shared, name); });
    }
  }
  shared->wake.notify_one();
}

size_t OperationQueue::operationCount() const {
  std::lock_guard<std::mutex> lock(shared_->mu);
  return shared_->waiting.size() + shared_->running;
}

void OperationQueue::cancelAllOperations() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> lock(shared_->mu);
    dropped.swap(shared_->waiting);
    // When operations still run, the last of them to finish sends this signal instead.
    if (shared_->running == 0) {
      shared_->finished.notify_all();
    }
  }
}

void OperationQueue::waitUntilAllOperationsAreFinished() const {
  std::unique_lock<std::mutex> lock(shared_->mu);
  shared_->finished.wait(lock, [&] { return shared_->running == 0 && shared_->waiting.empty(); });
}

}  // namespace doridoraz
