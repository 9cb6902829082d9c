#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace doridoraz {

// The media engine's own thread: runs posted tasks one at a time in the order posted, and at most one repeating
// task. Owned by one media engine object; stop() (or the destructor) ends it. Its methods may be called from any
// thread, including its own.
class MediaThread {
 public:
  explicit MediaThread(std::string name);
  // Stops the thread (see stop()).
  ~MediaThread();
  MediaThread(const MediaThread&) = delete;
  MediaThread& operator=(const MediaThread&) = delete;

  // Runs task on the thread. Dropped once the thread is stopping.
  void post(std::function<void()> task);
  // Runs task on the thread every period, the first time one period from now, until stopRepeating(); replaces an
  // earlier repeating task.
  void startRepeating(std::chrono::milliseconds period, std::function<void()> task);
  void stopRepeating();

  // Ends the thread: the task that is running finishes, the others are dropped. Called from another thread, it
  // returns once the thread has ended. Called from a task on the thread itself, it lets the thread end by itself
  // after that task; the task must then not touch what the thread's owner is about to delete.
  void stop();

  bool isCurrent() const;
  std::thread::id id() const { return id_; }

 private:
  struct State;

  const std::shared_ptr<State> state_;  // shared with the thread, which may outlive this object (see stop())
  std::thread thread_;
  std::thread::id id_;
};

}  // namespace doridoraz
