#pragma once

#include <cstdint>

#include "platform/result.h"

namespace doridoraz {

// A UDP socket bound on 127.0.0.1 to a port the kernel picks; closed when the object goes. Moves only. One owner;
// not shared between threads.
class UdpSocket {
 public:
  // A new bound socket, or the failed call with its error text.
  static Expected<UdpSocket> bindLoopback();

  UdpSocket(UdpSocket&& other) noexcept;
  UdpSocket& operator=(UdpSocket&& other) noexcept;
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;
  ~UdpSocket();

  uint16_t port() const { return port_; }

 private:
  UdpSocket(int fd, uint16_t port) : fd_(fd), port_(port) {}
  void close();

  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace doridoraz
