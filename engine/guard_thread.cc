#include "engine/guard_thread.h"

#include <cassert>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <utility>

namespace doridoraz {

namespace {

bool startStdThread(std::thread& thread, std::function<void()> body) {
  try {
    thread = std::thread(std::move(body));
  } catch (const std::system_error&) {
    // The only way std::thread says that the system has no thread to give.
    return false;
  }
  return true;
}

}  // namespace

// What the handle and the running thread share; it lives as long as either holds it.
struct GuardThread::Run {
  std::mutex mu;
  std::condition_variable ended;
  // Guarded by mu.
  std::thread::id id;
  bool done = false;
};

bool GuardThread::start(std::function<void()> body, const Starter& starter) {
  assert(!joinable());
  auto run = std::make_shared<Run>();
  std::thread thread;
  auto wrapped = [run, body = std::move(body)]() mutable {
    {
      std::lock_guard<std::mutex> lock(run->mu);
      run->id = std::this_thread::get_id();
    }
    body();
    // Its captures go before the owner hears of the end, as they would before a join of a std::thread returned.
    body = nullptr;
    {
      std::lock_guard<std::mutex> lock(run->mu);
      run->done = true;
    }
    run->ended.notify_all();
  };
  if (!(starter ? starter(thread, std::move(wrapped)) : startStdThread(thread, std::move(wrapped)))) {
    return false;
  }
  if (thread.joinable()) {
    thread.detach();
  }
  run_ = std::move(run);
  return true;
}

void GuardThread::join() {
  assert(joinable() && !isCurrent());
  std::shared_ptr<Run> run = std::move(run_);
  std::unique_lock<std::mutex> lock(run->mu);
  run->ended.wait(lock, [&] { return run->done; });
}

bool GuardThread::isCurrent() const {
  if (!run_) {
    return false;
  }
  std::lock_guard<std::mutex> lock(run_->mu);
  return !run_->done && run_->id == std::this_thread::get_id();
}

}  // namespace doridoraz
