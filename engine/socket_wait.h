#pragma once

#include <chrono>

#include "platform/result.h"

namespace doridoraz {

// How a wait for a socket ended.
enum class SocketWait { kReady, kTimedOut, kCancelled };

// Waits until fd shows one of events (poll's POLLIN, POLLOUT; an error or hang-up counts as ready), timeout passes,
// or cancelFd becomes readable (an eventfd that a canceller writes; -1 for none). The deadline is taken once on the
// monotonic clock, so an interrupted poll (EINTR) waits on only for what is left. A failed poll leaves as its
// result. Used by the engine's own sockets (the relay speed test, the cellular number lookup). Any thread; no state.
Expected<SocketWait> waitForSocket(int fd, short events, std::chrono::milliseconds timeout, int cancelFd = -1);

}  // namespace doridoraz
