#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "platform/curl_http_client.h"
#include "platform/http_client.h"
#include "testing/thread_trace.h"

namespace doridoraz {

// Test support: sends the HTTP DNS resolver's requests for https://127.0.0.1/ to a plain local server, and notes
// each answer once it has been handled: its status, or its failure's code. Any thread.
class LocalRedirectingClient final : public HttpClient {
 public:
  explicit LocalRedirectingClient(std::string serverUrl) : serverUrl_(std::move(serverUrl)) {}
  std::shared_ptr<HttpTransfer> send(HttpRequest request, HttpCompletion completion) override {
    const std::string secure = "https://127.0.0.1/";
    EXPECT_TRUE(request.url.starts_with(secure)) << request.url;
    request.url = serverUrl_ + request.url.substr(secure.size() - 1);
    return inner_.send(std::move(request), [this, completion](Expected<HttpResponse> outcome) {
      const std::string noted = outcome.ok() ? "status " + std::to_string(outcome->statusCode)
                                             : "failure " + std::to_string(outcome.result().code());
      completion(std::move(outcome));
      handled.add(noted);
    });
  }

  ThreadTrace handled;

 private:
  const std::string serverUrl_;
  // Last, so that exchanges it ends on its way out still find the members above.
  CurlHttpClient inner_;
};

}  // namespace doridoraz
