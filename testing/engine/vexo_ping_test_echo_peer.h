#pragma once

// Test support for the relay speed test: a UDP echo peer on 127.0.0.1 and a callback that records reports.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/i_ping_callback.h"
#include "engine/vexo_test_speed_results.h"

namespace doridoraz {

using Bytes = std::vector<uint8_t>;

// The allowLoopback of a worker that measures an echo peer: the peer listens on 127.0.0.1, which workers refuse
// otherwise.
inline constexpr bool kLoopbackAllowed = true;

inline uint16_t sequenceOf(const Bytes& datagram) {
  return static_cast<uint16_t>((datagram.at(4) << 8) | datagram.at(5));
}
inline void setSequence(Bytes& datagram, uint16_t sequence) {
  datagram.at(4) = static_cast<uint8_t>(sequence >> 8);
  datagram.at(5) = static_cast<uint8_t>(sequence & 0xff);
}
// The answer an honest host gives: the datagram with its sequence number plus 1.
inline Bytes echoOf(Bytes datagram) {
  setSequence(datagram, static_cast<uint16_t>(sequenceOf(datagram) + 1));
  return datagram;
}

// A UDP peer on 127.0.0.1 (a port the kernel picks) that answers each datagram it receives with what answer
// returns for it (by default the honest echo), from its own socket or, with answerFromOtherSocket, from a second
// one on another port. Records what it received. Stops when it goes.
class UdpEchoPeer {
 public:
  // index counts the datagrams received, from 0.
  using Answer = std::function<std::vector<Bytes>(const Bytes& datagram, int index)>;

  explicit UdpEchoPeer(Answer answer = nullptr, bool answerFromOtherSocket = false)
      : answer_(answer ? std::move(answer) : [](const Bytes& d, int) { return std::vector<Bytes>{echoOf(d)}; }) {
    socket_ = bindLoopback(&port_);
    if (answerFromOtherSocket) {
      uint16_t otherPort = 0;
      otherSocket_ = bindLoopback(&otherPort);
    }
    EXPECT_EQ(0, ::pipe(stopPipe_));
    thread_ = std::thread([this] { serve(); });
  }
  ~UdpEchoPeer() {
    const char stop = 1;
    EXPECT_EQ(1, ::write(stopPipe_[1], &stop, 1));
    thread_.join();
    for (int fd : {socket_, otherSocket_, stopPipe_[0], stopPipe_[1]}) {
      if (fd >= 0) {
        ::close(fd);
      }
    }
  }
  UdpEchoPeer(const UdpEchoPeer&) = delete;
  UdpEchoPeer& operator=(const UdpEchoPeer&) = delete;

  std::string port() const { return std::to_string(port_); }

  std::vector<Bytes> received() const {
    std::lock_guard<std::mutex> lock(mu_);
    return received_;
  }
  // Waits until count datagrams have arrived; false when the deadline passes first.
  bool waitForDatagrams(size_t count, std::chrono::seconds deadline = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, deadline, [&] { return received_.size() >= count; });
  }

 private:
  static int bindLoopback(uint16_t* port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    EXPECT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(0, ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)));
    socklen_t length = sizeof(address);
    EXPECT_EQ(0, ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length));
    *port = ntohs(address.sin_port);
    return fd;
  }

  void serve() {
    for (int index = 0;; ++index) {
      pollfd watched[2] = {{socket_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
      if (::poll(watched, 2, -1) < 0 || (watched[1].revents & POLLIN) != 0) {
        return;
      }
      std::array<uint8_t, 4096> buffer{};
      sockaddr_in from{};
      socklen_t fromLength = sizeof(from);
      const ssize_t length =
          ::recvfrom(socket_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
      if (length < 0) {
        continue;
      }
      const Bytes datagram(buffer.begin(), buffer.begin() + length);
      // Recorded before it is answered, so that whoever sees the answer finds the datagram recorded.
      {
        std::lock_guard<std::mutex> lock(mu_);
        received_.push_back(datagram);
      }
      changed_.notify_all();
      for (const Bytes& answer : answer_(datagram, index)) {
        const int fd = otherSocket_ >= 0 ? otherSocket_ : socket_;
        ::sendto(fd, answer.data(), answer.size(), 0, reinterpret_cast<const sockaddr*>(&from), fromLength);
      }
    }
  }

  const Answer answer_;
  int socket_ = -1;
  int otherSocket_ = -1;
  int stopPipe_[2] = {-1, -1};
  uint16_t port_ = 0;

  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::vector<Bytes> received_;  // Guarded by mu_.
  std::thread thread_;
};

// A number for the calling thread, counted from 1 in the order threads first ask.
inline int threadSerial() {
  static std::atomic<int> lastSerial{0};
  thread_local int serial = ++lastSerial;
  return serial;
}

// Records the reports of speed-test workers with the thread each came on.
class RecordingPingCallback final : public IPingCallback {
 public:
  void onPingResult(const VexoTestSpeedResults& results) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      reports_.push_back(results);
      threads_.push_back(threadSerial());
    }
    changed_.notify_all();
  }
  bool waitForReports(size_t count, std::chrono::seconds deadline = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, deadline, [&] { return reports_.size() >= count; });
  }
  std::vector<VexoTestSpeedResults> reports() const {
    std::lock_guard<std::mutex> lock(mu_);
    return reports_;
  }
  // A number per thread that reported, counted from 1 (unlike thread ids, never reused by a later thread).
  std::vector<int> threads() const {
    std::lock_guard<std::mutex> lock(mu_);
    return threads_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::vector<VexoTestSpeedResults> reports_;
  std::vector<int> threads_;
};

}  // namespace doridoraz
