/*
 * Opens a nonblocking, close-on-exec IPv4 UDP socket bound to the loopback address with port 0, so
 * the kernel picks a free port, and reads that port back with getsockname. A failing step closes
 * the descriptor it already holds and reports the call's name with errno's text. A move hands the
 * descriptor over and leaves the source at -1, so only one destructor closes it.
 */
#include "mediaengine/udp_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace doridoraz {

namespace {

// The only place errno becomes text here.
Result socketError(const char* call, int err) {
  char buffer[256];
  const char* text = strerror_r(err, buffer, sizeof(buffer));  // the GNU form returns the text
  return Result::failure(err, std::string(call) + ": " + text);
}

}  // namespace

Expected<UdpSocket> UdpSocket::bindLoopback() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    return socketError("socket", errno);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    // errno is saved before close, because close may change it.
    const int err = errno;
    ::close(fd);
    return socketError("bind", err);
  }
  socklen_t length = sizeof(address);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const int err = errno;
    ::close(fd);
    return socketError("getsockname", err);
  }
  return UdpSocket(fd, ntohs(address.sin_port));
}

UdpSocket::UdpSocket(UdpSocket&& other) noexcept : fd_(other.fd_), port_(other.port_) {
  other.fd_ = -1;
  other.port_ = 0;
}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  if (this != &other) {
    // The socket already held is closed first, so its descriptor is not lost when it is replaced.
    close();
    fd_ = other.fd_;
    port_ = other.port_;
    other.fd_ = -1;
    other.port_ = 0;
  }
  return *this;
}

UdpSocket::~UdpSocket() { close(); }

void UdpSocket::close() {
  if (fd_ >= 0) {
    ::close(fd_);  // not retried on EINTR: on Linux the descriptor is gone either way
    fd_ = -1;
  }
}

}  // namespace doridoraz
