#pragma once

// Test support for the engine's TCP roads: servers on 127.0.0.1 that answer, close, stay silent or never accept.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testing/engine/engine_test_support.h"

namespace doridoraz {

// A TCP listener on 127.0.0.1 with the given backlog, on a port the kernel picks (written to port).
inline int listenOnLoopback(int backlog, uint16_t* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(0, ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)));
  EXPECT_EQ(0, ::listen(fd, backlog));
  socklen_t length = sizeof(address);
  EXPECT_EQ(0, ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length));
  *port = ntohs(address.sin_port);
  return fd;
}

// A TCP server on 127.0.0.1 that reads one request per connection and then answers a text, closes without a
// byte, or keeps the connection open and silent until it goes.
class LoopbackTcpServer {
 public:
  enum class Mode { kAnswer, kClose, kSilent };

  explicit LoopbackTcpServer(Mode mode, std::string answer = {}) : mode_(mode), answer_(std::move(answer)) {
    listenFd_ = listenOnLoopback(16, &port_);
    EXPECT_EQ(0, ::pipe(stopPipe_));
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackTcpServer() {
    const char stop = 1;
    EXPECT_EQ(1, ::write(stopPipe_[1], &stop, 1));
    thread_.join();
    for (int fd : held_) {
      ::close(fd);
    }
    for (int fd : {listenFd_, stopPipe_[0], stopPipe_[1]}) {
      ::close(fd);
    }
  }
  LoopbackTcpServer(const LoopbackTcpServer&) = delete;
  LoopbackTcpServer& operator=(const LoopbackTcpServer&) = delete;

  int port() const { return port_; }
  bool waitForRequests(size_t count) { return requests_.waitForCount(count); }
  std::vector<std::string> requests() { return requests_.lines(); }

 private:
  // Waits for fd to be readable; false once the server is told to stop.
  bool readable(int fd) {
    pollfd watched[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    return ::poll(watched, 2, -1) > 0 && (watched[1].revents & POLLIN) == 0;
  }
  void serve() {
    while (readable(listenFd_)) {
      const int connection = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0 || !readable(connection)) {
        if (connection >= 0) {
          ::close(connection);
        }
        continue;
      }
      char buffer[4096];
      const ssize_t n = ::recv(connection, buffer, sizeof(buffer), 0);
      requests_.add(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0));
      if (mode_ == Mode::kAnswer) {
        size_t sent = 0;
        while (sent < answer_.size()) {
          const ssize_t written = ::send(connection, answer_.data() + sent, answer_.size() - sent, MSG_NOSIGNAL);
          if (written <= 0) {
            break;
          }
          sent += static_cast<size_t>(written);
        }
      }
      if (mode_ == Mode::kSilent) {
        held_.push_back(connection);
      } else {
        ::close(connection);
      }
    }
  }

  const Mode mode_;
  const std::string answer_;
  int listenFd_ = -1;
  int stopPipe_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::vector<int> held_;  // the server thread's own
  LineRecorder requests_;
  std::thread thread_;
};

// A port of 127.0.0.1 on which nobody listens: connecting is refused.
inline int refusingPort() {
  uint16_t port = 0;
  const int fd = listenOnLoopback(1, &port);
  ::close(fd);
  return port;
}

// A listener on 127.0.0.1 that never accepts, with its queue filled: the kernel leaves every further connect to it
// unanswered. Closed when it goes.
class NeverAcceptingListener {
 public:
  NeverAcceptingListener() {
    listener_ = listenOnLoopback(0, &port_);
    filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port_);
    EXPECT_EQ(0, ::connect(filler_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)));
  }
  ~NeverAcceptingListener() {
    ::close(filler_);
    ::close(listener_);
  }
  NeverAcceptingListener(const NeverAcceptingListener&) = delete;
  NeverAcceptingListener& operator=(const NeverAcceptingListener&) = delete;

  int port() const { return port_; }

 private:
  int listener_ = -1;
  int filler_ = -1;
  uint16_t port_ = 0;
};

}  // namespace doridoraz
