#include "platform/curl_http_client.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/http_client_body.h"
#include "platform/http_stream_hand_over.h"
#include "platform/openssl_init.h"

namespace doridoraz {

namespace {

constexpr int kPollMs = 1000;
// Bytes libcurl moves per read or write call: large enough that a fast local transfer is not held back by the
// number of calls, small enough for many transfers at once.
constexpr long kTransferBufferBytes = 256 * 1024;

Duration orDefault(Duration duration, Duration fallback) { return duration.count() > 0 ? duration : fallback; }

// An IPv6 literal in brackets, as the connect-to form needs it; anything else as it is.
std::string bracketedIfIpv6(const std::string& address) {
  return address.find(':') != std::string::npos && !address.starts_with('[') ? "[" + address + "]" : address;
}

// The only place where a libcurl code becomes our failure.
Result transferFailure(CURLcode code, const char* detail) {
  int ourCode = HttpErrorCode::kUnknown;
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      ourCode = HttpErrorCode::kTimedOut;
      break;
    case CURLE_URL_MALFORMAT:
      ourCode = HttpErrorCode::kBadUrl;
      break;
    case CURLE_UNSUPPORTED_PROTOCOL:
      ourCode = HttpErrorCode::kUnsupportedUrl;
      break;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      ourCode = HttpErrorCode::kCannotFindHost;
      break;
    case CURLE_COULDNT_CONNECT:
      ourCode = HttpErrorCode::kCannotConnectToHost;
      break;
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
      ourCode = HttpErrorCode::kNetworkConnectionLost;
      break;
    case CURLE_WEIRD_SERVER_REPLY:
      ourCode = HttpErrorCode::kBadServerResponse;
      break;
    case CURLE_PEER_FAILED_VERIFICATION:
      ourCode = HttpErrorCode::kServerCertificateUntrusted;
      break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_INITFAILED:
      ourCode = HttpErrorCode::kSecureConnectionFailed;
      break;
    default:
      break;
  }
  std::string message = curl_easy_strerror(code);
  if (detail != nullptr && detail[0] != '\0') {
    message += std::string(": ") + detail;
  }
  return Result::failure(ourCode, std::move(message));
}

// How an exchange ends that was cancelled, or still running when the client went.
Result cancelledFailure() { return Result::failure(HttpErrorCode::kCancelled, "cancelled"); }

std::string trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) {
    return "";
  }
  return std::string(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
}

}  // namespace

// The state shared by the client, its worker thread, the transfer handles and the hand-overs to callback executors.
// The worker thread alone touches libcurl's handles; other threads hand it work through the guarded lists and wake
// it.
class CurlHttpClient::Core : public std::enable_shared_from_this<CurlHttpClient::Core> {
 public:
  explicit Core(CurlHttpClientOptions options) : options_(std::move(options)) {
    static std::once_flag globalInit;
    std::call_once(globalInit, [] {
      initOpenSsl();
      // Never cleaned up: exchanges may still run on worker threads while the process exits.
      curl_global_init(CURL_GLOBAL_DEFAULT);
    });
    multi_ = curl_multi_init();
  }
  ~Core() {
    if (multi_ != nullptr) {
      curl_multi_cleanup(multi_);
    }
  }
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  uint64_t enqueue(HttpRequest request, HttpStreamHandlers handlers, HttpCompletion completion) {
    auto exchange = std::make_unique<Exchange>();
    const uint64_t id = nextId_.fetch_add(1);
    exchange->id = id;
    exchange->request = std::move(request);
    if (handlers.callbackExecutor) {
      exchange->handOver = HttpStreamHandOver::create(
          std::move(handlers), std::move(completion),
          [weak = weak_from_this(), id] {
            if (auto core = weak.lock()) {
              core->requestResume(id);
            }
          },
          [weak = weak_from_this(), id](Result outcome) {
            if (auto core = weak.lock()) {
              core->requestEnd(id, std::move(outcome));
            }
          });
    } else {
      exchange->handlers = std::move(handlers);
      exchange->completion = std::move(completion);
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      incoming_.push_back(std::move(exchange));
    }
    wake();
    return id;
  }

  // Ends the exchange with outcome, unless it has ended already.
  void requestEnd(uint64_t id, Result outcome) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      endRequests_.emplace_back(id, std::move(outcome));
    }
    wake();
  }

  // Lets a paused exchange take its body again.
  void requestResume(uint64_t id) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      resumeRequests_.push_back(id);
    }
    wake();
  }

  void stop() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
    }
    wake();
  }

  // The worker thread's loop: runs until stop(), then ends every exchange left as cancelled.
  void run() {
    for (;;) {
      std::vector<std::unique_ptr<Exchange>> incoming;
      std::vector<std::pair<uint64_t, Result>> ends;
      std::vector<uint64_t> resumes;
      bool stopping;
      {
        std::lock_guard<std::mutex> lock(mu_);
        incoming.swap(incoming_);
        ends.swap(endRequests_);
        resumes.swap(resumeRequests_);
        stopping = stopping_;
      }
      for (auto& exchange : incoming) {
        if (stopping) {
          complete(std::move(exchange), cancelledFailure());
        } else {
          start(std::move(exchange));
        }
      }
      for (auto& [id, outcome] : ends) {
        finish(id, std::move(outcome));
      }
      for (uint64_t id : resumes) {
        resume(id);
      }
      if (stopping) {
        break;
      }
      int running = 0;
      curl_multi_perform(multi_, &running);
      collectFinished();
      endIdleExchanges();
      if (curl_multi_poll(multi_, nullptr, 0, pollTimeoutMs(), nullptr) != CURLM_OK) {
        waitForWork();
      }
    }
    while (!active_.empty()) {
      finish(active_.begin()->first, cancelledFailure());
    }
    // Completions may have sent more: those end as cancelled too, so that every completion runs.
    for (;;) {
      std::vector<std::unique_ptr<Exchange>> late;
      {
        std::lock_guard<std::mutex> lock(mu_);
        late.swap(incoming_);
      }
      if (late.empty()) {
        break;
      }
      for (auto& exchange : late) {
        complete(std::move(exchange), cancelledFailure());
      }
    }
  }

 private:
  struct Exchange {
    uint64_t id = 0;
    HttpRequest request;
    // The callbacks run here, on the worker thread, unless a hand-over carries them to their executor.
    HttpStreamHandlers handlers;
    HttpCompletion completion;
    std::shared_ptr<HttpStreamHandOver> handOver;
    bool pausedForHandOver = false;  // the hand-over had no room for a chunk: no body is read until it resumes
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    curl_slist* connectTo = nullptr;
    int bodyFd = -1;
    HttpResponse response;
    bool headReported = false;
    // Why a stream callback or the body file ended the exchange; success while none has.
    Result callbackFailure;
    curl_off_t bytesSent = 0;
    curl_off_t bytesReceived = 0;
    Duration idleTimeout{};
    size_t maxBodyBytes = kDefaultHttpMaxBodyBytes;
    MonoTime lastActivity;
    char errorText[CURL_ERROR_SIZE] = {};
  };

  static MonoTime now() { return std::chrono::steady_clock::now(); }

  void wake() {
    if (multi_ != nullptr) {
      curl_multi_wakeup(multi_);
    }
    workArrived_.notify_one();
  }

  // Where libcurl cannot wait (it had no memory for its multi handle): waits until work or a stop arrives.
  void waitForWork() {
    std::unique_lock<std::mutex> lock(mu_);
    workArrived_.wait_for(lock, std::chrono::milliseconds(kPollMs),
                          [&] { return stopping_ || !incoming_.empty() || !endRequests_.empty() ||
                                       !resumeRequests_.empty(); });
  }

  static size_t onHeaderLine(char* data, size_t size, size_t count, void* userData) {
    auto* exchange = static_cast<Exchange*>(userData);
    exchange->lastActivity = now();
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
      exchange->response.headers.clear();  // a new answer: an interim "100 Continue" came before it
    } else if (line == "\r\n" || line == "\n") {
      if (Result reported = reportHead(*exchange); !reported.ok()) {
        exchange->callbackFailure = std::move(reported);
        return 0;  // less than given: libcurl ends the transfer before it reads the body
      }
    } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
      std::string name = trimmed(line.substr(0, colon));
      std::string value = trimmed(line.substr(colon + 1));
      auto [it, inserted] = exchange->response.headers.try_emplace(std::move(name), value);
      if (!inserted) {
        it->second += ", " + value;
      }
    }
    return size * count;
  }

  // At the end of a header block: reports the head of the final answer once; interim answers are skipped. A failure
  // ends the exchange: a body collected here that its head declares too large for its maximum (the head is then not
  // reported), or the handler's refusal of the head.
  static Result reportHead(Exchange& exchange) {
    long status = 0;
    curl_easy_getinfo(exchange.easy, CURLINFO_RESPONSE_CODE, &status);
    if (exchange.headReported || (status >= 100 && status < 200)) {
      return Result::success();
    }
    exchange.headReported = true;
    exchange.response.statusCode = status;
    if (collectsBody(exchange)) {
      if (Result declared = checkDeclaredBodyLength(exchange.response.headers, exchange.maxBodyBytes); !declared.ok()) {
        return declared;
      }
    }
    if (!exchange.handOver && !exchange.handlers.onResponse) {
      return Result::success();
    }
    const HttpResponse head{status, exchange.response.headers, ""};
    if (exchange.handOver) {
      exchange.handOver->response(head);  // a refusal comes later, through the hand-over's end
      return Result::success();
    }
    return exchange.handlers.onResponse(head);
  }

  // Whether the answer's body is collected for the completion (not handed to onData), and so bounded by the
  // request's maximum. A HEAD answer, a 204 or a 304 has no body, whatever length its head names.
  static bool collectsBody(const Exchange& exchange) {
    const bool streamed =
        exchange.handOver ? exchange.handOver->takesBody() : static_cast<bool>(exchange.handlers.onData);
    const int64_t status = exchange.response.statusCode;
    return !streamed && exchange.request.method != "HEAD" && status != 204 && status != 304;
  }

  static size_t onBodyData(char* data, size_t size, size_t count, void* userData) {
    auto* exchange = static_cast<Exchange*>(userData);
    const size_t length = size * count;
    exchange->lastActivity = now();
    if (length == 0) {
      return 0;
    }
    if (exchange->handOver && exchange->handOver->takesBody()) {
      return handOverBody(*exchange, data, length);
    }
    if (!exchange->handlers.onData) {
      return collectBody(*exchange, data, length);
    }
    if (Result stored = exchange->handlers.onData(std::string_view(data, length)); !stored.ok()) {
      exchange->callbackFailure = std::move(stored);
      return 0;  // less than given: libcurl ends the transfer
    }
    return length;
  }

  // Appends a chunk to the body collected for the completion, or ends the exchange once the body would pass its
  // maximum.
  static size_t collectBody(Exchange& exchange, const char* data, size_t length) {
    Result appended = appendBoundedBody(exchange.response.body, std::string_view(data, length), exchange.maxBodyBytes);
    if (!appended.ok()) {
      exchange.callbackFailure = std::move(appended);
      return 0;  // less than given: libcurl ends the transfer
    }
    return length;
  }

  static size_t handOverBody(Exchange& exchange, const char* data, size_t length) {
    switch (exchange.handOver->data(std::string_view(data, length))) {
      case HttpStreamHandOver::Taken::kTaken:
        return length;
      case HttpStreamHandOver::Taken::kFull:
        exchange.pausedForHandOver = true;
        return CURL_WRITEFUNC_PAUSE;  // libcurl keeps the chunk and offers it again after the resume
      case HttpStreamHandOver::Taken::kRefused:
        break;
    }
    return 0;  // less than given: libcurl ends the transfer; the hand-over knows why
  }

  static size_t onBodyRead(char* buffer, size_t size, size_t count, void* userData) {
    auto* exchange = static_cast<Exchange*>(userData);
    for (;;) {
      const ssize_t n = ::read(exchange->bodyFd, buffer, size * count);
      if (n >= 0) {
        return static_cast<size_t>(n);
      }
      if (errno != EINTR) {
        exchange->callbackFailure = bodyFileFailure(*exchange, "read", errno);
        return CURL_READFUNC_ABORT;
      }
    }
  }

  // libcurl goes back in the body when it sends it again on a new connection.
  static int onBodySeek(void* userData, curl_off_t offset, int origin) {
    auto* exchange = static_cast<Exchange*>(userData);
    return ::lseek(exchange->bodyFd, static_cast<off_t>(offset), origin) < 0 ? CURL_SEEKFUNC_FAIL : CURL_SEEKFUNC_OK;
  }

  static int onProgress(void* userData, curl_off_t, curl_off_t received, curl_off_t totalToSend, curl_off_t sent) {
    auto* exchange = static_cast<Exchange*>(userData);
    if (received != exchange->bytesReceived) {
      exchange->bytesReceived = received;
      exchange->lastActivity = now();
    }
    if (sent < exchange->bytesSent) {
      exchange->bytesSent = sent;  // the body is being sent again
    } else if (sent > exchange->bytesSent) {
      const curl_off_t step = sent - exchange->bytesSent;
      exchange->bytesSent = sent;
      exchange->lastActivity = now();
      if (exchange->handOver) {
        exchange->handOver->bodySent(step, sent, totalToSend);
      } else if (exchange->handlers.onBodySent) {
        exchange->handlers.onBodySent(step, sent, totalToSend);
      }
    }
    return 0;
  }

  static Result bodyFileFailure(const Exchange& exchange, const char* call, int err) {
    return Result::failure(HttpErrorCode::kCannotReadBodyFile,
                           std::string(call) + " " + *exchange.request.bodyFile + ": " + std::strerror(err));
  }

  // Opens the body file, when the request has one, and gives its size.
  static Expected<curl_off_t> openBodyFile(Exchange& exchange) {
    if (!exchange.request.bodyFile) {
      return curl_off_t{0};
    }
    exchange.bodyFd = ::open(exchange.request.bodyFile->c_str(), O_RDONLY | O_CLOEXEC);
    if (exchange.bodyFd < 0) {
      return bodyFileFailure(exchange, "open", errno);
    }
    struct stat status {};
    if (::fstat(exchange.bodyFd, &status) != 0) {
      return bodyFileFailure(exchange, "fstat", errno);
    }
    if (!S_ISREG(status.st_mode)) {
      return Result::failure(HttpErrorCode::kCannotReadBodyFile, *exchange.request.bodyFile + " is not a file");
    }
    return static_cast<curl_off_t>(status.st_size);
  }

  // Configures the exchange's handle; a failure says what could not be set up.
  Result configure(Exchange& exchange, curl_off_t bodyFileSize) {
    const HttpRequest& request = exchange.request;
    CURL* easy = exchange.easy;
    const auto timeoutMs = orDefault(request.timeout, kDefaultHttpTimeout).count();
    const auto connectTimeoutMs = orDefault(request.connectTimeout, kDefaultHttpConnectTimeout).count();
    exchange.idleTimeout = orDefault(request.idleTimeout, kDefaultHttpIdleTimeout);
    exchange.maxBodyBytes = request.maxBodyBytes > 0 ? request.maxBodyBytes : kDefaultHttpMaxBodyBytes;
    bool ok = curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs)) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectTimeoutMs)) == CURLE_OK &&
              // The path goes out as signed: "a/../b" is a key, not a way up.
              curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, exchange.errorText) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kTransferBufferBytes) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Core::onHeaderLine) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_HEADERDATA, &exchange) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Core::onBodyData) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_WRITEDATA, &exchange) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Core::onProgress) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &exchange) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_PRIVATE, &exchange) == CURLE_OK;
    if (ok && options_.caFile) {
      ok = curl_easy_setopt(easy, CURLOPT_CAINFO, options_.caFile->c_str()) == CURLE_OK;
    }
    if (ok && request.proxy) {
      ok = curl_easy_setopt(easy, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP)) == CURLE_OK &&
           curl_easy_setopt(easy, CURLOPT_PROXY, bracketedIfIpv6(request.proxy->host).c_str()) == CURLE_OK &&
           curl_easy_setopt(easy, CURLOPT_PROXYPORT, static_cast<long>(request.proxy->port)) == CURLE_OK &&
           // The proxy's answer to a tunnel request is not the server's answer.
           curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK;
    }
    if (ok && request.connectTo) {
      const HttpConnectTo& to = *request.connectTo;
      const std::string rule = bracketedIfIpv6(to.host) + ":" + (to.port == 0 ? "" : std::to_string(to.port)) + ":" +
                               bracketedIfIpv6(to.address) + ":";
      exchange.connectTo = curl_slist_append(nullptr, rule.c_str());
      ok = exchange.connectTo != nullptr && curl_easy_setopt(easy, CURLOPT_CONNECT_TO, exchange.connectTo) == CURLE_OK;
    }
    const std::string* memoryBody = request.sharedBody ? request.sharedBody.get() : &request.body;
    const bool sendsBody =
        request.bodyFile || !memoryBody->empty() || request.method == "POST" || request.method == "PUT";
    const char* libcurlMethod = "GET";
    if (ok && request.method == "HEAD") {
      libcurlMethod = "HEAD";
      ok = curl_easy_setopt(easy, CURLOPT_NOBODY, 1L) == CURLE_OK;
    } else if (ok && request.bodyFile) {
      libcurlMethod = "PUT";
      ok = curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L) == CURLE_OK &&
           curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, bodyFileSize) == CURLE_OK &&
           curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, kTransferBufferBytes) == CURLE_OK &&
           curl_easy_setopt(easy, CURLOPT_READFUNCTION, &Core::onBodyRead) == CURLE_OK &&
           curl_easy_setopt(easy, CURLOPT_READDATA, &exchange) == CURLE_OK &&
           curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, &Core::onBodySeek) == CURLE_OK &&
           curl_easy_setopt(easy, CURLOPT_SEEKDATA, &exchange) == CURLE_OK;
    } else if (ok && sendsBody) {
      libcurlMethod = "POST";
      ok = curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(memoryBody->size())) ==
               CURLE_OK &&
           curl_easy_setopt(easy, CURLOPT_POSTFIELDS, memoryBody->data()) == CURLE_OK;
    }
    if (ok && request.method != libcurlMethod) {
      ok = curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str()) == CURLE_OK;
    }
    if (!ok) {
      return Result::failure(HttpErrorCode::kUnknown, "the transfer could not be set up");
    }
    return setHeaders(exchange, sendsBody);
  }

  static Result setHeaders(Exchange& exchange, bool sendsBody) {
    std::vector<std::string> lines;
    for (const auto& [name, value] : exchange.request.headers) {
      // libcurl sends "Name;" as a header with an empty value; "Name:" would remove it.
      lines.push_back(value.empty() ? name + ";" : name + ": " + value);
    }
    lines.emplace_back("Expect:");  // no wait for "100 Continue" before a body
    if (sendsBody && !exchange.request.headers.contains("Content-Type")) {
      lines.emplace_back("Content-Type:");  // no form type of libcurl's own on a body
    }
    for (const std::string& line : lines) {
      curl_slist* appended = curl_slist_append(exchange.headers, line.c_str());
      if (appended == nullptr) {
        return Result::failure(HttpErrorCode::kUnknown, "the headers could not be set up");
      }
      exchange.headers = appended;
    }
    if (curl_easy_setopt(exchange.easy, CURLOPT_HTTPHEADER, exchange.headers) != CURLE_OK) {
      return Result::failure(HttpErrorCode::kUnknown, "the headers could not be set up");
    }
    return Result::success();
  }

  void start(std::unique_ptr<Exchange> exchange) {
    if (Result sendable = checkHttpRequestIsSendable(exchange->request); !sendable.ok()) {
      complete(std::move(exchange), std::move(sendable));
      return;
    }
    exchange->easy = curl_easy_init();
    if (exchange->easy == nullptr) {
      complete(std::move(exchange), Result::failure(HttpErrorCode::kUnknown, "the transfer could not be set up"));
      return;
    }
    Expected<curl_off_t> bodyFileSize = openBodyFile(*exchange);
    if (!bodyFileSize.ok()) {
      complete(std::move(exchange), bodyFileSize.result());
      return;
    }
    if (Result configured = configure(*exchange, *bodyFileSize); !configured.ok()) {
      complete(std::move(exchange), std::move(configured));
      return;
    }
    if (multi_ == nullptr || curl_multi_add_handle(multi_, exchange->easy) != CURLM_OK) {
      complete(std::move(exchange), Result::failure(HttpErrorCode::kUnknown, "the transfer could not be started"));
      return;
    }
    exchange->lastActivity = now();
    const uint64_t id = exchange->id;
    active_.emplace(id, std::move(exchange));
  }

  void collectFinished() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
      if (message->msg != CURLMSG_DONE) {
        continue;
      }
      Exchange* exchange = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &exchange);
      if (exchange == nullptr) {
        continue;
      }
      if (!exchange->callbackFailure.ok()) {
        finish(exchange->id, exchange->callbackFailure);
        continue;
      }
      if (message->data.result != CURLE_OK) {
        finish(exchange->id, transferFailure(message->data.result, exchange->errorText));
        continue;
      }
      long status = 0;
      curl_easy_getinfo(exchange->easy, CURLINFO_RESPONSE_CODE, &status);
      exchange->response.statusCode = status;
      finish(exchange->id, Result::success());
    }
  }

  // Takes the body of a paused exchange again; the chunk it paused on comes first, before this returns.
  void resume(uint64_t id) {
    auto found = active_.find(id);
    if (found == active_.end() || !found->second->pausedForHandOver) {
      return;
    }
    Exchange& exchange = *found->second;
    exchange.pausedForHandOver = false;
    exchange.lastActivity = now();
    if (CURLcode resumed = curl_easy_pause(exchange.easy, CURLPAUSE_CONT); resumed != CURLE_OK) {
      finish(id, transferFailure(resumed, exchange.errorText));
    }
  }

  // Ends the exchanges that have gone their idle time-out without a byte moving. Time spent paused for a slow
  // consumer does not count: the network is not what holds the exchange up.
  void endIdleExchanges() {
    const MonoTime at = now();
    std::vector<uint64_t> idle;
    for (const auto& [id, exchange] : active_) {
      if (!exchange->pausedForHandOver && at - exchange->lastActivity >= exchange->idleTimeout) {
        idle.push_back(id);
      }
    }
    for (uint64_t id : idle) {
      const auto idleMs = active_.at(id)->idleTimeout.count();
      finish(id, Result::failure(HttpErrorCode::kTimedOut, "no data moved for " + std::to_string(idleMs) + " ms"));
    }
  }

  // How long the loop may wait for sockets: until the first idle time-out is due, at most kPollMs.
  int pollTimeoutMs() const {
    auto wait = std::chrono::milliseconds(kPollMs);
    const MonoTime at = now();
    for (const auto& [id, exchange] : active_) {
      if (exchange->pausedForHandOver) {
        continue;
      }
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(exchange->lastActivity + exchange->idleTimeout - at);
      wait = std::min(wait, left);
    }
    return static_cast<int>(std::max<int64_t>(wait.count(), 1));
  }

  // Ends an active exchange: with its answer when outcome is a success, else with outcome. Unknown ids (already
  // finished) are ignored.
  void finish(uint64_t id, Result outcome) {
    auto found = active_.find(id);
    if (found == active_.end()) {
      return;
    }
    std::unique_ptr<Exchange> exchange = std::move(found->second);
    active_.erase(found);
    curl_multi_remove_handle(multi_, exchange->easy);
    complete(std::move(exchange), std::move(outcome));
  }

  static void complete(std::unique_ptr<Exchange> exchange, Result outcome) {
    if (exchange->easy != nullptr) {
      curl_easy_cleanup(exchange->easy);
    }
    curl_slist_free_all(exchange->headers);
    curl_slist_free_all(exchange->connectTo);
    if (exchange->bodyFd >= 0) {
      ::close(exchange->bodyFd);
    }
    HttpCompletion completion = std::move(exchange->completion);
    std::shared_ptr<HttpStreamHandOver> handOver = std::move(exchange->handOver);
    Expected<HttpResponse> delivered =
        outcome.ok() ? Expected<HttpResponse>(std::move(exchange->response)) : Expected<HttpResponse>(outcome);
    exchange.reset();
    if (handOver) {
      handOver->complete(std::move(delivered));
    } else if (completion) {
      completion(std::move(delivered));
    }
  }

  const CurlHttpClientOptions options_;
  CURLM* multi_ = nullptr;

  std::mutex mu_;
  std::condition_variable workArrived_;
  // Guarded by mu_.
  bool stopping_ = false;
  std::vector<std::unique_ptr<Exchange>> incoming_;
  std::vector<std::pair<uint64_t, Result>> endRequests_;
  std::vector<uint64_t> resumeRequests_;

  std::atomic<uint64_t> nextId_{1};

  // Worker thread only.
  std::map<uint64_t, std::unique_ptr<Exchange>> active_;
};

namespace {

class CurlTransfer final : public HttpTransfer {
 public:
  CurlTransfer(std::weak_ptr<CurlHttpClient::Core> core, uint64_t id) : core_(std::move(core)), id_(id) {}
  void cancel() override {
    if (auto core = core_.lock()) {
      core->requestEnd(id_, cancelledFailure());
    }
  }

 private:
  const std::weak_ptr<CurlHttpClient::Core> core_;
  const uint64_t id_;
};

}  // namespace

CurlHttpClient::CurlHttpClient(CurlHttpClientOptions options)
    : core_(std::make_shared<Core>(std::move(options))), worker_([core = core_] { core->run(); }) {}

CurlHttpClient::~CurlHttpClient() {
  core_->stop();
  worker_.join();
}

std::shared_ptr<HttpTransfer> CurlHttpClient::send(HttpRequest request, HttpCompletion completion) {
  return stream(std::move(request), HttpStreamHandlers{}, std::move(completion));
}

std::shared_ptr<HttpTransfer> CurlHttpClient::stream(HttpRequest request, HttpStreamHandlers handlers,
                                                     HttpCompletion completion) {
  const uint64_t id = core_->enqueue(std::move(request), std::move(handlers), std::move(completion));
  return std::make_shared<CurlTransfer>(core_, id);
}

std::shared_ptr<HttpClient> sharedHttpClient() {
  // Never destroyed: its worker thread may still be running when the process ends.
  static auto* shared = new std::shared_ptr<HttpClient>(std::make_shared<CurlHttpClient>());
  return *shared;
}

}  // namespace doridoraz
