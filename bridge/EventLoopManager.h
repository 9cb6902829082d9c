#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

#include "bridge/EventLoop.h"

namespace doridoraz {

class Looper;

// The process-wide registry of event handlers: which looper queues the events of each handler id, and which
// handler receives them. Ids start at 1 and are never reused, so 0 always marks a handler that is not registered.
//
// Any thread: one mutex guards the map and the counter; it is held while an event is queued on a looper, never
// while a handler runs. Handlers and loopers leave the registry when they are destroyed: an id whose looper or
// handler is gone is reported as "object gone" once and then forgotten, and an id whose handler and looper are
// both gone is forgotten at once (no event can be queued or delivered for it any more), so that a registry that
// sees a handler and a looper come and go at each sign-in keeps no entry of them.
class EventLoopManager {
 public:
  // Results of posting.
  static constexpr int32_t kPosted = 0;
  static constexpr int32_t kNotPosted = -2;
  // Result of a refused registration.
  static constexpr int32_t kRegistrationRefused = -1;

  // The one registry, created on first use and kept for the life of the process, so that a loop thread still
  // running at exit never meets a destroyed registry.
  static EventLoopManager& get();

  EventLoopManager(const EventLoopManager&) = delete;
  EventLoopManager& operator=(const EventLoopManager&) = delete;

  // Gives handler the next id, remembers it with looper and returns the id. A handler that already has an id
  // keeps it: logs "A handler must only be registered once.\n" and returns -1. A null looper or handler gives -1.
  int32_t registerHandler(Looper* looper, IHandler* handler);

  // Queues a copy of event on the looper of event.targetId, due after delayUs microseconds, and returns 0.
  // Returns -2 and queues nothing when the id is not registered ("failed to post message .Target handler not
  // registered.\n") or when its looper or handler is gone ("failed to post message. Target handler %d still
  // registered, but object gone.\n", after which the id is forgotten).
  int32_t postMessage(const Event& event, int64_t delayUs);

  // Calls the target handler's onEvent with event on the calling (loop) thread. Logs and drops the event when
  // the id is not registered, or when its handler is gone (and then forgets the id).
  void deliverMessage(const Event& event);

  // The registrations kept: those whose handler or looper still exists, and those gone whose loss has not been
  // reported yet.
  size_t registrationCount();

 private:
  friend class IHandler;
  friend class Looper;

  struct Registration {
    // Null once the looper or the handler has been destroyed.
    Looper* looper = nullptr;
    IHandler* handler = nullptr;
  };

  EventLoopManager() = default;
  ~EventLoopManager() = default;

  // Called by the destructors: forget the pointer, and keep the id while the other of the two exists, so that the
  // next post or delivery reports it; forget the id once both are gone.
  void handlerDestroyed(int32_t handlerId);
  void looperDestroyed(const Looper* looper);

  std::mutex mu_;
  // Guarded by mu_.
  std::map<int32_t, Registration> registrations_;
  int32_t nextHandlerId_ = 1;
};

}  // namespace doridoraz
