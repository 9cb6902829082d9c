/*
 * Implements a mock-time dispatcher in which every MockQueue posts into one map of pending tasks,
 * keyed by (due time, posting sequence), shared under mu_. runUntilIdle() polls the main queue's
 * watched descriptors once and then runs due tasks one at a time, without holding the lock while a
 * task runs. fastForwardBy() moves the ManualClock to each due time in turn. A thread-local record
 * of the running queue drives isCurrent(). Serial queues named through runOnItsOwnThread() and a
 * switched global queue are real queues whose tasks never enter the map.
 */
#include "testing/mock_time.h"

#include <poll.h>

#include <cassert>

#include "platform/poll_loop_queue.h"
#include "platform/thread_pool_queue.h"

namespace doridoraz {

namespace {
// The queue whose task the test's thread is running, if any.
thread_local const TaskQueue* runningQueue = nullptr;
}  // namespace

// Every MockQueue must be owned by a shared_ptr before async() is called, since shared_from_this()
// feeds post() and pending tasks keep only a weak_ptr.
class MockTimeEnvironment::MockQueue final : public MainQueue, public std::enable_shared_from_this<MockQueue> {
 public:
  MockQueue(MockTimeEnvironment& env, std::string name, bool isMain) : env_(env), name_(std::move(name)), isMain_(isMain) {}

  void async(Task task) override { env_.post(shared_from_this(), Duration::zero(), std::move(task)); }
  void asyncAfter(Duration delay, Task task) override { env_.post(shared_from_this(), delay, std::move(task)); }
  // On the test thread outside any task, only the main queue is current. Inside a task, only the
  // queue running it is current, so main is not current inside a serial task.
  bool isCurrent() const override {
    if (!env_.isTestThread()) {
      return false;
    }
    if (runningQueue == nullptr) {
      return isMain_;
    }
    return runningQueue == this;
  }
  const std::string& name() const override { return name_; }
  std::unique_ptr<FdWatch> watchFd(int fd, FdEvents events, std::function<void(FdEvents)> onReady) override;

  struct Watch {
    int fd;
    FdEvents events;
    // Held by shared_ptr so a callback that cancels its own watch, erasing this entry, stays alive
    // until it returns.
    std::shared_ptr<std::function<void(FdEvents)>> onReady;
  };
  // Test thread only.
  std::map<uint64_t, Watch> watches;
  // Ids only increase, so a stale MockFdWatch can never erase a newer watch.
  uint64_t nextWatchId = 0;

 private:
  MockTimeEnvironment& env_;
  const std::string name_;
  const bool isMain_;
};

namespace {

// Holds the queue weakly, so it may outlive the queue. The reset in cancel() makes later cancel()
// or setEvents() calls do nothing.
class MockFdWatch final : public FdWatch {
 public:
  MockFdWatch(std::weak_ptr<MockTimeEnvironment::MockQueue> queue, uint64_t id) : queue_(std::move(queue)), id_(id) {}
  ~MockFdWatch() override { cancel(); }
  void setEvents(FdEvents events) override {
    if (auto queue = queue_.lock()) {
      auto it = queue->watches.find(id_);
      if (it != queue->watches.end()) {
        it->second.events = events;
      }
    }
  }
  void cancel() override {
    if (auto queue = queue_.lock()) {
      queue->watches.erase(id_);
    }
    queue_.reset();
  }

 private:
  std::weak_ptr<MockTimeEnvironment::MockQueue> queue_;
  const uint64_t id_;
};

}  // namespace

// Only main_'s watches are read by pollWatchedFds(); on other MockQueues a watch is stored but
// never fires.
std::unique_ptr<FdWatch> MockTimeEnvironment::MockQueue::watchFd(int fd, FdEvents events,
                                                                 std::function<void(FdEvents)> onReady) {
  uint64_t id = nextWatchId++;
  watches.emplace(id, Watch{fd, events, std::make_shared<std::function<void(FdEvents)>>(std::move(onReady))});
  return std::make_unique<MockFdWatch>(weak_from_this(), id);
}

MockTimeEnvironment::MockTimeEnvironment(int64_t startMs)
    : clock_(startMs),
      testThread_(std::this_thread::get_id()),
      main_(std::make_shared<MockQueue>(*this, "main", true)),
      global_(std::make_shared<MockQueue>(*this, "global", false)) {
  // Installed last, once every member is built, so a dispatcher call never reaches a half-built
  // environment.
  installDispatcher(this);
}

MockTimeEnvironment::~MockTimeEnvironment() {
  // Its workers end first (a task under way finishes), while this is still the dispatcher that their tasks post to.
  globalInUse_.store(nullptr);
  ownThreadsGlobal_.reset();
  installDispatcher(nullptr);
  // Tasks are moved out under the lock and destroyed after it is released, so captured state that
  // posts while being destroyed does not lock mu_ again.
  std::map<std::pair<MonoTime, uint64_t>, PendingTask> dropped;
  {
    std::lock_guard<std::mutex> lock(mu_);
    dropped.swap(tasks_);
  }
}

MainQueue& MockTimeEnvironment::main() { return *main_; }
TaskQueue& MockTimeEnvironment::global() {
  // Atomic, so other threads see the switch to the thread pool.
  if (TaskQueue* own = globalInUse_.load()) {
    return *own;
  }
  return *global_;
}

void MockTimeEnvironment::runGlobalQueueOnItsOwnThreads() {
  assert(isTestThread());
  // Calling it again keeps the first pool; tasks already posted to global_ stay in the mock map.
  if (!ownThreadsGlobal_) {
    ownThreadsGlobal_ = std::make_unique<ThreadPoolQueue>("global", 4);
    globalInUse_.store(ownThreadsGlobal_.get());
  }
}

std::shared_ptr<TaskQueue> MockTimeEnvironment::createSerialQueue(std::string name) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (ownThreadQueues_.count(name) != 0) {
      // Real thread queue; a name may be used for any number of queues.
      return std::make_shared<PollLoopQueue>(std::move(name));
    }
  }
  return std::make_shared<MockQueue>(*this, std::move(name), false);
}

void MockTimeEnvironment::runOnItsOwnThread(std::string name) {
  std::lock_guard<std::mutex> lock(mu_);
  ownThreadQueues_.insert(std::move(name));
}

void MockTimeEnvironment::post(const std::shared_ptr<MockQueue>& queue, Duration delay, Task task) {
  std::lock_guard<std::mutex> lock(mu_);
  // Negative delays are clamped, so no task is due before now. The sequence breaks ties: two tasks
  // posted for now+1s get keys (t+1s, n) and (t+1s, n+1) and run in posting order.
  tasks_.emplace(std::pair{clock_.monotonicNow() + std::max(delay, Duration::zero()), nextSeq_++},
                 PendingTask{queue, std::move(task)});
}

size_t MockTimeEnvironment::pendingTaskCount() {
  std::lock_guard<std::mutex> lock(mu_);
  return tasks_.size();
}

bool MockTimeEnvironment::runOneDueTask() {
  PendingTask next;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (tasks_.empty() || tasks_.begin()->first.first > clock_.monotonicNow()) {
      return false;
    }
    // Moved out and erased before running, with the lock released, so the task may post; a task it
    // posts for now lands behind those already due.
    next = std::move(tasks_.begin()->second);
    tasks_.erase(tasks_.begin());
  }
  // A serial queue that is gone drops its tasks.
  if (auto queue = next.queue.lock()) {
    // Saved and restored so nested runs put back the outer queue.
    const TaskQueue* outer = runningQueue;
    runningQueue = queue.get();
    next.task();
    runningQueue = outer;
  }
  return true;
}

void MockTimeEnvironment::pollWatchedFds() {
  if (main_->watches.empty()) {
    return;
  }
  // A snapshot, because callbacks may add or remove watches. Each id is looked up again, so a
  // watch cancelled by an earlier callback in this round is skipped.
  std::vector<pollfd> fds;
  std::vector<uint64_t> ids;
  for (const auto& [id, watch] : main_->watches) {
    fds.push_back(pollfd{watch.fd, watch.events, 0});
    ids.push_back(id);
  }
  // Zero timeout never waits; -1 (error) and 0 (nothing ready) both end the round.
  if (::poll(fds.data(), fds.size(), 0) <= 0) {
    return;
  }
  for (size_t i = 0; i < fds.size(); ++i) {
    auto it = main_->watches.find(ids[i]);
    if (fds[i].revents == 0 || it == main_->watches.end()) {
      continue;
    }
    auto onReady = it->second.onReady;
    const TaskQueue* outer = runningQueue;
    runningQueue = main_.get();
    (*onReady)(fds[i].revents);
    runningQueue = outer;
  }
}

void MockTimeEnvironment::runUntilIdle() {
  assert(isTestThread());
  pollWatchedFds();
  // Only tasks due now run, so a repeating timer whose next fire is in the future ends the loop.
  while (runOneDueTask()) {
  }
}

void MockTimeEnvironment::fastForwardBy(Duration d) {
  assert(isTestThread());
  // Fixed before any task runs, so a task that advances the clock does not lengthen the run.
  const MonoTime target = clock_.monotonicNow() + d;
  runUntilIdle();
  for (;;) {
    MonoTime due;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Tasks due exactly at target run here. With tasks at +1s and +2s and d = 5s: advance to 1s
      // and run, then to 2s and run, then stop.
      if (tasks_.empty() || tasks_.begin()->first.first > target) {
        break;
      }
      due = tasks_.begin()->first.first;
    }
    clock_.advanceTo(due);
    runUntilIdle();
  }
  // Leaves the clock at start + d even when no task was due.
  clock_.advanceTo(target);
  runUntilIdle();
}

}  // namespace doridoraz
