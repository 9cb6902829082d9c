#include "service/leaving_sessions.h"

namespace doridoraz {

void LeavingSessions::began(const std::string& sessionId) {
  if (sessionId.empty()) {
    return;
  }
  std::lock_guard<std::mutex> lock(mu_);
  leaving_.insert(sessionId);
}

void LeavingSessions::ended(const std::string& sessionId) {
  std::lock_guard<std::mutex> engine(engineMu_);
  std::lock_guard<std::mutex> lock(mu_);
  if (auto found = leaving_.find(sessionId); found != leaving_.end()) {
    leaving_.erase(found);
  }
}

bool LeavingSessions::whileLeaving(const std::string& sessionId, const std::function<void()>& task) {
  std::lock_guard<std::mutex> engine(engineMu_);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (sessionId.empty() || leaving_.find(sessionId) == leaving_.end()) {
      return false;
    }
  }
  // Outside mu_: a leave that begins meanwhile need not wait for the engine's handling of the message.
  task();
  return true;
}

}  // namespace doridoraz
