#pragma once

#include <memory>
#include <string>

#include "platform/task_queue.h"

namespace doridoraz {

// A new concurrent queue named label. Its tasks run on the dispatcher's global pool, several at once, and the queue
// keeps no thread of its own; isCurrent() is true inside its own tasks only. A posted task holds the queue, so
// dropping the handle loses nothing already posted. Any thread. Under mock time its tasks run with the global ones.
std::shared_ptr<TaskQueue> createConcurrentQueue(std::string label);

// The label of the concurrent queue whose task the calling thread is running; empty outside such a task.
std::string currentConcurrentQueueLabel();

}  // namespace doridoraz
