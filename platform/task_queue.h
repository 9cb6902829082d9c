#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/clock.h"

namespace doridoraz {

using Task = std::function<void()>;

// A queue that runs posted tasks. A serial queue (the main queue, named queues) runs one task at a time, in order of
// due time and, for equal due times, in posting order; the global queue may run several at once.
// Every method may be called from any thread. Tasks posted after the queue has stopped are dropped unrun.
class TaskQueue {
 public:
  virtual ~TaskQueue() = default;

  virtual void async(Task task) = 0;
  // Runs task once delay has passed on the queue's clock (at once for a delay of zero or less).
  virtual void asyncAfter(Duration delay, Task task) = 0;
  // True while the calling code runs as a task of this queue.
  virtual bool isCurrent() const = 0;
  virtual const std::string& name() const = 0;
};

// Readiness events of a watched file descriptor: poll(2)'s POLLIN, POLLOUT, POLLERR, POLLHUP.
using FdEvents = short;

// A file descriptor watched by the main queue's poll loop. Destroying the watch (or cancel()) stops it.
// Main queue only.
class FdWatch {
 public:
  virtual ~FdWatch() = default;
  // Changes the events watched for (POLLIN, POLLOUT or both).
  virtual void setEvents(FdEvents events) = 0;
  virtual void cancel() = 0;
};

// The library's main queue: one thread whose loop runs tasks, timers and watched file descriptors.
class MainQueue : public TaskQueue {
 public:
  // Calls onReady on the main queue whenever fd is ready for one of events (or has an error or hang-up).
  // The descriptor stays owned by the caller and must stay open while the watch lives. Main queue only.
  virtual std::unique_ptr<FdWatch> watchFd(int fd, FdEvents events, std::function<void(FdEvents)> onReady) = 0;
};

}  // namespace doridoraz
