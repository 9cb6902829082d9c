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

 private:
  void work();

  const std::string name_;
  std::mutex mu_;
  std::condition_variable wake_;
  // Guarded by mu_.
  bool stopped_ = false;
  uint64_t nextSeq_ = 0;
  std::map<std::pair<MonoTime, uint64_t>, Task> tasks_;

  std::vector<std::thread> workers_;
};

}  // namespace doridoraz
