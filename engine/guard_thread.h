#pragma once

#include <functional>
#include <memory>
#include <thread>

namespace doridoraz {

// The thread of an engine guard (the call, channel and SDP guards), handled like a std::thread that its owner joins
// but detached from the start: a wrapper around the body marks its end, and join() waits for that mark. So a guard
// whose body has returned leaves no thread behind even when its owner is never deleted, as when the process exits
// during a call; an ended std::thread would stay unjoined until the owner's next start or its deletion.
// Joining waits until the body has returned and what it captured is destroyed; after that the thread only releases
// the state it shares with the handle, never anything of the owner.
// Move-only, like std::thread; the owner serialises its use of a handle. Owned by its guard.
class GuardThread {
 public:
  // Makes the thread that runs body: a std::thread, unless a test puts a gate or a failure in front. False when no
  // thread could be made.
  using Starter = std::function<bool(std::thread& thread, std::function<void()> body)>;

  GuardThread() = default;
  // Dropping a handle whose body still runs leaves the body running, as detach() does.
  ~GuardThread() = default;
  GuardThread(GuardThread&&) noexcept = default;
  GuardThread& operator=(GuardThread&&) noexcept = default;

  // Runs body on a new thread made by starter (a std::thread when empty). False, with the handle left empty, when no
  // thread could be made. REQUIRES: the handle is empty (joined, detached or never started).
  [[nodiscard]] bool start(std::function<void()> body, const Starter& starter = {});
  // True from a successful start until join or detach.
  bool joinable() const { return run_ != nullptr; }
  // Waits until the body has returned and what it captured is destroyed, then empties the handle. REQUIRES:
  // joinable, and not called from the body itself (it would wait for itself).
  void join();
  // Empties the handle; the body runs on by itself.
  void detach() { run_.reset(); }
  // True when called from inside the body of this handle.
  bool isCurrent() const;

 private:
  struct Run;
  std::shared_ptr<Run> run_;
};

}  // namespace doridoraz
