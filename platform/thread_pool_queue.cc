/*
 * Runs posted tasks on a fixed set of worker threads that share one mutex-guarded map, keyed by
 * due time and then posting sequence. A worker takes the first task once it is due. Otherwise it
 * joins the idle stack in waitForTask, where only the top waiter watches the first due time. Each
 * post and each take wakes just that top waiter.
 */
#include "platform/thread_pool_queue.h"

#include <pthread.h>

#include <algorithm>

namespace doridoraz {

namespace {
thread_local const ThreadPoolQueue* currentPool = nullptr;
}  // namespace

ThreadPoolQueue::ThreadPoolQueue(std::string name, unsigned threads) : name_(std::move(name)) {
  // A count of zero still starts one worker, so posted tasks can run.
  for (unsigned i = 0; i < std::max(threads, 1u); ++i) {
    workers_.emplace_back([this] { work(); });
  }
}

ThreadPoolQueue::~ThreadPoolQueue() {
  std::map<std::pair<MonoTime, uint64_t>, Task> dropped;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopped_ = true;
    dropped.swap(tasks_);
    // Each idle worker is woken so its wait loop sees stopped_ and returns false.
    for (IdleWorker* worker : idle_) {
      worker->wake.notify_one();
    }
  }
  // The dropped tasks are destroyed after mu_ is released: a capture whose destructor posts to the
  // pool locks mu_ and then sees stopped_, instead of blocking on a lock already held.
  dropped.clear();
  for (auto& worker : workers_) {
    worker.join();
  }
}

void ThreadPoolQueue::async(Task task) { asyncAfter(Duration::zero(), std::move(task)); }

void ThreadPoolQueue::asyncAfter(Duration delay, Task task) {
  std::lock_guard<std::mutex> lock(mu_);
  if (stopped_) {
    return;
  }
  // A negative delay counts as zero; nextSeq_ keeps equal due times in posting order.
  tasks_.emplace(std::pair{std::chrono::steady_clock::now() + std::max(delay, Duration::zero()), nextSeq_++},
                 std::move(task));
  wakeTopIdleWorker();
}

bool ThreadPoolQueue::isCurrent() const { return currentPool == this; }

size_t ThreadPoolQueue::idleWorkerCount() {
  std::lock_guard<std::mutex> lock(mu_);
  return idle_.size();
}

void ThreadPoolQueue::wakeTopIdleWorker() {
  if (!idle_.empty() && !tasks_.empty()) {
    idle_.back()->wake.notify_one();
  }
}

bool ThreadPoolQueue::waitForTask(std::unique_lock<std::mutex>& lock) {
  IdleWorker self;
  idle_.push_back(&self);
  while (!stopped_) {
    // A waiter below the top sleeps until a worker takes a task and wakes the new top.
    if (idle_.back() != &self || tasks_.empty()) {
      self.wake.wait(lock);
      continue;
    }
    const MonoTime due = tasks_.begin()->first.first;
    if (due <= std::chrono::steady_clock::now()) {
      idle_.pop_back();
      return true;
    }
    // A post of an earlier task wakes it, and it reads the first due time again.
    self.wake.wait_until(lock, due);
  }
  // A stopping waiter may sit anywhere in the stack, so it is looked up.
  idle_.erase(std::find(idle_.begin(), idle_.end(), &self));
  return false;
}

void ThreadPoolQueue::work() {
  pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
  currentPool = this;
  std::unique_lock<std::mutex> lock(mu_);
  while (!stopped_) {
    // A due task is taken without going idle, including right after this worker finished one.
    const bool taskDue = !tasks_.empty() && tasks_.begin()->first.first <= std::chrono::steady_clock::now();
    if (!taskDue && !waitForTask(lock)) {
      return;
    }
    Task task = std::move(tasks_.begin()->second);
    tasks_.erase(tasks_.begin());
    // Of the tasks left, one that is due goes to another worker, and a later one is watched from the idle stack.
    wakeTopIdleWorker();
    lock.unlock();
    task();
    task = nullptr;  // captures are released before the lock is taken again
    lock.lock();
  }
}

}  // namespace doridoraz
