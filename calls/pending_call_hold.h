#pragma once

#include <memory>
#include <mutex>
#include <vector>

namespace doridoraz {

class Call;

// A queued task's hold on a call: the task owns it and takes the call from it when it runs; the call lets go of it
// early when the task has nothing left to do, so that the task no longer keeps the call alive. Any thread.
class PendingCallHold {
 public:
  explicit PendingCallHold(std::shared_ptr<Call> call) : call_(std::move(call)) {}

  // The call, once; null after release().
  std::shared_ptr<Call> take() {
    std::lock_guard<std::mutex> lock(mu_);
    return std::move(call_);
  }
  // Drops the hold; the caller makes sure that this is not the call's last reference while the call is running.
  void release() { (void)take(); }

 private:
  std::mutex mu_;
  // Guarded by mu_.
  std::shared_ptr<Call> call_;
};

// The holds of a call's pending tasks of one kind.
using PendingCallHolds = std::vector<std::weak_ptr<PendingCallHold>>;

// Adds hold to holds, dropping those whose tasks have run.
inline void keepPendingHold(PendingCallHolds& holds, std::shared_ptr<PendingCallHold> hold) {
  std::erase_if(holds, [](const std::weak_ptr<PendingCallHold>& done) { return done.expired(); });
  holds.push_back(std::move(hold));
}

// Takes all of holds, which mu guards, leaving it empty: the holds are let go of outside the lock.
inline PendingCallHolds takePendingHolds(std::mutex& mu, PendingCallHolds& holds) {
  PendingCallHolds taken;
  std::lock_guard<std::mutex> lock(mu);
  taken.swap(holds);
  return taken;
}

// Lets go of each hold whose task has not run yet.
inline void releasePendingHolds(const PendingCallHolds& holds) {
  for (const std::weak_ptr<PendingCallHold>& hold : holds) {
    if (std::shared_ptr<PendingCallHold> pending = hold.lock()) {
      pending->release();
    }
  }
}

}  // namespace doridoraz
