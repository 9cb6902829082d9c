#include "mediaengine/media_thread.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace doridoraz {

struct MediaThread::State {
  using Clock = std::chrono::steady_clock;

  std::mutex mu;
  std::condition_variable wake;
  // Guarded by mu.
  bool stopping = false;
  std::deque<std::function<void()>> tasks;
  std::shared_ptr<std::function<void()>> repeating;
  std::chrono::milliseconds period{0};
  Clock::time_point nextRepeat;

  // The next task to run, or nothing when the thread should end.
  std::optional<std::function<void()>> next() {
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
      if (stopping) {
        return std::nullopt;
      }
      if (!tasks.empty()) {
        std::function<void()> task = std::move(tasks.front());
        tasks.pop_front();
        return task;
      }
      if (repeating && Clock::now() >= nextRepeat) {
        nextRepeat += period;
        if (nextRepeat < Clock::now()) {
          nextRepeat = Clock::now() + period;  // a slow task skips the missed beats
        }
        // A copy through the shared pointer keeps the task alive while it runs, even if it is replaced meanwhile.
        return [task = repeating] { (*task)(); };
      }
      if (repeating) {
        wake.wait_until(lock, nextRepeat);
      } else {
        wake.wait(lock);
      }
    }
  }

  void run() {
    while (auto task = next()) {
      (*task)();
    }
  }
};

MediaThread::MediaThread(std::string name) : state_(std::make_shared<State>()) {
  thread_ = std::thread([state = state_] { state->run(); });
  id_ = thread_.get_id();
  // Names longer than 15 bytes are refused by the system; the name is only a debugging aid.
  ::pthread_setname_np(thread_.native_handle(), name.substr(0, 15).c_str());
}

MediaThread::~MediaThread() { stop(); }

void MediaThread::post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    if (state_->stopping) {
      return;
    }
    state_->tasks.push_back(std::move(task));
  }
  state_->wake.notify_one();
}

void MediaThread::startRepeating(std::chrono::milliseconds period, std::function<void()> task) {
  if (period.count() <= 0) {
    period = std::chrono::milliseconds(1);
  }
  std::shared_ptr<std::function<void()>> replaced;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    replaced = std::move(state_->repeating);
    state_->repeating = std::make_shared<std::function<void()>>(std::move(task));
    state_->period = period;
    state_->nextRepeat = State::Clock::now() + period;
  }
  state_->wake.notify_one();
}

void MediaThread::stopRepeating() {
  std::shared_ptr<std::function<void()>> stopped;
  std::lock_guard<std::mutex> lock(state_->mu);
  stopped = std::move(state_->repeating);
}

void MediaThread::stop() {
  std::deque<std::function<void()>> dropped;
  std::shared_ptr<std::function<void()>> repeating;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->stopping = true;
    dropped.swap(state_->tasks);
    repeating = std::move(state_->repeating);
  }
  state_->wake.notify_one();
  if (!thread_.joinable()) {
    return;
  }
  if (isCurrent()) {
    thread_.detach();  // it ends by itself once the running task returns
  } else {
    thread_.join();
  }
}

bool MediaThread::isCurrent() const { return std::this_thread::get_id() == id_; }

}  // namespace doridoraz
