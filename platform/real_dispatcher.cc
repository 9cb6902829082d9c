#include "platform/real_dispatcher.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace doridoraz {

namespace {

unsigned poolSize() { return std::clamp(std::thread::hardware_concurrency(), 2u, 8u); }

std::atomic<Dispatcher*> installed{nullptr};

// Marks the end of a block posted by syncOnMain: run, or dropped unrun by a stopped queue.
struct SyncState {
  std::mutex mu;
  std::condition_variable done;
  bool finished = false;
  bool ran = false;
};

struct SyncCompletion {
  explicit SyncCompletion(std::shared_ptr<SyncState> state) : state(std::move(state)) {}
  ~SyncCompletion() {
    {
      std::lock_guard<std::mutex> lock(state->mu);
      state->finished = true;
    }
    state->done.notify_all();
  }
  SyncCompletion(const SyncCompletion&) = delete;
  SyncCompletion& operator=(const SyncCompletion&) = delete;
  std::shared_ptr<SyncState> state;
};

}  // namespace

RealDispatcher::RealDispatcher() : main_("main"), global_("global", poolSize()) {}

std::shared_ptr<TaskQueue> RealDispatcher::createSerialQueue(std::string name) {
  return std::make_shared<PollLoopQueue>(std::move(name));
}

Dispatcher& dispatcher() {
  if (Dispatcher* d = installed.load()) {
    return *d;
  }
  // Kept for the life of the process: queues may be used while other statics are destroyed.
  static RealDispatcher* real = new RealDispatcher();
  return *real;
}

void installDispatcher(Dispatcher* d) { installed.store(d); }

bool syncOnMain(const Task& block) {
  if (isMainThread()) {
    block();
    return true;
  }
  auto state = std::make_shared<SyncState>();
  auto completion = std::make_shared<SyncCompletion>(state);
  mainQueue().async([completion, &block] {
    block();
    completion->state->ran = true;
  });
  completion.reset();
  std::unique_lock<std::mutex> lock(state->mu);
  state->done.wait(lock, [&] { return state->finished; });
  return state->ran;
}

}  // namespace doridoraz
