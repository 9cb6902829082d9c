/*
 * Runs a loopback HTTP/1.1 server for tests on one serving thread. That thread accepts one
 * connection at a time, reads one request, takes the response from the handler or the scripted
 * list, records the request, writes the response and closes. An eventfd wakes the accept and read
 * waits when the destructor stops the server. A response can instead be withheld with its socket
 * kept open, streamed as zeros, or queued with a due time for a second thread that sends late
 * answers in order. mu_ guards the kept requests and the count; laterMu_ guards the late queue and
 * the stop flag.
 */
#include "testing/local_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "testing/http_test_support.h"

namespace doridoraz {

namespace {

// Caps both the declared Content-Length and the bytes read, so a larger request is dropped
// unanswered.
constexpr size_t kMaxRequestBytes = 16 * 1024 * 1024;

// Resetting to -1 lets the destructor call it on descriptors already closed or never opened.
void closeFd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

// Strips only spaces and tabs: "  a b \t" gives "a b", and all blanks give "".
std::string trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) {
    return "";
  }
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::string ReceivedHttpRequest::header(const std::string& name) const { return headerIn(headers, name); }

bool ReceivedHttpRequest::hasHeader(const std::string& name) const { return hasHeaderIn(headers, name); }

Expected<std::unique_ptr<LocalHttpServer>> LocalHttpServer::start(std::vector<ScriptedHttpResponse> responses) {
  if (responses.empty()) {
    return Result::failure(Result::kGeneric, "no scripted response");
  }
  return listen(std::unique_ptr<LocalHttpServer>(new LocalHttpServer(std::move(responses), nullptr)));
}

Expected<std::unique_ptr<LocalHttpServer>> LocalHttpServer::start(Handler handler) {
  if (!handler) {
    return Result::failure(Result::kGeneric, "no handler");
  }
  return listen(std::unique_ptr<LocalHttpServer>(new LocalHttpServer({}, std::move(handler))));
}

// Backlog 16 lets connections queue while one is being served.
Expected<std::unique_ptr<LocalHttpServer>> LocalHttpServer::listen(std::unique_ptr<LocalHttpServer> server) {
  Expected<LoopbackListener> listener = listenOnLoopback(16);
  if (!listener.ok()) {
    return listener.result();
  }
  server->listenFd_ = listener->fd;
  server->port_ = listener->port;
  server->stopFd_ = ::eventfd(0, EFD_CLOEXEC);
  if (server->stopFd_ < 0) {
    // Returning destroys the server; with no thread started, its destructor only closes the
    // listener.
    return Result::fromErrno("eventfd", errno);
  }
  // The thread holds a raw pointer, and the destructor joins it before any member goes.
  server->thread_ = std::thread([raw = server.get()] { raw->serve(); });
  return server;
}

LocalHttpServer::~LocalHttpServer() {
  if (thread_.joinable()) {
    // Writing 1 makes stopFd_ readable, which ends acceptUnlessStopped and any wait in readRequest
    // or sendZeroBody.
    const uint64_t one = 1;
    (void)::write(stopFd_, &one, sizeof(one));
    thread_.join();
  }
  {
    std::lock_guard<std::mutex> lock(laterMu_);
    // Set after the serving thread is joined, so no late answer can be queued after the late
    // thread exits.
    stopping_ = true;
  }
  laterChanged_.notify_all();
  if (laterThread_.joinable()) {
    laterThread_.join();
  }
  // Late answers not yet due are closed unsent.
  for (LaterAnswer& later : laterAnswers_) {
    closeFd(later.fd);
  }
  // Connections kept open for neverAnswer are closed only here.
  for (int& fd : heldFds_) {
    closeFd(fd);
  }
  closeFd(listenFd_);
  closeFd(stopFd_);
}

std::string LocalHttpServer::url(const std::string& pathAndQuery) const {
  return "http://127.0.0.1:" + std::to_string(port_) + pathAndQuery;
}

std::vector<ReceivedHttpRequest> LocalHttpServer::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return {requests_.begin(), requests_.end()};
}

bool LocalHttpServer::waitForRequests(size_t count, Duration timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  return requestArrived_.wait_for(lock, timeout, [&] { return requestCount_ >= count; });
}

void LocalHttpServer::serve() {
  for (int fd; (fd = acceptUnlessStopped(listenFd_, stopFd_)) >= 0;) {
    serveConnection(fd);
  }
}

void LocalHttpServer::serveConnection(int fd) {
  ReceivedHttpRequest request;
  // A failed or stopped read closes the connection unanswered, and the request is neither kept nor
  // counted.
  if (!readRequest(fd, request)) {
    ::close(fd);
    return;
  }
  ScriptedHttpResponse response;
  if (handler_) {
    // The handler runs outside mu_, so it can block without holding up requests() or
    // waitForRequests.
    response = handler_(request);
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!handler_) {
      // Scripted responses are used in order and the last repeats: with two scripted, the third
      // and later requests get the second.
      response = responses_[std::min(requestCount_, responses_.size() - 1)];
    }
    ++requestCount_;
    requests_.push_back(std::move(request));
    // Only the newest kRequestsKept are kept, while requestCount_ counts all.
    if (requests_.size() > kRequestsKept) {
      requests_.pop_front();
    }
  }
  requestArrived_.notify_all();
  if (response.neverAnswer) {
    // The fd stays open until the destructor, so the client sees neither an answer nor a close.
    heldFds_.push_back(fd);
    return;
  }
  std::string text = "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason + "\r\n";
  for (const auto& [name, value] : response.headers) {
    text += name + ": " + value + "\r\n";
  }
  // Without Content-Length, the body ends where the connection closes, which the shutdown and
  // close below provide.
  if (response.zeroBodyBytes) {
    text += "Connection: close\r\n\r\n";
    if (sendAll(fd, text.data(), text.size())) {
      sendZeroBody(fd, response);
    }
  } else {
    text += "Content-Length: " + std::to_string(response.body.size()) + "\r\nConnection: close\r\n\r\n";
    text += response.body;
    if (response.answerAfter > Duration::zero()) {
      // The fd now belongs to the late thread, which sends, shuts down and closes it.
      answerLater(fd, std::move(text), std::chrono::steady_clock::now() + response.answerAfter);
      return;
    }
    (void)sendAll(fd, text.data(), text.size());
  }
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

void LocalHttpServer::answerLater(int fd, std::string text, std::chrono::steady_clock::time_point due) {
  // Only the serving thread calls this, so the late thread is started once, on first use.
  if (!laterThread_.joinable()) {
    laterThread_ = std::thread([this] { sendLaterAnswers(); });
  }
  {
    std::lock_guard<std::mutex> lock(laterMu_);
    // Never before the answer handed over earlier, so that the first waiting is always the first due.
    if (!laterAnswers_.empty()) {
      // An answer due in 5 s followed by one due in 1 s: the second also gets the 5 s due time.
      due = std::max(due, laterAnswers_.back().due);
    }
    laterAnswers_.push_back(LaterAnswer{due, fd, std::move(text)});
  }
  laterChanged_.notify_all();
}

void LocalHttpServer::sendLaterAnswers() {
  std::unique_lock<std::mutex> lock(laterMu_);
  for (;;) {
    if (stopping_) {
      return;
    }
    if (laterAnswers_.empty()) {
      // Sleeps until answerLater or the destructor notifies.
      laterChanged_.wait(lock);
      continue;
    }
    // Any wake before the due time, such as a new answer or the stop, goes round to re-check
    // stopping_ and the front.
    if (laterChanged_.wait_until(lock, laterAnswers_.front().due) != std::cv_status::timeout) {
      continue;
    }
    LaterAnswer later = std::move(laterAnswers_.front());
    laterAnswers_.pop_front();
    // Unlocked while sending, so answerLater and the destructor are not held up.
    lock.unlock();
    // The answer is small: the connection's send buffer takes it whole, so a client that stopped reading cannot hold
    // up the server's stop.
    (void)sendAll(later.fd, later.text.data(), later.text.size());
    ::shutdown(later.fd, SHUT_WR);
    closeFd(later.fd);
    lock.lock();
  }
}

void LocalHttpServer::sendZeroBody(int fd, const ScriptedHttpResponse& response) {
  // Static, so the 64 KiB of zeros is not on the stack.
  static const char kZeros[64 * 1024] = {};
  const auto started = std::chrono::steady_clock::now();
  // A zeroBodyTime of zero or less means only the byte count limits the stream.
  const bool timed = response.zeroBodyTime.count() > 0;
  uint64_t left = *response.zeroBodyBytes;
  while (left > 0 && (!timed || std::chrono::steady_clock::now() - started < response.zeroBodyTime)) {
    pollfd fds[2] = {{fd, POLLOUT, 0}, {stopFd_, POLLIN, 0}};
    // Woken now and then to look at the clock while the client does not read.
    if (::poll(fds, 2, 100) < 0 && errno != EINTR) {
      return;
    }
    // A stop request or a client that is gone ends the stream.
    if ((fds[1].revents & POLLIN) != 0 || (fds[0].revents & (POLLERR | POLLHUP)) != 0) {
      return;
    }
    if ((fds[0].revents & POLLOUT) == 0) {
      continue;
    }
    // Never blocks, so that a client that stops reading cannot hold up the server's stop.
    const ssize_t n = ::send(fd, kZeros, std::min<uint64_t>(left, sizeof(kZeros)), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      continue;
    }
    if (n <= 0) {
      return;
    }
    // A partial send counts only what went out; the rest goes on later rounds.
    left -= static_cast<uint64_t>(n);
  }
}

bool LocalHttpServer::readRequest(int fd, ReceivedHttpRequest& request) {
  std::string data;
  size_t headerEnd = std::string::npos;
  size_t contentLength = 0;
  for (;;) {
    // Headers whose blank line starts at offset 100 with Content-Length 20 need 124 bytes; bytes
    // past that are read but left out of the body.
    if (headerEnd != std::string::npos && data.size() >= headerEnd + 4 + contentLength) {
      break;
    }
    pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    // No timeout: only data, the peer's close or the stop event ends the wait.
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    if ((fds[1].revents & POLLIN) != 0) {
      return false;
    }
    char buffer[8192];
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    // The peer closing before the request is complete, or the data growing past the cap, fails the
    // read.
    if (n <= 0 || data.size() + static_cast<size_t>(n) > kMaxRequestBytes) {
      return false;
    }
    data.append(buffer, static_cast<size_t>(n));
    // The header block is parsed once, as soon as its blank line has arrived.
    if (headerEnd == std::string::npos && (headerEnd = data.find("\r\n\r\n")) != std::string::npos) {
      size_t lineStart = data.find("\r\n") + 2;
      const std::string requestLine = data.substr(0, lineStart - 2);
      const size_t space = requestLine.find(' ');
      request.method = requestLine.substr(0, space);
      // The target is the text between the first and last space: "POST /router/rest HTTP/1.1"
      // gives "/router/rest".
      request.target = requestLine.substr(space + 1, requestLine.rfind(' ') - space - 1);
      while (lineStart < headerEnd) {
        const size_t lineEnd = data.find("\r\n", lineStart);
        const std::string line = data.substr(lineStart, lineEnd - lineStart);
        const size_t colon = line.find(':');
        // Lines without ':' are skipped, and names are kept as sent.
        if (colon != std::string::npos) {
          request.headers.emplace_back(line.substr(0, colon), trimmed(line.substr(colon + 1)));
        }
        lineStart = lineEnd + 2;
      }
      const std::string length = request.header("Content-Length");
      // A missing or non-numeric Content-Length gives 0, so the body is empty.
      contentLength = std::strtoul(length.c_str(), nullptr, 10);
      if (contentLength > kMaxRequestBytes) {
        return false;
      }
    }
  }
  request.body = data.substr(headerEnd + 4, contentLength);
  return true;
}

}  // namespace doridoraz
