/*
 * Blocking socket helpers for HTTP tests over IPv4 loopback. They cover case-insensitive header
 * lookups, a listener on a kernel-chosen port, an accept loop that a second descriptor can
 * interrupt, a send loop, and a client that sends one request and reads until the server closes.
 * Failures come back as a Result that names the failing call and carries errno. The listener and
 * the client close the descriptor they opened when they fail.
 */
#include "testing/http_test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace doridoraz {

// Returns the first matching header's value; a missing header and an empty one both give "", so
// use hasHeaderIn to tell them apart.
std::string headerIn(const HeaderList& headers, const std::string& name) {
  for (const auto& [key, value] : headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) {
      return value;
    }
  }
  return "";
}

bool hasHeaderIn(const HeaderList& headers, const std::string& name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& entry) { return strcasecmp(entry.first.c_str(), name.c_str()) == 0; });
}

namespace {

sockaddr_in loopbackAddress(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

}  // namespace

Expected<LoopbackListener> listenOnLoopback(int backlog) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return Result::fromErrno("socket", errno);
  }
  // Binding port 0 lets the kernel pick a free port; getsockname then writes the chosen port back
  // into address.
  sockaddr_in address = loopbackAddress(0);
  socklen_t length = sizeof(address);
  const char* failed = nullptr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    failed = "bind";
  } else if (::listen(fd, backlog) != 0) {
    failed = "listen";
  } else if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    failed = "getsockname";
  }
  if (failed != nullptr) {
    // errno is saved before close(), which may overwrite it.
    const int err = errno;
    ::close(fd);
    return Result::fromErrno(failed, err);
  }
  return LoopbackListener{fd, ntohs(address.sin_port)};
}

int acceptUnlessStopped(int listenFd, int stopFd) {
  for (;;) {
    // Rebuilt on each pass, because poll writes revents into the entries.
    pollfd fds[2] = {{listenFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return -1;
    }
    // A readable stop descriptor wins, even when a connection is also waiting.
    if ((fds[1].revents & POLLIN) != 0) {
      return -1;
    }
    // Any event on the listener, an error included, leads to an accept4 attempt; if it fails, the
    // loop polls again.
    if (fds[0].revents != 0) {
      const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        return fd;
      }
    }
  }
}

bool sendAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE.
    const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    // A send of zero bytes counts as failure, so the loop cannot spin forever.
    if (n <= 0) {
      return false;
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

Expected<std::string> exchangeOnLoopback(uint16_t port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return Result::fromErrno("socket", errno);
  }
  const sockaddr_in address = loopbackAddress(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    Result failed = Result::fromErrno("connect", errno);
    ::close(fd);
    return failed;
  }
  if (!sendAll(fd, request.data(), request.size())) {
    ::close(fd);
    return Result::failure(EPIPE, "send: the server is gone");
  }
  std::string answer;
  for (;;) {
    char buffer[8192];
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      Result failed = Result::fromErrno("recv", errno);
      ::close(fd);
      return failed;
    }
    // The answer is complete only when the server closes its side; a server that keeps the
    // connection open leaves this blocked in recv.
    if (n == 0) {
      break;
    }
    answer.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return answer;
}

}  // namespace doridoraz
