#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/task_queue.h"

namespace doridoraz {

// A concurrent queue: a fixed set of worker threads taking tasks by due time. Tasks may run at the same time.
// Any thread may post; the destructor drops pending tasks and joins the workers (never from a worker).
// Idle workers wait in a stack, and a posted task goes to the one that went idle last: light work stays on a few
// threads, whose caches are warm, and the memory that the allocator keeps for each thread that ever allocated is kept
// for those few rather than for every worker in turn.
class ThreadPoolQueue final : public TaskQueue {
 public:
  ThreadPoolQueue(std::string name, unsigned threads);
  ~ThreadPoolQueue() override;
  ThreadPoolQueue(const ThreadPoolQueue&) = delete;
  ThreadPoolQueue& operator=(const ThreadPoolQueue&) = delete;

  void async(Task task) override;
  void asyncAfter(Duration delay, Task task) override;
  bool isCurrent() const override;
  const std::string& name() const override { return name_; }

  // How many workers wait for a task now.
  size_t idleWorkerCount();

 private:
  // An idle worker's wake-up call, on its own stack.
  struct IdleWorker {
    std::condition_variable wake;
  };

  void work();
  // Waits, as an idle worker, until a task is due for this worker to take or the queue stops; false when it stops.
  bool waitForTask(std::unique_lock<std::mutex>& lock);
  // Tells the worker on top of the idle stack that the tasks changed: it takes one that is due, or waits for the
  // next due time. Called with mu_ held.
  void wakeTopIdleWorker();

  const std::string name_;
  std::mutex mu_;
  // Guarded by mu_.
  bool stopped_ = false;
  uint64_t nextSeq_ = 0;
  std::map<std::pair<MonoTime, uint64_t>, Task> tasks_;
  // The waiting workers, the last to go idle on top; only the top one watches the tasks' due times.
  std::vector<IdleWorker*> idle_;

  std::vector<std::thread> workers_;
};

}  // namespace doridoraz
