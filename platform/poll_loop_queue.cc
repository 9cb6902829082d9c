#include "platform/poll_loop_queue.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clock.h"

namespace doridoraz {

namespace {

struct Watch {
  int fd;
  FdEvents events;
  std::shared_ptr<std::function<void(FdEvents)>> onReady;
};

// How long the loop waits at most while it has no wake-up descriptor.
constexpr int kWakeRetryMs = 10;

// Delayed tasks are keyed by (due time, posting number): equal due times run in posting order.
using TaskKey = std::pair<MonoTime, uint64_t>;

}  // namespace

struct PollLoopQueue::Loop {
  explicit Loop(std::string name) : name(std::move(name)) {}
  ~Loop() {
    if (const int fd = wakeFd.load(); fd >= 0) {
      ::close(fd);
    }
  }
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  void post(MonoTime due, Task task) {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (stopped) {
        return;
      }
      tasks.emplace(TaskKey{due, nextSeq++}, std::move(task));
    }
    wake();
  }

  void wake() {
    // The loop looks at its tasks and watches again before it next waits, so a change made on its own thread needs
    // no wake-up.
    if (threadId.load() == std::this_thread::get_id()) {
      return;
    }
    // Without a wake-up descriptor the loop looks at its tasks soon on its own.
    const int fd = wakeFd.load();
    if (fd < 0) {
      return;
    }
    uint64_t one = 1;
    while (::write(fd, &one, sizeof(one)) < 0 && errno == EINTR) {
    }
  }

  void drainWake() {
    uint64_t count;
    while (::read(wakeFd.load(), &count, sizeof(count)) < 0 && errno == EINTR) {
    }
  }

  // Milliseconds until the first delayed task is due: -1 when there is none, 0 when one is due.
  int pollTimeoutLocked(MonoTime now) const {
    if (tasks.empty()) {
      return -1;
    }
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(tasks.begin()->first.first - now).count();
    return wait <= 0 ? 0 : static_cast<int>(std::min<int64_t>(wait, 60'000));
  }

  void run() {
    // Linux thread names hold 15 bytes.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    threadId = std::this_thread::get_id();
    std::vector<pollfd> fds;
    std::vector<uint64_t> polled;
    for (;;) {
      int timeout;
      {
        std::lock_guard<std::mutex> lock(mu);
        if (stopped) {
          break;
        }
        timeout = pollTimeoutLocked(std::chrono::steady_clock::now());
        if (wakeFd.load() < 0) {
          wakeFd.store(makeWakeFd());
        }
        if (wakeFd.load() < 0) {
          timeout = timeout < 0 ? kWakeRetryMs : std::min(timeout, kWakeRetryMs);
        }
        // poll passes over a negative descriptor.
        fds.assign(1, pollfd{wakeFd.load(), POLLIN, 0});
        polled.clear();
        for (const auto& [id, watch] : watches) {
          fds.push_back(pollfd{watch.fd, watch.events, 0});
          polled.push_back(id);
        }
      }
      int ready = ::poll(fds.data(), fds.size(), timeout);
      if (ready < 0 && errno != EINTR) {
        std::perror("poll");
      }
      if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
        drainWake();
      }
      for (size_t i = 1; ready > 0 && i < fds.size(); ++i) {
        if (fds[i].revents == 0) {
          continue;
        }
        // An earlier callback of this pass may have cancelled this watch.
        auto onReady = liveWatchCallback(polled[i - 1]);
        if (onReady) {
          (*onReady)(fds[i].revents);
        }
      }
      runDueTasks();
    }
  }

  std::shared_ptr<std::function<void(FdEvents)>> liveWatchCallback(uint64_t id) {
    std::lock_guard<std::mutex> lock(mu);
    auto it = watches.find(id);
    if (stopped || it == watches.end()) {
      return nullptr;
    }
    return it->second.onReady;
  }

  // Runs the tasks due now, one at a time; a task posted meanwhile for now runs in the same pass.
  void runDueTasks() {
    for (;;) {
      Task task;
      {
        std::lock_guard<std::mutex> lock(mu);
        if (stopped || tasks.empty() || tasks.begin()->first.first > std::chrono::steady_clock::now()) {
          return;
        }
        task = std::move(tasks.begin()->second);
        tasks.erase(tasks.begin());
      }
      task();
    }
  }

  static int makeWakeFd() { return ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

  const std::string name;
  // What posts write to wake the loop. -1 while none could be made (no descriptor left): the loop then makes it again
  // before each wait, and waits at most kWakeRetryMs meanwhile, so that a queue made in a moment of trouble still runs
  // its tasks. Written on the loop's thread only, after construction.
  std::atomic<int> wakeFd{makeWakeFd()};
  std::atomic<std::thread::id> threadId{};

  std::mutex mu;
  // Guarded by mu.
  bool stopped = false;
  uint64_t nextSeq = 0;
  std::map<TaskKey, Task> tasks;
  uint64_t nextWatchId = 0;
  std::map<uint64_t, Watch> watches;
};

namespace {

class PollFdWatch final : public FdWatch {
 public:
  PollFdWatch(std::weak_ptr<PollLoopQueue::Loop> loop, uint64_t id) : loop_(std::move(loop)), id_(id) {}
  ~PollFdWatch() override { cancel(); }

  void setEvents(FdEvents events) override {
    if (auto loop = loop_.lock()) {
      {
        std::lock_guard<std::mutex> lock(loop->mu);
        auto it = loop->watches.find(id_);
        if (it == loop->watches.end() || it->second.events == events) {
          return;
        }
        it->second.events = events;
      }
      loop->wake();
    }
  }

  void cancel() override {
    if (auto loop = loop_.lock()) {
      std::lock_guard<std::mutex> lock(loop->mu);
      loop->watches.erase(id_);
    }
    loop_.reset();
  }

 private:
  std::weak_ptr<PollLoopQueue::Loop> loop_;
  const uint64_t id_;
};

}  // namespace

PollLoopQueue::PollLoopQueue(std::string name)
    : name_(name), loop_(std::make_shared<Loop>(std::move(name))), thread_([loop = loop_] { loop->run(); }) {}

PollLoopQueue::~PollLoopQueue() { stop(); }

void PollLoopQueue::stop() {
  std::map<TaskKey, Task> dropped;
  {
    std::lock_guard<std::mutex> lock(loop_->mu);
    if (loop_->stopped) {
      return;
    }
    loop_->stopped = true;
    dropped.swap(loop_->tasks);
    loop_->watches.clear();
  }
  loop_->wake();
  // Dropped tasks are destroyed here, outside the lock, because their captures may post again.
  dropped.clear();
  if (isCurrent()) {
    // The running task finishes, then the loop sees the flag and ends; the thread owns its loop state.
    thread_.detach();
  } else {
    thread_.join();
  }
}

void PollLoopQueue::async(Task task) { loop_->post(std::chrono::steady_clock::now(), std::move(task)); }

void PollLoopQueue::asyncAfter(Duration delay, Task task) {
  loop_->post(std::chrono::steady_clock::now() + std::max(delay, Duration::zero()), std::move(task));
}

bool PollLoopQueue::isCurrent() const { return loop_->threadId.load() == std::this_thread::get_id(); }

std::unique_ptr<FdWatch> PollLoopQueue::watchFd(int fd, FdEvents events, std::function<void(FdEvents)> onReady) {
  uint64_t id;
  {
    std::lock_guard<std::mutex> lock(loop_->mu);
    id = loop_->nextWatchId++;
    loop_->watches.emplace(id, Watch{fd, events, std::make_shared<std::function<void(FdEvents)>>(std::move(onReady))});
  }
  loop_->wake();
  return std::make_unique<PollFdWatch>(loop_, id);
}

}  // namespace doridoraz
