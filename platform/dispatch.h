#pragma once

#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/task_queue.h"

namespace doridoraz {

// The process's queues and clock. The real dispatcher starts its threads on first use; a mock-time environment
// installs itself in its place for a unit test, so that the same code runs on a manual clock.
class Dispatcher {
 public:
  virtual ~Dispatcher() = default;

  virtual MainQueue& main() = 0;
  // A concurrent pool: tasks may run at the same time on several threads.
  virtual TaskQueue& global() = 0;
  // A new serial queue named name; it stops when its last reference goes (pending tasks are dropped).
  virtual std::shared_ptr<TaskQueue> createSerialQueue(std::string name) = 0;
  virtual Clock& clock() = 0;
};

// The installed dispatcher; the real one, created on first use, when none is installed.
Dispatcher& dispatcher();
// Installs d in place of the real dispatcher (nullptr uninstalls). For test environments; d must outlive its
// installation, and nothing may run on the queues of the previous one while it is swapped.
void installDispatcher(Dispatcher* d);

inline MainQueue& mainQueue() { return dispatcher().main(); }
inline TaskQueue& globalQueue() { return dispatcher().global(); }
inline std::shared_ptr<TaskQueue> createSerialQueue(std::string name) {
  return dispatcher().createSerialQueue(std::move(name));
}
inline bool isMainThread() { return mainQueue().isCurrent(); }

// Runs block on the main queue and waits until it has run; runs it at once when called on the main queue.
// Returns false, without running it, when the main queue has stopped.
bool syncOnMain(const Task& block);

}  // namespace doridoraz
