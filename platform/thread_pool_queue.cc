#include "platform/thread_pool_queue.h"

#include <pthread.h>

#include <algorithm>

namespace doridoraz {

namespace {
thread_local const ThreadPoolQueue* currentPool = nullptr;
}  // namespace

ThreadPoolQueue::ThreadPoolQueue(std::string name, unsigned threads) : name_(std::move(name)) {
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
  }
  wake_.notify_all();
  dropped.clear();
  for (auto& worker : workers_) {
    worker.join();
  }
}

void ThreadPoolQueue::async(Task task) { asyncAfter(Duration::zero(), std::move(task)); }

void ThreadPoolQueue::asyncAfter(Duration delay, Task task) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopped_) {
      return;
    }
    tasks_.emplace(std::pair{std::chrono::steady_clock::now() + std::max(delay, Duration::zero()), nextSeq_++},
                   std::move(task));
  }
  wake_.notify_one();
}

bool ThreadPoolQueue::isCurrent() const { return currentPool == this; }

void ThreadPoolQueue::work() {
  pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
  currentPool = this;
  std::unique_lock<std::mutex> lock(mu_);
  while (!stopped_) {
    if (tasks_.empty()) {
      wake_.wait(lock);
      continue;
    }
    auto due = tasks_.begin()->first.first;
    if (due > std::chrono::steady_clock::now()) {
      wake_.wait_until(lock, due);
      continue;
    }
    Task task = std::move(tasks_.begin()->second);
    tasks_.erase(tasks_.begin());
    lock.unlock();
    task();
    task = nullptr;  // captures are released before the lock is taken again
    lock.lock();
  }
}

}  // namespace doridoraz
