#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/result.h"

namespace doridoraz {

// What the server answers to one request.
struct ScriptedHttpResponse {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Length and Connection
  std::string body;
  // Reads the request, then keeps the connection open without sending a byte, until the server stops.
  bool neverAnswer = false;
  // When set, the body is this many zero bytes instead of body, written as they go and with no Content-Length (the
  // connection's end ends the body): an answer of any size that costs the server no memory. Sending also stops once
  // zeroBodyTime has passed (0: no limit), when the client closes the connection, or when the server stops.
  std::optional<uint64_t> zeroBodyBytes;
  Duration zeroBodyTime{};
  // When above zero (with a small body, not zeroBodyBytes), the answer leaves this long after the request was read,
  // while the server goes on with the next connections: a late answer that holds up no other client.
  Duration answerAfter{};
};

// One request as the server read it.
struct ReceivedHttpRequest {
  std::string method;
  std::string target;  // path and query, as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The value of the first header of that name (any case); empty when there is none.
  std::string header(const std::string& name) const;
  bool hasHeader(const std::string& name) const;
};

// Test support: a plain HTTP/1.1 server on 127.0.0.1, on a port the kernel picks. It serves one connection at a
// time: reads one request (with a Content-Length body), records it and answers the next scripted response (the
// last one again once the script is used up), or what the handler makes of the request, then closes the
// connection; an answer to leave later (answerAfter) is sent, and its connection closed, by a thread of its own. It
// keeps the newest kRequestsKept requests only, so that a server that runs for long (the service emulator's) holds
// bounded memory. Stops, closing every connection it holds (a later answer unsent), when it goes. Any thread.
class LocalHttpServer {
 public:
  // Makes the answer to one request. Runs on the server's thread, one request at a time.
  using Handler = std::function<ScriptedHttpResponse(const ReceivedHttpRequest& request)>;

  static Expected<std::unique_ptr<LocalHttpServer>> start(std::vector<ScriptedHttpResponse> responses);
  static Expected<std::unique_ptr<LocalHttpServer>> start(Handler handler);
  ~LocalHttpServer();
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by pathAndQuery.
  std::string url(const std::string& pathAndQuery = "/") const;

  // The most requests kept.
  static constexpr size_t kRequestsKept = 100;

  // The requests read, oldest first: every one while there were at most kRequestsKept, else the newest of them.
  std::vector<ReceivedHttpRequest> requests() const;
  // Waits until at least count requests have been read since the start, whether still kept or not; false when
  // timeout passes first.
  bool waitForRequests(size_t count, Duration timeout) const;

 private:
  LocalHttpServer(std::vector<ScriptedHttpResponse> responses, Handler handler)
      : responses_(std::move(responses)), handler_(std::move(handler)) {}
  static Expected<std::unique_ptr<LocalHttpServer>> listen(std::unique_ptr<LocalHttpServer> server);
  void serve();
  void serveConnection(int fd);
  // Reads one request from fd; false when the peer closed or the server is stopping.
  bool readRequest(int fd, ReceivedHttpRequest& request);
  // Writes the zero bytes of response's body to fd, or fewer (see zeroBodyBytes).
  void sendZeroBody(int fd, const ScriptedHttpResponse& response);
  // Hands the answer text to the later answers' thread (started on first use), to be sent on fd at due.
  void answerLater(int fd, std::string text, std::chrono::steady_clock::time_point due);
  // The later answers' thread: sends each when it is due, then closes its connection, until the server stops.
  void sendLaterAnswers();

  const std::vector<ScriptedHttpResponse> responses_;
  const Handler handler_;  // answers when there is no script
  int listenFd_ = -1;
  int stopFd_ = -1;  // an eventfd that wakes the serving thread to stop
  uint16_t port_ = 0;
  std::thread thread_;

  mutable std::mutex mu_;
  mutable std::condition_variable requestArrived_;
  // Guarded by mu_.
  std::deque<ReceivedHttpRequest> requests_;
  // Guarded by mu_. Every request read, kept or not: the script and waitForRequests count from the start.
  size_t requestCount_ = 0;

  // Serving thread only: connections held open without an answer.
  std::vector<int> heldFds_;

  // An answer to send later, and its connection.
  struct LaterAnswer {
    std::chrono::steady_clock::time_point due;
    int fd;
    std::string text;
  };
  std::mutex laterMu_;
  std::condition_variable laterChanged_;
  // Guarded by laterMu_. Answers not sent yet, in the order handed over (each as late as the one before, or later);
  // whether the server stops.
  std::deque<LaterAnswer> laterAnswers_;
  bool stopping_ = false;
  // Started and joined on the serving thread's side (serving thread, destructor).
  std::thread laterThread_;
};

}  // namespace doridoraz
