#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch.h"

namespace doridoraz {

// A dispatcher for unit tests: every queue (main, global, serial) runs its tasks on the test's thread, and time
// moves only in runUntilIdle() and fastForwardBy(). Constructing it installs it as the process dispatcher;
// destroying it uninstalls it and drops what is still pending. Make it the first member of a fixture.
//
// isMainThread() is true on the test's thread outside tasks and inside main-queue tasks, false inside tasks of the
// other queues and on other threads. Other threads may post; their tasks run at the test's next step.
// File descriptors watched by the main queue are polled (without waiting) at each step.
// runUntilIdle() never runs a task that is not yet due, so a repeating timer does not keep it going; condition
// variable waits on real threads still take real time.
class MockTimeEnvironment final : public Dispatcher {
 public:
  explicit MockTimeEnvironment(int64_t startMs = ManualClock::kDefaultStartMs);
  ~MockTimeEnvironment() override;
  MockTimeEnvironment(const MockTimeEnvironment&) = delete;
  MockTimeEnvironment& operator=(const MockTimeEnvironment&) = delete;

  MainQueue& main() override;
  TaskQueue& global() override;
  std::shared_ptr<TaskQueue> createSerialQueue(std::string name) override;
  Clock& clock() override { return clock_; }
  ManualClock& manualClock() { return clock_; }

  // Runs every task that is due now, including those that they post for now, until none is left.
  void runUntilIdle();
  // Moves the clock forward by d, running each task when its due time comes, in due order.
  void fastForwardBy(Duration d);
  // Tasks posted and not yet run, due now or later.
  size_t pendingTaskCount();
  // The serial queues named name that are made from now on run their tasks on a thread of their own, at once and
  // in real time, beside the test's thread, as they do outside tests: for a queue whose task waits (a condition
  // variable, a lock) for what the main queue does meanwhile. Their tasks are not the environment's to run or drop.
  void runOnItsOwnThread(std::string name);
  // The global queue runs its tasks on threads of its own from now on, in the same way. Before the first task is
  // posted to it.
  void runGlobalQueueOnItsOwnThreads();

  class MockQueue;
  struct PendingTask {
    std::weak_ptr<MockQueue> queue;
    Task task;
  };

  // Called by the queues.
  void post(const std::shared_ptr<MockQueue>& queue, Duration delay, Task task);
  bool isTestThread() const { return std::this_thread::get_id() == testThread_; }

 private:
  // Runs the first task due at or before now; false when there is none.
  bool runOneDueTask();
  void pollWatchedFds();

  ManualClock clock_;
  const std::thread::id testThread_;

  std::mutex mu_;
  // Guarded by mu_.
  uint64_t nextSeq_ = 0;
  std::map<std::pair<MonoTime, uint64_t>, PendingTask> tasks_;
  std::set<std::string> ownThreadQueues_;

  std::shared_ptr<MockQueue> main_;
  std::shared_ptr<MockQueue> global_;
  // The global queue on threads of its own, when asked for; then global() is it.
  std::unique_ptr<TaskQueue> ownThreadsGlobal_;
  std::atomic<TaskQueue*> globalInUse_{nullptr};
};

}  // namespace doridoraz
