/*
 * Every post and delivery goes through registrations_. An event is looked up by its targetId under
 * mu_, then queued on the looper or passed to the handler. The destructor hooks null out one side
 * of an entry, or erase it when the other side is already null. A post or delivery that meets a
 * null side logs once and erases the entry.
 */
#include "bridge/EventLoopManager.h"

#include "bridge/Looper.h"
#include "engine/vexo_log.h"

namespace doridoraz {

EventLoopManager& EventLoopManager::get() {
  // Allocated and never deleted, so static destruction at exit never reaches it; C++ makes this
  // local static's initialization thread-safe.
  static EventLoopManager* const registry = new EventLoopManager();
  return *registry;
}

int32_t EventLoopManager::registerHandler(Looper* looper, IHandler* handler) {
  if (looper == nullptr || handler == nullptr) {
    return kRegistrationRefused;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Test and assignment share one lock, so two racing registrations of the same handler cannot
    // both receive an id.
    if (handler->handlerId() == 0) {
      // Post-increment: the first registration gets 1, the second 2, and so on.
      const int32_t id = nextHandlerId_++;
      registrations_[id] = Registration{looper, handler};
      handler->handlerId_.store(id);
      return id;
    }
  }
  vexoLog(kVlogError, "A handler must only be registered once.\n");
  return kRegistrationRefused;
}

int32_t EventLoopManager::postMessage(const Event& event, int64_t delayUs) {
  const int32_t id = event.targetId;
  bool registered = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    const auto found = registrations_.find(id);
    if (found != registrations_.end()) {
      registered = true;
      const Registration& registration = found->second;
      // A null side means its object was destroyed; erasing the entry makes a second post report
      // "not registered" instead of "object gone".
      if (registration.looper != nullptr && registration.handler != nullptr) {
        // Queued under the registry's lock, so that the looper cannot be destroyed halfway through.
        registration.looper->post(event, delayUs);
        return kPosted;
      }
      registrations_.erase(found);
    }
  }
  if (registered) {
    vexoLog(kVlogError, "failed to post message. Target handler %d still registered, but object gone.\n", id);
  } else {
    vexoLog(kVlogError, "failed to post message .Target handler not registered.\n");
  }
  return kNotPosted;
}

void EventLoopManager::deliverMessage(const Event& event) {
  const int32_t id = event.targetId;
  IHandler* handler = nullptr;
  bool registered = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    const auto found = registrations_.find(id);
    if (found != registrations_.end()) {
      registered = true;
      // Only the handler matters here: a null looper is harmless, since delivery already runs on a
      // loop thread.
      handler = found->second.handler;
      if (handler == nullptr) {
        registrations_.erase(found);
      }
    }
  }
  if (handler != nullptr) {
    // Called after the lock is released, so onEvent may post or register, which take mu_, without
    // deadlocking.
    handler->onEvent(event);
  } else if (registered) {
    vexoLog(kVlogError, "failed to deliver message. Target handler %d registered, but object gone.", id);
  } else {
    vexoLog(kVlogError, "failed to deliver message. Target handler not registered.\n");
  }
}

size_t EventLoopManager::registrationCount() {
  std::lock_guard<std::mutex> lock(mu_);
  return registrations_.size();
}

void EventLoopManager::handlerDestroyed(int32_t handlerId) {
  std::lock_guard<std::mutex> lock(mu_);
  const auto found = registrations_.find(handlerId);
  if (found == registrations_.end()) {
    return;
  }
  // Example: handler destroyed after its looper, whose destruction already nulled the looper
  // field; nothing can reach the id any more, so it is erased.
  if (found->second.looper == nullptr) {
    registrations_.erase(found);
  } else {
    found->second.handler = nullptr;
  }
}

void EventLoopManager::looperDestroyed(const Looper* looper) {
  std::lock_guard<std::mutex> lock(mu_);
  // erase returns the following iterator, so the loop advances without invalidation.
  for (auto it = registrations_.begin(); it != registrations_.end();) {
    if (it->second.looper != looper) {
      ++it;
    } else if (it->second.handler == nullptr) {
      it = registrations_.erase(it);
    } else {
      it->second.looper = nullptr;
      ++it;
    }
  }
}

}  // namespace doridoraz
