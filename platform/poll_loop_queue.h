#pragma once

#include <memory>
#include <string>
#include <thread>

#include "platform/task_queue.h"

namespace doridoraz {

// A serial queue with a thread of its own, whose loop polls an eventfd (woken by posts), the watched file
// descriptors and the next due time of its delayed tasks. The main queue is one; named serial queues are others.
// Any thread may post. stop() (or the destructor) ends the loop, drops the pending tasks and joins the thread;
// called on the queue's own thread it detaches instead.
class PollLoopQueue final : public MainQueue {
 public:
  explicit PollLoopQueue(std::string name);
  ~PollLoopQueue() override;
  PollLoopQueue(const PollLoopQueue&) = delete;
  PollLoopQueue& operator=(const PollLoopQueue&) = delete;

  void async(Task task) override;
  void asyncAfter(Duration delay, Task task) override;
  bool isCurrent() const override;
  const std::string& name() const override { return name_; }
  std::unique_ptr<FdWatch> watchFd(int fd, FdEvents events, std::function<void(FdEvents)> onReady) override;

  void stop();

  struct Loop;

 private:
  const std::string name_;
  // Shared with the thread, so that a queue dropped on its own thread leaves the loop intact until it ends.
  std::shared_ptr<Loop> loop_;
  std::thread thread_;
};

}  // namespace doridoraz
