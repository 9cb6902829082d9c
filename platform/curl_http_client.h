#pragma once

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/http_client.h"

namespace doridoraz {

struct CurlHttpClientOptions {
  // A PEM file of the certificate authorities to trust; the system's store when absent.
  std::optional<std::string> caFile;
};

// The HTTP client over libcurl. One worker thread of its own drives every exchange and runs every completion and
// stream callback, except those of a stream whose handlers name a callback executor: their body is handed over
// there through a bounded buffer, and while it is full the exchange is paused (time paused does not count towards
// its idle time-out). Certificates and host names are always checked; redirects are not followed; only http and
// https URLs are fetched; every exchange is bounded by its connect, idle and total time-outs, and a body it collects
// by the request's maxBodyBytes (refused unread when its Content-Length names more). Destroying the client ends the
// exchanges still running (their completions run with kCancelled, on the worker thread before the destructor returns,
// or on their callback executor) and joins the worker, so it must not be destroyed from inside a completion or a stream
// callback that runs on the worker thread. Any thread.
class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(CurlHttpClientOptions options = {});
  ~CurlHttpClient() override;
  CurlHttpClient(const CurlHttpClient&) = delete;
  CurlHttpClient& operator=(const CurlHttpClient&) = delete;

  std::shared_ptr<HttpTransfer> send(HttpRequest request, HttpCompletion completion) override;
  std::shared_ptr<HttpTransfer> stream(HttpRequest request, HttpStreamHandlers handlers,
                                       HttpCompletion completion) override;

  class Core;

 private:
  std::shared_ptr<Core> core_;
  std::thread worker_;
};

// The process's own client, with the system's certificate store: made on first use, never destroyed.
std::shared_ptr<HttpClient> sharedHttpClient();

}  // namespace doridoraz
