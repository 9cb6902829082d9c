/*
 * Polls one socket, and optionally a cancel descriptor, until it is ready, cancelled or past a
 * deadline fixed once before the loop.
 */
#include "engine/socket_wait.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace doridoraz {

Expected<SocketWait> waitForSocket(int fd, short events, std::chrono::milliseconds timeout, int cancelFd) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Rounds up, so a fraction of a millisecond left waits one millisecond instead of polling with
    // 0 and timing out early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd watched[2] = {{fd, events, 0}, {cancelFd, POLLIN, 0}};
    // A deadline already passed after an interruption polls with 0, which returns at once.
    const int ready = ::poll(watched, cancelFd == -1 ? 1 : 2, static_cast<int>(std::max<int64_t>(left.count(), 0)));
    if (ready < 0) {
      if (errno == EINTR) {
        continue;
      }
      return Result::fromErrno("poll", errno);
    }
    if (ready == 0) {
      return SocketWait::kTimedOut;
    }
    // Checked before the socket, so a cancel pending together with data ends as kCancelled.
    if (cancelFd != -1 && watched[1].revents != 0) {
      return SocketWait::kCancelled;
    }
    return SocketWait::kReady;
  }
}

}  // namespace doridoraz
