#include "bridge/Looper.h"

#include <pthread.h>

#include <algorithm>
#include <cassert>
#include <iterator>
#include <limits>
#include <string>
#include <system_error>

#include "bridge/EventLoopManager.h"
#include "engine/vexo_log.h"
#include "platform/clock.h"

namespace doridoraz {

namespace {

// Linux keeps at most 15 bytes of a thread's name.
constexpr size_t kSystemThreadNameBytes = 15;
// A far-off due time is waited for in steps: condition variable waits misbehave on very distant deadlines.
constexpr int64_t kLongestWaitUs = int64_t{3600} * 1'000'000;

thread_local const Looper* tlsCurrentLooper = nullptr;

const Clock& systemLoopClock() {
  // Never destroyed: a loop thread still running at process exit keeps reading it.
  static const Clock* const clock = new SystemClock();
  return *clock;
}

int64_t saturatingAdd(int64_t base, int64_t nonNegative) {
  return nonNegative > std::numeric_limits<int64_t>::max() - base ? std::numeric_limits<int64_t>::max()
                                                                  : base + nonNegative;
}

}  // namespace

Looper::Looper(LooperOptions options)
    : clock_(options.clock != nullptr ? *options.clock : systemLoopClock()), idleWait_(options.idleWait) {}

Looper::~Looper() {
  vexoLog(kVlogInfo, "Now Looper::~Looper()\n");
  // First, so that no post through the registry can reach this looper any more.
  EventLoopManager::get().looperDestroyed(this);
  stop();
  {
    std::lock_guard<std::mutex> life(lifeMu_);
    assert(!isCurrent());
    if (worker_.joinable()) {
      worker_.join();
    }
  }
  std::deque<ILoopTask*> tasks;
  EntryList events;  // dropped at the end of the destructor, outside the lock
  {
    std::lock_guard<std::mutex> lock(mu_);
    tasks.swap(tasks_);
    events.swap(events_);
  }
  for (ILoopTask* task : tasks) {
    task->Release();
  }
}

int32_t Looper::registerHandler(IHandler* handler) { return EventLoopManager::get().registerHandler(this, handler); }

int64_t Looper::nowUs() const {
  return std::chrono::duration_cast<std::chrono::microseconds>(clock_.monotonicNow().time_since_epoch()).count();
}

void Looper::post(const Event& event, int64_t delayUs) {
  EntryList node;
  node.emplace_back(event);  // copies the payload's strings before the lock is taken
  bool first = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    first = insertLocked(node, delayUs);
  }
  if (first) {
    wake_.notify_all();
  }
}

bool Looper::insertLocked(EntryList& node, int64_t delayUs) {
  Entry& entry = node.front();
  entry.delayUs = delayUs;
  entry.dueUs = saturatingAdd(nowUs(), std::max<int64_t>(delayUs, 0));
  // Behind every entry due at the same time or earlier. The list is sorted, so the search starts at the back,
  // where a new entry almost always belongs.
  auto position = events_.end();
  while (position != events_.begin() && std::prev(position)->dueUs > entry.dueUs) {
    --position;
  }
  const bool first = position == events_.begin();
  events_.splice(position, node);
  return first;
}

void Looper::post_task(ILoopTask* task) {
  if (task == nullptr) {
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    tasks_.push_back(task);
  }
  wake_.notify_all();
}

int32_t Looper::start() {
  if (isCurrent()) {
    // Restarted from its own thread after a stop(): this thread simply goes on looping.
    started_.store(true);
    return 0;
  }
  std::lock_guard<std::mutex> life(lifeMu_);
  if (started_.load()) {
    return 0;
  }
  // A loop thread asked to stop ends after its current turn; only then may another one start.
  if (worker_.joinable()) {
    worker_.join();
  }
  started_.store(true);
  try {
    worker_ = std::thread([this] { run(); });
  } catch (const std::system_error& error) {
    started_.store(false);
    vexoLog(kVlogError, "Looper::start failed to create the loop thread: %s\n", error.what());
    return kStartFailed;
  }
  return 0;
}

int32_t Looper::stop() {
  vexoLog(kVlogInfo, "Now in Looper::stop .started_[%d]", started_.load() ? 1 : 0);
  if (!started_.exchange(false)) {
    return 0;
  }
  std::lock_guard<std::mutex> lock(mu_);
  wake_.notify_all();
  return 0;
}

int32_t Looper::set_timer(uint32_t intervalMs, TimerCallback callback, void* userData) {
  Event timer;
  timer.periodic = true;
  timer.timerCallback = callback;
  timer.userData = userData;
  EntryList node;
  node.emplace_back(timer);
  int32_t id = 0;
  bool first = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    id = static_cast<int32_t>(nextTimerId_++);
    node.front().event.timerId = id;
    first = insertLocked(node, int64_t{intervalMs} * 1000);
  }
  if (first) {
    wake_.notify_all();
  }
  return id;
}

void Looper::kill_timer(int32_t timerId) {
  if (timerId < 0) {
    return;  // -1 is the id of every message, never of a timer
  }
  EntryList removed;  // dropped after the lock is released
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = events_.begin(); it != events_.end();) {
    const auto next = std::next(it);
    if (it->event.timerId == timerId) {
      removed.splice(removed.end(), events_, it);
    }
    it = next;
  }
  if (!currentTimer_.empty() && currentTimer_.front().event.timerId == timerId) {
    currentTimer_.front().event.periodic = false;
  }
}

bool Looper::isCurrent() const { return tlsCurrentLooper == this; }

std::string_view Looper::currentThreadName() { return tlsCurrentLooper != nullptr ? kThreadName : std::string_view(); }

void Looper::run() {
  tlsCurrentLooper = this;
  const std::string systemName(kThreadName.substr(0, kSystemThreadNameBytes));
  pthread_setname_np(pthread_self(), systemName.c_str());
  while (started_.load()) {
    runOnce();
  }
  tlsCurrentLooper = nullptr;
}

void Looper::runOnce() {
  std::unique_lock<std::mutex> lock(mu_);
  if (!started_.load()) {
    return;
  }
  // Every queued task runs before any event, however late the event is.
  if (!tasks_.empty()) {
    runTask(lock);
    return;
  }
  if (events_.empty()) {
    wake_.wait_for(lock, idleWait_);
    return;
  }
  const int64_t waitUs = events_.front().dueUs - nowUs();
  if (waitUs > 0) {
    // A post that becomes the first entry, a task or stop() wakes the wait earlier.
    wake_.wait_for(lock, std::chrono::microseconds(std::min(waitUs, kLongestWaitUs)));
    return;
  }
  deliverFirstEvent(lock);
}

void Looper::runTask(std::unique_lock<std::mutex>& lock) {
  ILoopTask* task = tasks_.front();
  tasks_.pop_front();
  lock.unlock();
  // Taken while the loop was started, so it runs even when stop() comes meanwhile: a task taken off the list and
  // then skipped would be lost, while one still queued stays for a restart (or is released at destruction).
  task->Execute();
  task->Release();
}

void Looper::deliverFirstEvent(std::unique_lock<std::mutex>& lock) {
  EntryList taken;
  taken.splice(taken.end(), events_, events_.begin());
  const Event& event = taken.front().event;
  // Like a task, what is taken runs even when stop() comes meanwhile.
  if (event.timerId == -1) {
    lock.unlock();
    EventLoopManager::get().deliverMessage(event);
    return;  // the taken copy and its strings go here, outside the lock
  }
  const int32_t timerId = event.timerId;
  const TimerCallback callback = event.timerCallback;
  void* const userData = event.userData;
  // A timer is the current timer from now on, so that a kill_timer during its callback is never missed.
  currentTimer_.splice(currentTimer_.end(), taken);
  lock.unlock();
  if (callback != nullptr) {
    callback(timerId, userData);
  }
  lock.lock();
  Entry& current = currentTimer_.front();
  if (current.event.periodic) {
    // Counted from the end of the callback. The loop itself looks at its list next, so it needs no wake-up.
    (void)insertLocked(currentTimer_, current.delayUs);
  } else {
    currentTimer_.clear();
  }
}

}  // namespace doridoraz
