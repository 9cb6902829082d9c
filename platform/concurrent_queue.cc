/*
 * Labelled concurrent queues pass every task to the dispatcher's global queue. Each task is
 * wrapped so that a thread-local pointer names its queue while it runs, and isCurrent and
 * currentConcurrentQueueLabel read that pointer.
 */
#include "platform/concurrent_queue.h"

#include <utility>

#include "platform/dispatch.h"

namespace doridoraz {

namespace {

// The labelled queue whose task this thread is running, if any.
thread_local const TaskQueue* runningLabelledQueue = nullptr;

class ConcurrentQueue final : public TaskQueue, public std::enable_shared_from_this<ConcurrentQueue> {
 public:
  explicit ConcurrentQueue(std::string label) : label_(std::move(label)) {}

  void async(Task task) override { globalQueue().async(wrap(std::move(task))); }
  void asyncAfter(Duration delay, Task task) override { globalQueue().asyncAfter(delay, wrap(std::move(task))); }
  // Compares by address, so two queues with the same label are still told apart.
  bool isCurrent() const override { return runningLabelledQueue == this; }
  const std::string& name() const override { return label_; }

 private:
  Task wrap(Task task) {
    // self keeps the queue alive until the task has run, even after its last handle is dropped.
    return [self = shared_from_this(), task = std::move(task)] {
      // The previous value is restored afterwards, so if a task runs inside another queue's task,
      // the thread names the outer queue again once it returns.
      const TaskQueue* outer = runningLabelledQueue;
      runningLabelledQueue = self.get();
      task();
      runningLabelledQueue = outer;
    };
  }

  const std::string label_;
};

}  // namespace

std::shared_ptr<TaskQueue> createConcurrentQueue(std::string label) {
  return std::make_shared<ConcurrentQueue>(std::move(label));
}

std::string currentConcurrentQueueLabel() {
  return runningLabelledQueue != nullptr ? runningLabelledQueue->name() : std::string();
}

}  // namespace doridoraz
