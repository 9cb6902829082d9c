/*
 * Event copying and posting and handler teardown, each carried out through the process-wide
 * EventLoopManager registry.
 */
#include "bridge/EventLoop.h"

#include "bridge/EventLoopManager.h"

namespace doridoraz {

Event Event::dup() const {
  Event copy;
  copy.code = code;
  copy.targetId = targetId;
  return copy;
}

int32_t Event::post(int64_t delayUs) const { return EventLoopManager::get().postMessage(*this, delayUs); }

IHandler::~IHandler() {
  // An id of 0 means the handler was never registered, so the registry holds no entry to clear.
  if (const int32_t id = handlerId(); id != 0) {
    EventLoopManager::get().handlerDestroyed(id);
  }
}

}  // namespace doridoraz
