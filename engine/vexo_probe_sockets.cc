#include "engine/vexo_probe_sockets.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace doridoraz {

namespace {

// Opens a socket of type and starts connecting it to address; goesOn tells which connect errors leave it usable.
template <typename ConnectGoesOn>
Expected<int> openConnected(int type, const sockaddr_in& address, int receiveBufferBytes, ConnectGoesOn goesOn) {
  const int fd = ::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd == -1) {
    return Result::failure(kVexoProbeNoSocket, Result::fromErrno("socket", errno).message());
  }
  // A smaller buffer than asked still serves: the probes read little.
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof(receiveBufferBytes));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 || goesOn(errno)) {
    return fd;
  }
  const Result failure = Result::fromErrno("connect", errno);
  ::close(fd);  // not retried on EINTR: on Linux the descriptor is gone either way
  return failure;
}

}  // namespace

Expected<int> openVexoProbeTcpConnection(const sockaddr_in& address, int receiveBufferBytes) {
  // An interrupted connect goes on in the background.
  return openConnected(SOCK_STREAM, address, receiveBufferBytes,
                       [](int err) { return err == EINPROGRESS || err == EINTR; });
}

Expected<int> openVexoProbeUdpSocket(const sockaddr_in& address, int receiveBufferBytes) {
  return openConnected(SOCK_DGRAM, address, receiveBufferBytes, [](int) { return false; });
}

}  // namespace doridoraz
