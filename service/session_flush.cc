/*
 * Ends the wait by whichever fires first: the bound timer from start or, after allHandedOver, the
 * transport's acknowledgement callback, which is skipped for an immediate finish when the
 * transport is gone. Both callbacks own the flush, keeping it alive.
 */
#include "service/session_flush.h"

#include <cassert>
#include <utility>

#include "platform/dispatch.h"
#include "signaling/VEXOTransport.h"

namespace doridoraz {

std::shared_ptr<SessionFlush> SessionFlush::start(std::weak_ptr<VEXOTransport> transport, Duration bound, Task end) {
  assert(isMainThread());
  std::shared_ptr<SessionFlush> flush(new SessionFlush(std::move(transport), std::move(end)));
  mainQueue().asyncAfter(bound, [flush] { flush->finish(); });
  return flush;
}

SessionFlush::SessionFlush(std::weak_ptr<VEXOTransport> transport, Task end)
    : transport_(std::move(transport)), end_(std::move(end)) {}

void SessionFlush::allHandedOver() {
  assert(isMainThread());
  auto transport = transport_.lock();
  if (!transport) {
    finish();
    return;
  }
  transport->whenPublishesAcknowledged([self = shared_from_this()] { self->finish(); });
}

void SessionFlush::finish() {
  if (!end_) {
    return;
  }
  // Clearing end_ before calling it makes every later finish return at once.
  Task end = std::exchange(end_, nullptr);
  end();
}

}  // namespace doridoraz
