#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/export.h"
#include "platform/task_queue.h"

namespace doridoraz {

// Where a continuation of a task runs. Every method may be called from any thread.
class Executor {
 public:
  virtual ~Executor() = default;
  // Runs work now or later on the executor's thread or threads. An executor that can no longer run work (a stopped
  // queue) destroys it unrun; a continuation dropped that way ends its task as cancelled.
  virtual void execute(std::function<void()> work) = 0;
};

using ExecutorPtr = std::shared_ptr<Executor>;

// Runs work at once on the calling thread, unless less than a tenth of that thread's stack is left: then it posts
// the work to the global queue, whose thread starts with a fresh stack. So a chain of any length of continuations
// that complete one another never overflows a stack.
DORIDORAZ_EXPORT ExecutorPtr defaultExecutor();
// Posts work to the main queue (the one installed when execute is called).
DORIDORAZ_EXPORT ExecutorPtr mainQueueExecutor();
// Posts work to the global queue (the one installed when execute is called).
DORIDORAZ_EXPORT ExecutorPtr globalQueueExecutor();
// Posts work to queue, which the executor keeps alive.
DORIDORAZ_EXPORT ExecutorPtr queueExecutor(std::shared_ptr<TaskQueue> queue);

// True while the calling thread has less than a tenth of its stack left. Any thread.
DORIDORAZ_EXPORT bool isStackNearlyExhausted();

}  // namespace doridoraz
