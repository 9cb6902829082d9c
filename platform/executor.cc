/*
 * Supplies the executors that run continuations: three shared ones created on first use and one
 * for any given task queue. Most of them only post work to a dispatch queue. The inline executor
 * runs work on the calling thread until isStackNearlyExhausted sees less than a tenth of that
 * thread's stack left, and then posts the work to the global queue instead. The stack check reads
 * each thread's stack bounds once and compares the current frame address with their low end.
 */
#include "platform/executor.h"

#include <pthread.h>

#include <cstdint>

#include "platform/dispatch.h"

namespace doridoraz {

namespace {

// A size of 0 means the bounds could not be read, and isStackNearlyExhausted then never reports
// exhaustion.
struct StackBounds {
  uintptr_t low = 0;
  size_t size = 0;
};

StackBounds readStackBounds() {
  StackBounds bounds;
  pthread_attr_t attr;
  // On failure attr was never initialized, so it is returned from without pthread_attr_destroy.
  if (pthread_getattr_np(pthread_self(), &attr) != 0) {
    return bounds;
  }
  void* address = nullptr;
  size_t size = 0;
  if (pthread_attr_getstack(&attr, &address, &size) == 0) {
    // address is the lowest address of the stack, so the usable room runs from low up to low plus
    // size.
    bounds.low = reinterpret_cast<uintptr_t>(address);
    bounds.size = size;
  }
  pthread_attr_destroy(&attr);
  return bounds;
}

class InlineExecutor final : public Executor {
 public:
  void execute(std::function<void()> work) override {
    // Checked before every run, so a chain of nested continuations moves to the global queue once
    // it has grown deep enough.
    if (isStackNearlyExhausted()) {
      globalQueue().async(std::move(work));
      return;
    }
    work();
  }
};

class MainQueueExecutor final : public Executor {
 public:
  void execute(std::function<void()> work) override { mainQueue().async(std::move(work)); }
};

class GlobalQueueExecutor final : public Executor {
 public:
  void execute(std::function<void()> work) override { globalQueue().async(std::move(work)); }
};

class TaskQueueExecutor final : public Executor {
 public:
  explicit TaskQueueExecutor(std::shared_ptr<TaskQueue> queue) : queue_(std::move(queue)) {}
  void execute(std::function<void()> work) override { queue_->async(std::move(work)); }

 private:
  const std::shared_ptr<TaskQueue> queue_;
};

}  // namespace

bool isStackNearlyExhausted() {
  // Read on the first call in each thread; thread_local keeps every thread's own bounds.
  thread_local const StackBounds bounds = readStackBounds();
  // Stacks grow downwards on every platform we build for; the frame address is the real stack even where a
  // sanitizer keeps local variables elsewhere.
  auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  // A frame below the recorded low end counts as having room, which also keeps the subtraction
  // below from wrapping.
  if (bounds.size == 0 || here < bounds.low) {
    return false;
  }
  // Example: an 8388608-byte stack reports exhaustion once the frame is less than 838860 bytes
  // above the low end.
  return here - bounds.low < bounds.size / 10;
}

// The shared executors are never destroyed: tasks may still continue on them while the process exits.
ExecutorPtr defaultExecutor() {
  static const ExecutorPtr* const executor = new ExecutorPtr(std::make_shared<InlineExecutor>());
  return *executor;
}

ExecutorPtr mainQueueExecutor() {
  static const ExecutorPtr* const executor = new ExecutorPtr(std::make_shared<MainQueueExecutor>());
  return *executor;
}

ExecutorPtr globalQueueExecutor() {
  static const ExecutorPtr* const executor = new ExecutorPtr(std::make_shared<GlobalQueueExecutor>());
  return *executor;
}

// A new executor on every call, sharing ownership of queue.
ExecutorPtr queueExecutor(std::shared_ptr<TaskQueue> queue) {
  return std::make_shared<TaskQueueExecutor>(std::move(queue));
}

}  // namespace doridoraz
