#include "platform/curl_http_client.h"

#include <curl/curl.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

namespace doridoraz {

namespace {

constexpr int kPollMs = 1000;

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

// The state shared by the client, its worker thread and the transfer handles. The worker thread alone touches
// libcurl's handles; other threads hand it work through the guarded lists and wake it.
class CurlHttpClient::Core {
 public:
  explicit Core(CurlHttpClientOptions options) : options_(std::move(options)) {
    static std::once_flag globalInit;
    std::call_once(globalInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    multi_ = curl_multi_init();
  }
  ~Core() {
    if (multi_ != nullptr) {
      curl_multi_cleanup(multi_);
    }
  }
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  uint64_t enqueue(HttpRequest request, HttpCompletion completion) {
    auto exchange = std::make_unique<Exchange>();
    exchange->request = std::move(request);
    exchange->completion = std::move(completion);
    uint64_t id;
    {
      std::lock_guard<std::mutex> lock(mu_);
      id = nextId_++;
      exchange->id = id;
      incoming_.push_back(std::move(exchange));
    }
    wake();
    return id;
  }

  void requestCancel(uint64_t id) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      cancelRequests_.push_back(id);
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
      std::vector<uint64_t> cancels;
      bool stopping;
      {
        std::lock_guard<std::mutex> lock(mu_);
        incoming.swap(incoming_);
        cancels.swap(cancelRequests_);
        stopping = stopping_;
      }
      for (auto& exchange : incoming) {
        if (stopping) {
          complete(std::move(exchange), cancelledFailure());
        } else {
          start(std::move(exchange));
        }
      }
      for (uint64_t id : cancels) {
        finish(id, cancelledFailure());
      }
      if (stopping) {
        break;
      }
      int running = 0;
      curl_multi_perform(multi_, &running);
      collectFinished();
      if (curl_multi_poll(multi_, nullptr, 0, kPollMs, nullptr) != CURLM_OK) {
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
    HttpCompletion completion;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    HttpResponse response;
    char errorText[CURL_ERROR_SIZE] = {};
  };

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
                          [&] { return stopping_ || !incoming_.empty() || !cancelRequests_.empty(); });
  }

  static size_t onHeaderLine(char* data, size_t size, size_t count, void* userData) {
    auto* exchange = static_cast<Exchange*>(userData);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
      exchange->response.headers.clear();  // a new answer: an interim "100 Continue" came before it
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

  static size_t onBodyData(char* data, size_t size, size_t count, void* userData) {
    static_cast<Exchange*>(userData)->response.body.append(data, size * count);
    return size * count;
  }

  // Configures the exchange's handle; a failure says what could not be set up.
  Result configure(Exchange& exchange) {
    const HttpRequest& request = exchange.request;
    CURL* easy = exchange.easy;
    const auto timeoutMs = request.timeout.count() > 0 ? request.timeout.count() : kDefaultHttpTimeout.count();
    bool ok = curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs)) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, exchange.errorText) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Core::onHeaderLine) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_HEADERDATA, &exchange) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Core::onBodyData) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_WRITEDATA, &exchange) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_PRIVATE, &exchange) == CURLE_OK;
    if (ok && options_.caFile) {
      ok = curl_easy_setopt(easy, CURLOPT_CAINFO, options_.caFile->c_str()) == CURLE_OK;
    }
    const bool sendsBody = !request.body.empty() || request.method == "POST" || request.method == "PUT";
    if (ok && request.method == "HEAD") {
      ok = curl_easy_setopt(easy, CURLOPT_NOBODY, 1L) == CURLE_OK;
    } else if (ok && sendsBody) {
      ok = curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size())) ==
               CURLE_OK &&
           curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data()) == CURLE_OK;
    }
    const bool libcurlPicksMethod = request.method == "HEAD" || request.method == (sendsBody ? "POST" : "GET");
    if (ok && !libcurlPicksMethod) {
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
    if (Result configured = configure(*exchange); !configured.ok()) {
      complete(std::move(exchange), std::move(configured));
      return;
    }
    if (multi_ == nullptr || curl_multi_add_handle(multi_, exchange->easy) != CURLM_OK) {
      complete(std::move(exchange), Result::failure(HttpErrorCode::kUnknown, "the transfer could not be started"));
      return;
    }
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
    HttpCompletion completion = std::move(exchange->completion);
    Expected<HttpResponse> delivered =
        outcome.ok() ? Expected<HttpResponse>(std::move(exchange->response)) : Expected<HttpResponse>(outcome);
    exchange.reset();
    if (completion) {
      completion(std::move(delivered));
    }
  }

  const CurlHttpClientOptions options_;
  CURLM* multi_ = nullptr;

  std::mutex mu_;
  std::condition_variable workArrived_;
  // Guarded by mu_.
  bool stopping_ = false;
  uint64_t nextId_ = 1;
  std::vector<std::unique_ptr<Exchange>> incoming_;
  std::vector<uint64_t> cancelRequests_;

  // Worker thread only.
  std::map<uint64_t, std::unique_ptr<Exchange>> active_;
};

namespace {

class CurlTransfer final : public HttpTransfer {
 public:
  CurlTransfer(std::weak_ptr<CurlHttpClient::Core> core, uint64_t id) : core_(std::move(core)), id_(id) {}
  void cancel() override {
    if (auto core = core_.lock()) {
      core->requestCancel(id_);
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
  const uint64_t id = core_->enqueue(std::move(request), std::move(completion));
  return std::make_shared<CurlTransfer>(core_, id);
}

std::shared_ptr<HttpClient> sharedHttpClient() {
  // Never destroyed: its worker thread may still be running when the process ends.
  static auto* shared = new std::shared_ptr<HttpClient>(std::make_shared<CurlHttpClient>());
  return *shared;
}

}  // namespace doridoraz
