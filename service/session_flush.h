#pragma once

#include <memory>

#include "platform/clock.h"
#include "platform/task_queue.h"

namespace doridoraz {

class VEXOTransport;

// The wait of a sign-out before it ends its broker session: what the end of the conversation hands to the session
// (the engine's cancel and, from the engine's teardown, its leave) must leave first, or the peer never hears that the
// call ended. The session may end once nothing more will be handed over and every publish made until then is
// acknowledged, or once the bound has passed, whichever comes first: a broker that does not answer holds the
// sign-out up no longer than the bound. Main queue only; held by the tasks that wait for it.
class SessionFlush : public std::enable_shared_from_this<SessionFlush> {
 public:
  // Starts the bound. end runs once, on the main queue, when the wait is over.
  static std::shared_ptr<SessionFlush> start(std::weak_ptr<VEXOTransport> transport, Duration bound, Task end);
  SessionFlush(const SessionFlush&) = delete;
  SessionFlush& operator=(const SessionFlush&) = delete;

  // Nothing more will be handed to the session: the wait ends once its publishes are acknowledged.
  void allHandedOver();

 private:
  SessionFlush(std::weak_ptr<VEXOTransport> transport, Task end);
  void finish();

  const std::weak_ptr<VEXOTransport> transport_;
  // Cleared when it has run.
  Task end_;
};

}  // namespace doridoraz
