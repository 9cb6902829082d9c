#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <string>

namespace doridoraz {

// The session ids of the conversations whose channel the engine is leaving. The service answers the engine's leave
// of a channel under the session id that the channel was joined with; once a newer conversation has a session id of
// its own, the receive filter no longer takes that answer, and the engine would wait out its leave for nothing
// while the newer conversation's join waits behind it. So while a leave runs, the messages of its session may still
// reach the engine (and nothing else): the leave's answer ends it at once. Once the leave has returned they are
// dropped again, so that none reaches the engine after a newer conversation has joined. Owned by the façade. Any
// thread, guarded by mu_.
class LeavingSessions {
 public:
  LeavingSessions() = default;
  LeavingSessions(const LeavingSessions&) = delete;
  LeavingSessions& operator=(const LeavingSessions&) = delete;

  // The engine begins to leave the channel it joined under sessionId; nothing for an empty id. Engine queue.
  void began(const std::string& sessionId);
  // That leave has returned: from now on nothing of the session reaches the engine. Waits for a task under way.
  // Engine queue, after began with the same id.
  void ended(const std::string& sessionId);
  // Runs task, which hands a message of sessionId's to the engine, while a leave of that session runs, and returns
  // whether it ran. The leave's end waits for the task, which must not wait for the engine queue.
  bool whileLeaving(const std::string& sessionId, const std::function<void()>& task);

 private:
  // Held while a task hands a message to the engine, and while a leave's end is recorded; taken before mu_.
  std::mutex engineMu_;
  std::mutex mu_;
  // Guarded by mu_. One entry per leave under way.
  std::multiset<std::string> leaving_;
};

}  // namespace doridoraz
