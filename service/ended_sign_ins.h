#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace doridoraz {

class NVToken;

// The sign-ins that a sign-out has ended while the engine they set up is still being torn down, oldest first. Until
// its teardown has returned, the engine is still that sign-in's: what the engine sends speaks for that sign-in (whose
// ids are no longer stored, and whose token a later sign-in may have replaced), and the engine messages that its
// draining broker session receives may reach that engine, but never an engine set up after it. Owned by the façade.
// Any thread, guarded by mu_.
class EndedSignIns {
 public:
  // Who a request speaks for.
  struct Identity {
    std::shared_ptr<NVToken> token;
    std::string userId;
    std::string customId;
  };

  EndedSignIns() = default;
  EndedSignIns(const EndedSignIns&) = delete;
  EndedSignIns& operator=(const EndedSignIns&) = delete;

  // The sign-in numbered generation has ended and its engine's teardown is queued; identity is who it spoke for. A
  // second end of a sign-in whose teardown has not returned keeps the first identity: the ids are gone by then.
  void ended(uint64_t generation, Identity identity);
  // Who the engine's messages speak for: the oldest ended sign-in whose teardown has not returned (the teardowns run
  // in turn, in the order of the sign-outs); none once every one has, when the engine is the current sign-in's.
  std::optional<Identity> engineSpeaksFor() const;
  // Runs task, which hands something to the engine, unless the teardown of generation's sign-in has returned: the
  // end of that teardown waits for a task under way, so that nothing of the ended sign-in reaches an engine set up
  // after it. task must not wait for the engine queue.
  void whileTearingDown(uint64_t generation, const std::function<void()>& task);
  // The teardown of generation's engine has returned. On the engine queue, before what is set up after it. Waits for
  // a hand-over under way (see whileTearingDown).
  void tornDown(uint64_t generation);
  // How many teardowns' ends wait now for a hand-over under way.
  size_t teardownsWaiting() const;

 private:
  struct Ended {
    uint64_t generation = 0;
    Identity identity;
  };

  // Held while a task hands something to the engine, and while a teardown's end is recorded; taken before mu_.
  std::mutex engineMu_;
  mutable std::mutex mu_;
  // Guarded by mu_.
  std::deque<Ended> ended_;
  size_t teardownsWaiting_ = 0;
};

}  // namespace doridoraz
