#pragma once

#include <poll.h>

#include <chrono>
#include <functional>

#include "testing/mock_time.h"

namespace doridoraz {

// For tests on mock time beside real sockets and threads (a broker, the service emulator, another process): runs
// the environment's due tasks, polling its watched sockets, until done() holds, waiting a millisecond of real time
// between rounds for what happens outside it. Mock time does not move. False when timeout of real time passes
// first. Test thread only.
inline bool runUntil(MockTimeEnvironment& env, const std::function<bool()>& done,
                     std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    env.runUntilIdle();
    if (done()) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    ::poll(nullptr, 0, 1);
  }
}

// Runs the environment for about period of real time, whatever happens: for tests that check that something does
// not happen once what was sent has had time to arrive.
inline void runFor(MockTimeEnvironment& env, std::chrono::milliseconds period) {
  (void)runUntil(env, [] { return false; }, period);
}

}  // namespace doridoraz
