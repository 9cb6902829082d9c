#include "engine/vexo_get_4g_phonenumber.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "engine/socket_wait.h"
#include "engine/vexo_get_4g_phone_number_callback.h"
#include "engine/vexo_get_4g_phonenumber_log.h"
#include "engine/vexo_log.h"
#include "engine/vexo_platform.h"
#include "engine/vexo_probe_address.h"
#include "engine/vexo_probe_sockets.h"
#include "platform/result.h"

namespace doridoraz {

namespace {

constexpr int kReceiveBufferBytes = 50000;

// A socket closed when the object goes.
class ScopedSocket {
 public:
  explicit ScopedSocket(int fd) : fd_(fd) {}
  ScopedSocket(const ScopedSocket&) = delete;
  ScopedSocket& operator=(const ScopedSocket&) = delete;
  ~ScopedSocket() {
    if (fd_ != -1) {
      ::close(fd_);  // not retried on EINTR: on Linux the descriptor is gone either way
    }
  }
  int fd() const { return fd_; }

 private:
  const int fd_;
};

// The server's address: a dotted IPv4 address and a port from 1 to 65535.
std::optional<sockaddr_in> serverAddress(const VexoGet4GPhoneNumberParams& params) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  if (params.serverPort <= 0 || params.serverPort > 65535 ||
      ::inet_pton(AF_INET, params.serverAddress.c_str(), &address.sin_addr) != 1) {
    return std::nullopt;
  }
  address.sin_port = htons(static_cast<uint16_t>(params.serverPort));
  return address;
}

void logConnectFailed(const VexoGet4GPhoneNumberParams& params) {
  vexoLog(kVlogError, "VexoGet4gPhoneNumber::get4gPhoneNumberThread connect %s:%d failed.",
          params.serverAddress.c_str(), params.serverPort);
}

// The lookup's socket with what its waits need.
struct Connection {
  int fd;
  int cancelFd;
  VexoGet4gPhoneNumber::Timeouts timeouts;
};

// How a step of the exchange ended.
enum class Step { kDone, kFailed, kCancelled };

// Waits at most the connect time-out for the connection under way to be made.
Step waitConnected(const Connection& connection) {
  const auto wait = waitForSocket(connection.fd, POLLOUT, connection.timeouts.connect, connection.cancelFd);
  if (wait.ok() && *wait == SocketWait::kCancelled) {
    return Step::kCancelled;
  }
  if (!wait.ok() || *wait != SocketWait::kReady) {
    return Step::kFailed;
  }
  int error = 0;
  socklen_t length = sizeof(error);
  if (::getsockopt(connection.fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
    return Step::kFailed;
  }
  return Step::kDone;
}

// Sends the whole text, without a terminator, waiting at most the reply time-out whenever the socket is full.
Step sendAll(const Connection& connection, const std::string& text) {
  size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t n = ::send(connection.fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n >= 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno != EAGAIN) {
      return Step::kFailed;
    }
    const auto wait = waitForSocket(connection.fd, POLLOUT, connection.timeouts.reply, connection.cancelFd);
    if (wait.ok() && *wait == SocketWait::kCancelled) {
      return Step::kCancelled;
    }
    if (!wait.ok() || *wait != SocketWait::kReady) {
      return Step::kFailed;
    }
  }
  return Step::kDone;
}

// Waits at most the reply time-out for the reply and reads it once: the reply text, or nothing after a failure
// (logged) or a cancel.
std::optional<std::string> receiveReply(const Connection& connection) {
  const auto wait = waitForSocket(connection.fd, POLLIN, connection.timeouts.reply, connection.cancelFd);
  if (!wait.ok()) {
    vexoLog(kVlogError, "VexoGet4gPhoneNumber::get4gPhoneNumberThread recv_packet: select error :%d",
            wait.result().code());
    return std::nullopt;
  }
  if (*wait == SocketWait::kCancelled) {
    return std::nullopt;
  }
  if (*wait == SocketWait::kTimedOut) {
    vexoLog(kVlogError, "VexoGet4gPhoneNumber::get4gPhoneNumberThread recv_packet: select timeout :%d\n", 0);
    return std::nullopt;
  }
  std::vector<char> buffer(VexoGet4gPhoneNumber::kMaxReplyBytes + 1, '\0');
  ssize_t received = -1;
  do {
    received = ::recv(connection.fd, buffer.data(), VexoGet4gPhoneNumber::kMaxReplyBytes, 0);
  } while (received < 0 && errno == EINTR);
  if (received < 0) {
    vexoLog(kVlogError, "VexoGet4gPhoneNumber::get4gPhoneNumberThread recv failed");
    return std::nullopt;
  }
  // The reply is text: it ends at its first zero byte, if any. It holds the user's phone number, which is never
  // logged.
  std::string reply(buffer.data(), ::strnlen(buffer.data(), static_cast<size_t>(received)));
  vexoLog(kVlogWarn, "VexoGet4gPhoneNumber::get4gPhoneNumberThread recv, %s",
          vexoPhoneNumberReplyForLog(reply).c_str());
  return reply;
}

}  // namespace

VexoGet4gPhoneNumber::VexoGet4gPhoneNumber(Timeouts timeouts, bool allowLoopback)
    : timeouts_(timeouts), allowLoopback_(allowLoopback) {
  vexoLog(kVlogInfo, "VexoGet4gPhoneNumber::VexoGet4gPhoneNumber");
  cancelFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (cancelFd_ == -1) {
    const Result failure = Result::fromErrno("eventfd", errno);
    vexoLog(kVlogError, "VexoGet4gPhoneNumber::VexoGet4gPhoneNumber %s", failure.message().c_str());
  }
}

VexoGet4gPhoneNumber::~VexoGet4gPhoneNumber() {
  vexoLog(kVlogInfo, "~VexoGet4gPhoneNumber::~VexoGet4gPhoneNumber");
  cancel();
  if (thread_.joinable()) {
    thread_.join();
  }
  if (cancelFd_ != -1) {
    ::close(cancelFd_);
  }
}

void VexoGet4gPhoneNumber::setCallback(VexoGet4gPhoneNumberCallback* callback) {
  callback_ = callback;
  vexoLog(kVlogInfo, "VexoGet4gPhoneNumber::setCallback %p", static_cast<void*>(callback));
}

int32_t VexoGet4gPhoneNumber::get4gPhoneNumber(const VexoGet4GPhoneNumberParams& params) {
  vexoLog(kVlogInfo, "VexoGet4gPhoneNumber::get4gPhoneNumber server:%s %d %s", params.serverAddress.c_str(),
          params.serverPort, params.request.c_str());
  if (started_.exchange(true)) {
    return -1;
  }
  params_ = params;
  const auto address = serverAddress(params_);
  if (!address) {
    logConnectFailed(params_);
    finished_ = true;
    return 0;
  }
  if (const auto refusal = vexoProbeAddressRefusal(address->sin_addr, allowLoopback_)) {
    vexoLog(kVlogError, "VexoGet4gPhoneNumber::get4gPhoneNumber server %s:%d refused: %.*s address",
            params_.serverAddress.c_str(), params_.serverPort, static_cast<int>(refusal->size()), refusal->data());
    finished_ = true;
    return 0;
  }
  address_ = *address;
  try {
    thread_ = std::thread(&VexoGet4gPhoneNumber::get4gPhoneNumberThread, this);
  } catch (const std::system_error& failure) {
    // The system has no thread to give (too many, or no memory for a stack): this lookup is dropped, nothing else.
    vexoLog(kVlogError, "VexoGet4gPhoneNumber::get4gPhoneNumber could not start the lookup: %s", failure.what());
    finished_ = true;
    return -1;
  }
  return 0;
}

void VexoGet4gPhoneNumber::cancel() {
  cancelled_ = true;
  if (cancelFd_ != -1) {
    const uint64_t one = 1;
    // A full counter (EAGAIN) already wakes every wait; nothing else can fail on an eventfd here.
    (void)!::write(cancelFd_, &one, sizeof(one));
  }
}

void VexoGet4gPhoneNumber::get4gPhoneNumberThread() {
  const std::optional<std::string> reply = exchange();
  VexoGet4gPhoneNumberCallback* callback = callback_;
  if (reply && callback != nullptr && !cancelled_) {
    callback->onGet4gPhoneNumberResult(*reply);
  }
  finished_ = true;
}

std::optional<std::string> VexoGet4gPhoneNumber::exchange() {
  const Expected<int> opened = VexoPlatform::openProbeTcpConnection(address_, kReceiveBufferBytes);
  if (!opened.ok()) {
    if (opened.result().code() == kVexoProbeNoSocket) {
      vexoLog(kVlogError, "VexoGet4gPhoneNumber::get4gPhoneNumberThread Could not create socket");
    } else {
      logConnectFailed(params_);  // A connection refused at once fails as one refused later does.
    }
    return std::nullopt;
  }
  vexoLog(kVlogInfo, "VexoGet4gPhoneNumber::get4gPhoneNumberThread Socket created");
  const ScopedSocket socket(*opened);
  const Connection connection{socket.fd(), cancelFd_, timeouts_};
  const Step connected = waitConnected(connection);
  if (connected == Step::kFailed) {
    logConnectFailed(params_);
  }
  if (connected != Step::kDone) {
    return std::nullopt;
  }
  vexoLog(kVlogInfo, "VexoGet4gPhoneNumber::get4gPhoneNumberThread Connected");

  const Step sent = sendAll(connection, params_.request);
  if (sent == Step::kFailed) {
    vexoLog(kVlogError, "VexoGet4gPhoneNumber::get4gPhoneNumberThread Send failed");
  }
  if (sent != Step::kDone) {
    return std::nullopt;
  }
  return receiveReply(connection);
}

}  // namespace doridoraz
