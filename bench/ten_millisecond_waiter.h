#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace doridoraz {

// Part of the floor of the benchmarks' idle CPU: a thread that wakes every 10 ms and does nothing else, as the
// library's idle event loop must. Stopped and joined when it goes.
class TenMillisecondWaiter {
 public:
  TenMillisecondWaiter()
      : thread_([this] {
          std::unique_lock<std::mutex> lock(mu_);
          while (!stopped_) {
            wake_.wait_for(lock, std::chrono::milliseconds(10));
          }
        }) {}
  ~TenMillisecondWaiter() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopped_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  TenMillisecondWaiter(const TenMillisecondWaiter&) = delete;
  TenMillisecondWaiter& operator=(const TenMillisecondWaiter&) = delete;

 private:
  std::mutex mu_;
  std::condition_variable wake_;
  bool stopped_ = false;  // guarded by mu_
  std::thread thread_;
};

}  // namespace doridoraz
