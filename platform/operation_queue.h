#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/executor.h"

namespace doridoraz {

// A queue that runs its operations in the order added, at most a set number at the same time, each on a thread of
// its own (threads are started as the work needs them, up to that number, and kept until the queue goes), so that
// an operation may block while it waits for other work. Also an executor for task continuations.
// Any thread may add, count, cancel or wait. The destructor drops the waiting operations, waits for the running
// ones and joins the threads; dropped on one of its own threads, it lets that thread end by itself.
class OperationQueue final : public Executor {
 public:
  // Width used when 0 is asked for: the platform's own limit.
  static constexpr unsigned kDefaultMaxConcurrentOperationCount = 64;

  OperationQueue(std::string name, unsigned maxConcurrentOperationCount);
  ~OperationQueue() override;
  OperationQueue(const OperationQueue&) = delete;
  OperationQueue& operator=(const OperationQueue&) = delete;

  void addOperation(std::function<void()> operation);
  void execute(std::function<void()> work) override { addOperation(std::move(work)); }

  // Operations added and not yet finished: the waiting and the running ones.
  size_t operationCount() const;
  // Drops every operation that has not started; running ones go on to their end.
  void cancelAllOperations();
  // Blocks until no operation waits or runs. Never call it from an operation of this queue.
  void waitUntilAllOperationsAreFinished() const;

  unsigned maxConcurrentOperationCount() const { return width_; }
  const std::string& name() const { return name_; }

  struct Shared;

 private:
  const std::string name_;
  const unsigned width_;
  // Shared with the worker threads, so that a queue dropped on one of them leaves the state intact until it ends.
  const std::shared_ptr<Shared> shared_;
};

}  // namespace doridoraz
