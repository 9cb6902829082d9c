#include "platform/curl_http_client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

#include "testing/local_http_server.h"
#include "testing/tls_broker.h"

namespace doridoraz {
namespace {

using namespace std::chrono_literals;

constexpr auto kGenerousDeadline = 20s;

// Sends request and waits for its outcome.
class Exchange {
 public:
  Exchange(HttpClient& client, HttpRequest request) {
    auto promise = std::make_shared<std::promise<Expected<HttpResponse>>>();
    future_ = promise->get_future();
    transfer_ = client.send(std::move(request),
                            [promise](Expected<HttpResponse> outcome) { promise->set_value(std::move(outcome)); });
  }
  HttpTransfer& transfer() { return *transfer_; }
  Expected<HttpResponse> outcome() {
    if (future_.wait_for(kGenerousDeadline) != std::future_status::ready) {
      ADD_FAILURE() << "no outcome in time";
      return Result::failure(Result::kGeneric, "no outcome");
    }
    return future_.get();
  }

 private:
  std::future<Expected<HttpResponse>> future_;
  std::shared_ptr<HttpTransfer> transfer_;
};

std::unique_ptr<LocalHttpServer> startServer(std::vector<ScriptedHttpResponse> responses) {
  auto server = LocalHttpServer::start(std::move(responses));
  EXPECT_TRUE(server.ok()) << server.result().message();
  return server.ok() ? std::move(*server) : nullptr;
}

// A port on 127.0.0.1 on which nothing listens.
uint16_t closedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  (void)::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  (void)::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

TEST(CurlHttpClientTest, SendsMethodTargetAndHeadersAndReturnsTheAnswer) {
  ScriptedHttpResponse scripted;
  scripted.status = 201;
  scripted.reason = "Created";
  scripted.headers = {{"ETag", "\"abc\""}, {"x-blb-meta-a", "1"}, {"X-BLB-META-A", "2"}};
  scripted.body = "hello";
  auto server = startServer({scripted});
  ASSERT_NE(nullptr, server);
  CurlHttpClient client;

  HttpRequest request;
  request.url = server->url("/b/a%20b?acl");
  request.headers = {{"Date", "Thu, 01 Jan 1970 00:00:00 GMT"}, {"x-blb-empty", ""}};
  Exchange exchange(client, request);
  auto outcome = exchange.outcome();

  ASSERT_TRUE(outcome.ok()) << outcome.result().message();
  EXPECT_EQ(201, outcome->statusCode);
  EXPECT_EQ("hello", outcome->body);
  EXPECT_EQ("\"abc\"", outcome->headers["etag"]);  // names match whatever their case
  EXPECT_EQ("1, 2", outcome->headers["X-Blb-Meta-A"]);
  ASSERT_EQ(1u, server->requests().size());
  const ReceivedHttpRequest received = server->requests()[0];
  EXPECT_EQ("GET", received.method);
  EXPECT_EQ("/b/a%20b?acl", received.target);
  EXPECT_EQ("Thu, 01 Jan 1970 00:00:00 GMT", received.header("Date"));
  EXPECT_TRUE(received.hasHeader("x-blb-empty"));
  EXPECT_EQ("", received.body);
}

TEST(CurlHttpClientTest, HandlerAnswersEachRequestFromWhatItAsks) {
  auto server = LocalHttpServer::start([](const ReceivedHttpRequest& request) {
    ScriptedHttpResponse response;
    response.status = request.target == "/missing" ? 404 : 200;
    response.body = request.method + " " + request.target + " " + request.body;
    return response;
  });
  ASSERT_TRUE(server.ok()) << server.result().message();
  CurlHttpClient client;
  for (const char* target : {"/token?user=alice", "/missing"}) {
    SCOPED_TRACE(target);
    HttpRequest request;
    request.method = "POST";
    request.url = (*server)->url(target);
    request.body = "x=1";
    Exchange exchange(client, request);
    auto outcome = exchange.outcome();
    ASSERT_TRUE(outcome.ok()) << outcome.result().message();
    EXPECT_EQ(std::string(target) == "/missing" ? 404 : 200, outcome->statusCode);
    EXPECT_EQ(std::string("POST ") + target + " x=1", outcome->body);
  }
  EXPECT_EQ(2u, (*server)->requests().size());
}

TEST(CurlHttpClientTest, SendsEachMethodWithItsBodyAndNoTypeOfItsOwn) {
  struct Case {
    const char* method;
    const char* body;
    const char* contentType;  // nullptr: none given
  };
  constexpr Case kCases[] = {
      {"PUT", "data", nullptr}, {"PUT", "", nullptr}, {"POST", "<Delete/>", "application/xml"},
      {"DELETE", "", nullptr},  {"GET", "", nullptr},
  };
  auto server = startServer({ScriptedHttpResponse{}});
  ASSERT_NE(nullptr, server);
  CurlHttpClient client;
  size_t count = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.method + std::string(" ") + c.body);
    HttpRequest request;
    request.method = c.method;
    request.url = server->url("/k");
    request.body = c.body;
    if (c.contentType != nullptr) {
      request.headers["Content-Type"] = c.contentType;
    }
    auto outcome = Exchange(client, request).outcome();
    ASSERT_TRUE(outcome.ok()) << outcome.result().message();
    const ReceivedHttpRequest received = server->requests().at(count++);
    EXPECT_EQ(c.method, received.method);
    EXPECT_EQ(c.body, received.body);
    EXPECT_EQ(c.contentType != nullptr ? c.contentType : "", received.header("Content-Type"));
    EXPECT_FALSE(received.hasHeader("Expect"));
    if (std::string(c.method) == "PUT" || std::string(c.method) == "POST") {
      EXPECT_EQ(std::to_string(std::string(c.body).size()), received.header("Content-Length"));
    }
  }
}

TEST(CurlHttpClientTest, HeadReturnsHeadersWithoutBody) {
  ScriptedHttpResponse scripted;
  scripted.headers = {{"x-blb-object-type", "Normal"}};
  auto server = startServer({scripted});
  ASSERT_NE(nullptr, server);
  CurlHttpClient client;
  HttpRequest request;
  request.method = "HEAD";
  request.url = server->url("/k");
  auto outcome = Exchange(client, request).outcome();
  ASSERT_TRUE(outcome.ok()) << outcome.result().message();
  EXPECT_EQ(200, outcome->statusCode);
  EXPECT_EQ("Normal", outcome->headers["x-blb-object-type"]);
  EXPECT_EQ("HEAD", server->requests().at(0).method);
}

TEST(CurlHttpClientTest, FailureStatusIsAnAnswerNotATransferFailure) {
  ScriptedHttpResponse scripted;
  scripted.status = 500;
  scripted.reason = "Internal Server Error";
  scripted.body = "<Error/>";
  auto server = startServer({scripted});
  ASSERT_NE(nullptr, server);
  CurlHttpClient client;
  HttpRequest request;
  request.url = server->url();
  auto outcome = Exchange(client, request).outcome();
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(500, outcome->statusCode);
  EXPECT_EQ("<Error/>", outcome->body);
}

TEST(CurlHttpClientTest, ServerThatNeverAnswersTimesOut) {
  ScriptedHttpResponse silent;
  silent.neverAnswer = true;
  auto server = startServer({silent});
  ASSERT_NE(nullptr, server);
  CurlHttpClient client;
  HttpRequest request;
  request.url = server->url();
  request.timeout = 200ms;
  auto outcome = Exchange(client, request).outcome();
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(HttpErrorCode::kTimedOut, outcome.result().code());
  EXPECT_EQ(1u, server->requests().size());
}

TEST(CurlHttpClientTest, CancelEndsARunningExchange) {
  ScriptedHttpResponse silent;
  silent.neverAnswer = true;
  auto server = startServer({silent});
  ASSERT_NE(nullptr, server);
  CurlHttpClient client;
  HttpRequest request;
  request.url = server->url();
  Exchange exchange(client, request);
  ASSERT_TRUE(server->waitForRequests(1, kGenerousDeadline));
  exchange.transfer().cancel();
  auto outcome = exchange.outcome();
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(HttpErrorCode::kCancelled, outcome.result().code());
}

TEST(CurlHttpClientTest, DestroyingTheClientCancelsWhatIsRunningBeforeItReturns) {
  ScriptedHttpResponse silent;
  silent.neverAnswer = true;
  auto server = startServer({silent});
  ASSERT_NE(nullptr, server);
  std::optional<Expected<HttpResponse>> delivered;
  std::optional<Expected<HttpResponse>> sentFromTheCompletion;
  HttpRequest request;
  request.url = server->url();
  {
    CurlHttpClient client;
    client.send(request, [&](Expected<HttpResponse> outcome) {
      delivered.emplace(std::move(outcome));
      client.send(request, [&](Expected<HttpResponse> again) { sentFromTheCompletion.emplace(std::move(again)); });
    });
    ASSERT_TRUE(server->waitForRequests(1, kGenerousDeadline));
  }
  ASSERT_TRUE(delivered.has_value());
  EXPECT_EQ(HttpErrorCode::kCancelled, delivered->result().code());
  ASSERT_TRUE(sentFromTheCompletion.has_value());
  EXPECT_EQ(HttpErrorCode::kCancelled, sentFromTheCompletion->result().code());
}

TEST(CurlHttpClientTest, RefusesWhatCannotBeSentAsItIs) {
  auto server = startServer({ScriptedHttpResponse{}});
  ASSERT_NE(nullptr, server);
  CurlHttpClient client;
  struct Case {
    const char* what;
    HttpRequest request;
    int code;
  };
  HttpRequest lineBreakInValue;
  lineBreakInValue.url = server->url();
  lineBreakInValue.headers["x-blb-meta-a"] = "1\r\nInjected: yes";
  HttpRequest lineBreakInName = lineBreakInValue;
  lineBreakInName.headers = {{"x-blb-meta\n", "1"}};
  HttpRequest badMethod = lineBreakInValue;
  badMethod.headers.clear();
  badMethod.method = "GET / HTTP/1.1\r\n";
  HttpRequest fileUrl;
  fileUrl.url = "file:///etc/hostname";
  HttpRequest refused;
  refused.url = "http://127.0.0.1:" + std::to_string(closedPort()) + "/";
  const Case cases[] = {
      {"line break in a value", lineBreakInValue, HttpErrorCode::kInvalidRequest},
      {"line break in a name", lineBreakInName, HttpErrorCode::kInvalidRequest},
      {"method with a line", badMethod, HttpErrorCode::kInvalidRequest},
      {"not http", fileUrl, HttpErrorCode::kUnsupportedUrl},
      {"nobody listening", refused, HttpErrorCode::kCannotConnectToHost},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto outcome = Exchange(client, c.request).outcome();
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(c.code, outcome.result().code()) << outcome.result().message();
  }
  EXPECT_TRUE(server->requests().empty());
}

TEST(CurlHttpClientTest, ChecksTheServerCertificateAgainstTheConfiguredAuthority) {
  // The broker speaks TLS, not HTTP: the handshake tells whether its certificate was trusted.
  auto broker = TlsBroker::start();
  ASSERT_TRUE(broker.ok()) << broker.result().message();
  HttpRequest request;
  request.url = "https://127.0.0.1:" + std::to_string((*broker)->port()) + "/";

  CurlHttpClient systemStore;
  auto untrusted = Exchange(systemStore, request).outcome();
  ASSERT_FALSE(untrusted.ok());
  EXPECT_EQ(HttpErrorCode::kServerCertificateUntrusted, untrusted.result().code()) << untrusted.result().message();

  CurlHttpClient unrelated(CurlHttpClientOptions{(*broker)->unrelatedCaFile()});
  EXPECT_EQ(HttpErrorCode::kServerCertificateUntrusted, Exchange(unrelated, request).outcome().result().code());

  CurlHttpClient trusting(CurlHttpClientOptions{(*broker)->caFile()});
  auto trusted = Exchange(trusting, request).outcome();
  ASSERT_FALSE(trusted.ok());  // past the handshake, the broker drops the HTTP request
  EXPECT_NE(HttpErrorCode::kServerCertificateUntrusted, trusted.result().code());
  EXPECT_NE(HttpErrorCode::kSecureConnectionFailed, trusted.result().code()) << trusted.result().message();
}

TEST(CurlHttpClientTest, SharedClientIsOneForTheProcess) {
  EXPECT_EQ(sharedHttpClient(), sharedHttpClient());
  auto server = startServer({ScriptedHttpResponse{}});
  ASSERT_NE(nullptr, server);
  HttpRequest request;
  request.url = server->url();
  EXPECT_TRUE(Exchange(*sharedHttpClient(), request).outcome().ok());
}

}  // namespace
}  // namespace doridoraz
