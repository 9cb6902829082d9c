#pragma once

#include <memory>

#include "platform/dispatch.h"
#include "platform/poll_loop_queue.h"
#include "platform/thread_pool_queue.h"

namespace doridoraz {

// The dispatcher of a running library: a main queue thread named "main", a global pool and real serial queues,
// all on the system clock. Created on first use and kept for the life of the process.
class RealDispatcher final : public Dispatcher {
 public:
  RealDispatcher();
  RealDispatcher(const RealDispatcher&) = delete;
  RealDispatcher& operator=(const RealDispatcher&) = delete;

  MainQueue& main() override { return main_; }
  TaskQueue& global() override { return global_; }
  std::shared_ptr<TaskQueue> createSerialQueue(std::string name) override;
  Clock& clock() override { return clock_; }

 private:
  SystemClock clock_;
  PollLoopQueue main_;
  ThreadPoolQueue global_;
};

}  // namespace doridoraz
