/*
 * Drives waitForSocket against one end of a local socket pair and an eventfd. Data is written to
 * the other end and a count to the eventfd before each wait. This lets every outcome show without
 * a second thread, with timeouts short enough to keep the tests quick.
 */
#include "engine/socket_wait.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>

namespace doridoraz {
namespace {

using namespace std::chrono_literals;

// A watched socket (one end of a connected local pair) and a cancel eventfd, all closed when the object goes.
class WatchedSocket {
 public:
  WatchedSocket() {
    // A connected pair, so a byte written to pair_[1] makes pair_[0] readable.
    EXPECT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair_));
    // Nonblocking, so a stray read would never hang the test.
    cancelFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    EXPECT_NE(-1, cancelFd_);
  }
  ~WatchedSocket() {
    ::close(pair_[0]);
    ::close(pair_[1]);
    ::close(cancelFd_);
  }
  WatchedSocket(const WatchedSocket&) = delete;
  WatchedSocket& operator=(const WatchedSocket&) = delete;

  // Makes the watched socket readable.
  void send() { ASSERT_EQ(1, ::write(pair_[1], "x", 1)); }
  void cancel() {
    const uint64_t one = 1;
    // An eventfd accepts only 8-byte writes; a count of 1 makes it readable.
    ASSERT_EQ(static_cast<ssize_t>(sizeof(one)), ::write(cancelFd_, &one, sizeof(one)));
  }
  int fd() const { return pair_[0]; }
  int cancelFd() const { return cancelFd_; }

 private:
  int pair_[2] = {-1, -1};
  int cancelFd_ = -1;
};

struct WaitCase {
  const char* name;
  bool dataWaits;
  bool cancelled;
  SocketWait outcome;
};

// A cancel wins over a socket that is ready at the same time.
constexpr WaitCase kWaitCases[] = {
    {"data", true, false, SocketWait::kReady},
    {"cancel", false, true, SocketWait::kCancelled},
    {"data and cancel", true, true, SocketWait::kCancelled},
    {"nothing", false, false, SocketWait::kTimedOut},
};

TEST(SocketWaitTest, EndsForDataForACancelOrAtTheTimeout) {
  for (const WaitCase& c : kWaitCases) {
    SCOPED_TRACE(c.name);
    WatchedSocket socket;
    if (c.dataWaits) {
      socket.send();
    }
    if (c.cancelled) {
      socket.cancel();
    }
    // The data and the cancel are written before the wait, so those rows end at once and only
    // "nothing" waits the 50ms.
    const auto outcome = waitForSocket(socket.fd(), POLLIN, 50ms, socket.cancelFd());
    ASSERT_TRUE(outcome.ok()) << outcome.result().message();
    EXPECT_EQ(c.outcome, *outcome);
  }
}

TEST(SocketWaitTest, WithoutACancelFdOnlyTheSocketCounts) {
  WatchedSocket socket;
  // Passing no cancelFd means poll watches only the socket, even though the eventfd is readable.
  socket.cancel();  // Not watched: the wait below does not see it.
  const auto idle = waitForSocket(socket.fd(), POLLIN, 50ms);
  ASSERT_TRUE(idle.ok());
  EXPECT_EQ(SocketWait::kTimedOut, *idle);
  socket.send();
  const auto readable = waitForSocket(socket.fd(), POLLIN, 50ms);
  ASSERT_TRUE(readable.ok());
  EXPECT_EQ(SocketWait::kReady, *readable);
}

TEST(SocketWaitTest, AWritableSocketIsReadyForOutput) {
  WatchedSocket socket;
  // A fresh socket with an empty send buffer is writable at once.
  const auto outcome = waitForSocket(socket.fd(), POLLOUT, 50ms, socket.cancelFd());
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(SocketWait::kReady, *outcome);
}

TEST(SocketWaitTest, TimeoutIsWaitedOut) {
  WatchedSocket socket;
  const auto start = std::chrono::steady_clock::now();
  const auto outcome = waitForSocket(socket.fd(), POLLIN, 100ms, socket.cancelFd());
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(SocketWait::kTimedOut, *outcome);
  // The lower bound shows the wait does not return before its deadline; the upper bound only
  // catches a hang.
  EXPECT_GE(waited, 100ms);
  EXPECT_LT(waited, 10s);
}

}  // namespace
}  // namespace doridoraz
