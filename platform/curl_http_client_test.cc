/*
 * Tests CurlHttpClient against a local scripted HTTP server and a TLS broker, covering what
 * reaches the wire, how answers and failures come back, cancellation, certificate checks, routing
 * through connect-to and proxies, timeouts, streaming handlers and body size limits. Exchange and
 * streamed turn the client's asynchronous completion into a blocking wait bounded by
 * kTestDeadline, so each test reads as straight-line code. The stream tests run twice, with
 * callbacks on the client's own thread and on an OperationQueue, which onCallbackQueue recognizes
 * from the current thread's description. The body-limit cases form a table that fetchBody sends
 * along one of four roads. A fake client that only implements send checks the stream behaviour
 * HttpClient supplies on its own.
 */
#include "platform/curl_http_client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>

#include "platform/operation_queue.h"
#include "platform/thread_description.h"
#include "testing/local_http_server.h"
#include "testing/scoped_temp_dir.h"
#include "testing/tls_broker.h"
#include "testing/test_deadline.h"
#include "testing/thread_trace.h"

namespace doridoraz {
namespace {

using namespace std::chrono_literals;

// Sends request and waits for its outcome.
class Exchange {
 public:
  // Sends at once from the constructor. The promise lives in a shared_ptr captured by the
  // completion, so a completion that arrives after this Exchange is gone, for instance after
  // outcome gave up waiting, still has a promise to set.
  Exchange(HttpClient& client, HttpRequest request) {
    auto promise = std::make_shared<std::promise<Expected<HttpResponse>>>();
    // The future is taken before send, because a client may run the completion synchronously
    // inside send, as WholeAnswerClient does.
    future_ = promise->get_future();
    transfer_ = client.send(std::move(request),
                            [promise](Expected<HttpResponse> outcome) { promise->set_value(std::move(outcome)); });
  }
  // Dereferences the handle send returned; a client whose send returns nullptr, such as
  // WholeAnswerClient, must not be asked for it.
  HttpTransfer& transfer() { return *transfer_; }
  // Waits at most kTestDeadline; on timeout it records a non-fatal failure and returns a generic
  // failure, so the caller's ASSERT ends the test instead of hanging. Call it once per Exchange,
  // since get consumes the future.
  Expected<HttpResponse> outcome() {
    if (future_.wait_for(kTestDeadline) != std::future_status::ready) {
      ADD_FAILURE() << "no outcome in time";
      return Result::failure(Result::kGeneric, "no outcome");
    }
    return future_.get();
  }

 private:
  std::future<Expected<HttpResponse>> future_;
  // Kept so a test can cancel the exchange through it while the outcome is still pending.
  std::shared_ptr<HttpTransfer> transfer_;
};

// On failure it records the server's own message and returns nullptr, so every caller follows with
// ASSERT_NE(nullptr, server).
std::unique_ptr<LocalHttpServer> startServer(std::vector<ScriptedHttpResponse> responses) {
  auto server = LocalHttpServer::start(std::move(responses));
  EXPECT_TRUE(server.ok()) << server.result().message();
  return server.ok() ? std::move(*server) : nullptr;
}

// A port on 127.0.0.1 on which nothing listens.
uint16_t closedPort() {
  // Binds to port 0 on loopback (the zeroed sockaddr leaves sin_port at 0) so the kernel picks a
  // free port, reads that port back with getsockname, then closes the socket so nothing listens on
  // it.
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

// One request checks both directions: the target keeps its percent-escape and query as written, an
// empty-valued header still goes out, and the answer's repeated header names come back merged and
// looked up regardless of case.
TEST(CurlHttpClientTest, SendsMethodTargetAndHeadersAndReturnsTheAnswer) {
  ScriptedHttpResponse scripted;
  scripted.status = 201;
  scripted.reason = "Created";
  // The same name appears twice with different case; the expectations below need them joined into
  // one value.
  scripted.headers = {{"ETag", "\"abc\""}, {"x-blb-meta-a", "1"}, {"X-BLB-META-A", "2"}};
  scripted.body = "hello";
  auto server = startServer({scripted});
  ASSERT_NE(nullptr, server);
  CurlHttpClient client;

  HttpRequest request;
  request.url = server->url("/b/a%20b?acl");
  // The empty-valued header must still reach the server: hasHeader below tells present-but-empty
  // from absent.
  request.headers = {{"Date", "Thu, 01 Jan 1970 00:00:00 GMT"}, {"x-blb-empty", ""}};
  Exchange exchange(client, request);
  auto outcome = exchange.outcome();

  ASSERT_TRUE(outcome.ok()) << outcome.result().message();
  EXPECT_EQ(201, outcome->statusCode);
  EXPECT_EQ("hello", outcome->body);
  EXPECT_EQ("\"abc\"", outcome->headers["etag"]);  // names match whatever their case
  // Both values arrive in the order sent, joined with ", ", under a lookup key in a third spelling
  // of the name.
  EXPECT_EQ("1, 2", outcome->headers["X-Blb-Meta-A"]);
  ASSERT_EQ(1u, server->requests().size());
  const ReceivedHttpRequest received = server->requests()[0];
  // No method was set on the request, so the server must see GET.
  EXPECT_EQ("GET", received.method);
  EXPECT_EQ("/b/a%20b?acl", received.target);
  EXPECT_EQ("Thu, 01 Jan 1970 00:00:00 GMT", received.header("Date"));
  EXPECT_TRUE(received.hasHeader("x-blb-empty"));
  EXPECT_EQ("", received.body);
}

// The server computes each answer from the request it got, echoing method, target and body, so
// each answer proves which request arrived intact.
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
    // A 404 still counts as an answer, so outcome.ok() holds for both targets.
    EXPECT_EQ(std::string(target) == "/missing" ? 404 : 200, outcome->statusCode);
    EXPECT_EQ(std::string("POST ") + target + " x=1", outcome->body);
  }
  EXPECT_EQ(2u, (*server)->requests().size());
}

// For each method the body arrives unchanged, no Content-Type appears unless the request gives
// one, no Expect header is added, and PUT and POST always carry a Content-Length, 0 for an empty
// body.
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
    // Each case adds one request to the server's log, so the counter indexes the request this case
    // made.
    const ReceivedHttpRequest received = server->requests().at(count++);
    EXPECT_EQ(c.method, received.method);
    EXPECT_EQ(c.body, received.body);
    // A missing Content-Type is expected to read as the empty string.
    EXPECT_EQ(c.contentType != nullptr ? c.contentType : "", received.header("Content-Type"));
    EXPECT_FALSE(received.hasHeader("Expect"));
    if (std::string(c.method) == "PUT" || std::string(c.method) == "POST") {
      // For the empty PUT this expects "0": the length is sent even when there is nothing to send.
      EXPECT_EQ(std::to_string(std::string(c.body).size()), received.header("Content-Length"));
    }
  }
}

// The length a HEAD answer names is the object's, however large: no body comes, and none is refused.
TEST(CurlHttpClientTest, HeadReturnsHeadersWithoutBody) {
  // One byte past the default maximum: a client that applied its body limit to a HEAD answer's
  // Content-Length would refuse this answer.
  const std::string objectLength = std::to_string(kDefaultHttpMaxBodyBytes + 1);
  ScriptedHttpResponse scripted;
  scripted.headers = {{"x-blb-object-type", "Normal"}, {"Content-Length", objectLength}};
  // No body bytes follow the headers, as a HEAD answer requires.
  scripted.zeroBodyBytes = 0;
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
  EXPECT_EQ(objectLength, outcome->headers["Content-Length"]);
  EXPECT_EQ("HEAD", server->requests().at(0).method);
}

// An error status arrives as a normal answer with its body; only transport problems make the
// outcome fail.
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

// The server records the request but never answers, so the 200 ms overall timeout ends the
// exchange with kTimedOut.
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
  // Exactly one request arrived: the timeout struck after sending, and the client did not retry.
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
  // Waiting for the server to see the request makes the cancel hit an exchange already under way,
  // not one still being set up.
  ASSERT_TRUE(server->waitForRequests(1, kTestDeadline));
  exchange.transfer().cancel();
  auto outcome = exchange.outcome();
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(HttpErrorCode::kCancelled, outcome.result().code());
}

// The first completion sends another request from inside itself; both completions must run with
// kCancelled before the client's destructor returns, because they write to locals of this test
// captured by reference.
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
    // The client is destroyed at the closing brace while the first exchange waits on a server that
    // never answers.
    ASSERT_TRUE(server->waitForRequests(1, kTestDeadline));
  }
  ASSERT_TRUE(delivered.has_value());
  EXPECT_EQ(HttpErrorCode::kCancelled, delivered->result().code());
  ASSERT_TRUE(sentFromTheCompletion.has_value());
  EXPECT_EQ(HttpErrorCode::kCancelled, sentFromTheCompletion->result().code());
}

// Each case fails before any byte reaches the server, as the empty request log at the end checks;
// the last one fails at connect time.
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
  // Copies the request to keep its URL, then replaces the headers wholesale with one whose name
  // holds a line break.
  HttpRequest lineBreakInName = lineBreakInValue;
  lineBreakInName.headers = {{"x-blb-meta\n", "1"}};
  HttpRequest badMethod = lineBreakInValue;
  badMethod.headers.clear();
  // A method holding a full request line with CRLF would split the request if it were sent as it
  // is.
  badMethod.method = "GET / HTTP/1.1\r\n";
  HttpRequest fileUrl;
  fileUrl.url = "file:///etc/hostname";
  HttpRequest refused;
  // The closed port makes the connection attempt fail, giving kCannotConnectToHost.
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

// Three clients try the same broker: the default store and an unrelated authority must both report
// an untrusted certificate, and only the broker's own authority gets past the handshake.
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
  // Even when trusted the exchange fails, so the test only checks that the failure is neither a
  // certificate nor a TLS error.
  ASSERT_FALSE(trusted.ok());  // past the handshake, the broker drops the HTTP request
  EXPECT_NE(HttpErrorCode::kServerCertificateUntrusted, trusted.result().code());
  EXPECT_NE(HttpErrorCode::kSecureConnectionFailed, trusted.result().code()) << trusted.result().message();
}

// Sends request with handlers and waits for its outcome.
Expected<HttpResponse> streamed(HttpClient& client, HttpRequest request, HttpStreamHandlers handlers) {
  // Same waiting and failure reporting as Exchange, but through stream with handlers, and with no
  // transfer handle kept, so these exchanges cannot be cancelled.
  std::promise<Expected<HttpResponse>> promise;
  auto future = promise.get_future();
  client.stream(std::move(request), std::move(handlers),
                [&promise](Expected<HttpResponse> outcome) { promise.set_value(std::move(outcome)); });
  if (future.wait_for(kTestDeadline) != std::future_status::ready) {
    ADD_FAILURE() << "no outcome in time";
    return Result::failure(Result::kGeneric, "no outcome");
  }
  return future.get();
}

// Deterministic bytes that vary with position, so a lost, repeated or reordered chunk changes the
// comparison. Byte 1 is 131, byte 2 is 262 & 0xff = 6; the i / 4096 term shifts the pattern every
// 4096 bytes, so byte 4096 is 1 because 4096 * 131 is a multiple of 256.
std::string patternOf(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>((i * 131 + i / 4096) & 0xff);
  }
  return bytes;
}

// Name given to every OperationQueue in these tests, so a callback can tell whether it runs on
// one.
constexpr const char* kCallbackQueueName = "test.callbacks";

bool onCallbackQueue() {
  // Matches the description of the current thread by its ending ", name = test.callbacks}", as
  // threads of such a queue end.
  return currentThreadDescription().ends_with(", name = " + std::string(kCallbackQueueName) + "}");
}

// Streams run their callbacks on the client's own thread, or on a callback executor of several threads.
class CurlHttpClientStreamTest : public ::testing::TestWithParam<bool> {
 protected:
  // True runs callbacks on the executor, false on the client's own thread.
  bool onExecutor() const { return GetParam(); }
  // Handlers whose callbacks run where the test's parameter says.
  HttpStreamHandlers handlers() const {
    HttpStreamHandlers handlers;
    if (onExecutor()) {
      // Without an executor set, the handlers' callbacks stay on the client's thread.
      handlers.callbackExecutor = callbacks_;
    }
    return handlers;
  }
  // Where a callback ran, as the test expects it: on the executor, or elsewhere.
  std::string place() const {
    return onCallbackQueue() ? "executor" : "elsewhere";
  }
  std::string expectedPlace() const { return onExecutor() ? "executor" : "elsewhere"; }

  // Four threads, so the ordering and non-overlap the tests expect must come from the client
  // rather than from a single worker.
  const std::shared_ptr<OperationQueue> callbacks_ = std::make_shared<OperationQueue>(kCallbackQueueName, 4);
};

// Names the two instances after where callbacks run.
INSTANTIATE_TEST_SUITE_P(Callbacks, CurlHttpClientStreamTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "OnExecutor" : "OnClientThread";
                         });

// A 3 MiB body (3 << 20 = 3,145,728 bytes) arrives in several chunks; events records only the
// first chunk, so the expected sequence is head, data, end, each in the expected place.
TEST_P(CurlHttpClientStreamTest, StreamsTheAnswerInChunksAfterItsHead) {
  ScriptedHttpResponse scripted;
  scripted.status = 206;
  scripted.headers = {{"x-blb-request-id", "R1"}};
  scripted.body = patternOf(3 << 20);
  auto server = startServer({scripted});
  ASSERT_NE(nullptr, server);
  CurlHttpClient client;
  std::vector<std::string> events;
  std::string received;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  HttpStreamHandlers handlers = this->handlers();
  handlers.onResponse = [&](const HttpResponse& head) {
    // The header is looked up with a case different from how the server sent it.
    events.push_back("head " + std::to_string(head.statusCode) + " " + head.headers.at("X-BLB-Request-Id") +
                     (head.body.empty() ? "" : " with a body") + " " + place());
    return Result::success();
  };
  handlers.onData = [&](std::string_view chunk) {
    // running counts onData calls in progress; finding it nonzero on entry means two calls
    // overlapped, which must not happen even on the four-thread executor.
    overlapped = overlapped || running.fetch_add(1) != 0;
    if (received.empty()) {
      events.push_back("data " + place());
    }
    received.append(chunk);
    running.fetch_sub(1);
    return Result::success();
  };
  HttpRequest request;
  request.url = server->url("/k");
  std::promise<Expected<HttpResponse>> promise;
  auto future = promise.get_future();
  client.stream(request, handlers, [&](Expected<HttpResponse> outcome) {
    events.push_back("end " + place());
    promise.set_value(std::move(outcome));
  });
  ASSERT_EQ(std::future_status::ready, future.wait_for(kTestDeadline));
  auto outcome = future.get();
  ASSERT_TRUE(outcome.ok()) << outcome.result().message();
  EXPECT_EQ(206, outcome->statusCode);
  // The chunks went to onData, so the final response carries no body.
  EXPECT_TRUE(outcome->body.empty());  // given to the handler, not collected
  const std::string where = expectedPlace();
  EXPECT_EQ((std::vector<std::string>{"head 206 R1 " + where, "data " + where, "end " + where}), events);
  EXPECT_TRUE(received == scripted.body);
  EXPECT_FALSE(overlapped.load());
}

// A refused head ends the exchange before any of its body reaches onData; a refused chunk, before the next one.
TEST_P(CurlHttpClientStreamTest, RefusedHeadOrChunkEndsTheExchangeWithTheRefusal) {
  struct Case {
    const char* what;
    bool refuseHead;
    int chunksHandedOver;
  };
  const Case cases[] = {{"the head", true, 0}, {"the first chunk", false, 1}};
  ScriptedHttpResponse scripted;
  scripted.body = patternOf(1 << 20);
  auto server = startServer({scripted});
  ASSERT_NE(nullptr, server);
  CurlHttpClient client;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int chunks = 0;
    HttpStreamHandlers handlers = this->handlers();
    handlers.onResponse = [&](const HttpResponse&) {
      return c.refuseHead ? Result::failure(-42, "No space left on device") : Result::success();
    };
    handlers.onData = [&](std::string_view) {
      ++chunks;
      return Result::failure(-42, "No space left on device");
    };
    HttpRequest request;
    request.url = server->url("/k");
    auto outcome = streamed(client, request, handlers);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(-42, outcome.result().code());
    EXPECT_EQ("No space left on device", outcome.result().message());
    EXPECT_EQ(c.chunksHandedOver, chunks);
  }
}

// The consumer of a large answer blocks on its first chunk until the test releases it: meanwhile the client's
// thread goes on with another exchange, and once released the consumer receives the whole body in order, the
// exchange having paused while its consumer did not keep up.
TEST(CurlHttpClientTest, SlowStreamConsumerHoldsUpOnlyItsOwnExchange) {
  // 32 MiB (32 << 20 = 33,554,432 bytes), large enough that the exchange must pause while its
  // consumer is blocked.
  ScriptedHttpResponse large;
  large.body = patternOf(32 << 20);
  auto slowServer = startServer({large});
  auto otherServer = startServer({ScriptedHttpResponse{}});
  ASSERT_NE(nullptr, slowServer);
  ASSERT_NE(nullptr, otherServer);
  CurlHttpClient client;
  ThreadSignal consumerBlocked;
  ThreadSignal released;
  // Set only after release; still false after the other exchange ends proves that exchange
  // finished while this consumer was still blocked.
  std::atomic<bool> consumerWentOn{false};
  std::string received;
  HttpStreamHandlers handlers;
  // The consumer blocks on an executor thread, not on the client's own thread, so the client stays
  // free for the other exchange.
  handlers.callbackExecutor = std::make_shared<OperationQueue>(kCallbackQueueName, 4);
  handlers.onData = [&](std::string_view chunk) {
    if (received.empty()) {
      consumerBlocked.notify();
      released.wait();
      consumerWentOn = true;
    }
    received.append(chunk);
    return Result::success();
  };
  HttpRequest request;
  request.url = slowServer->url("/large");
  std::promise<Expected<HttpResponse>> promise;
  auto future = promise.get_future();
  client.stream(request, handlers, [&](Expected<HttpResponse> outcome) { promise.set_value(std::move(outcome)); });
  // However the test ends, the consumer is let go and the exchange ends before what its handlers use goes away.
  struct LetGoAndWait {
    ThreadSignal& released;
    std::future<Expected<HttpResponse>>& future;
    ~LetGoAndWait() {
      released.notify();
      if (future.valid()) {
        future.wait();
      }
    }
  } letGoAndWait{released, future};
  // Tens of MiB pass through the sanitizers and a busy machine's scheduler before and after the pause.
  constexpr auto kLargeBodyDeadline = 3 * kTestDeadline;
  ASSERT_TRUE(consumerBlocked.wait(kLargeBodyDeadline));

  HttpRequest other;
  other.url = otherServer->url("/small");
  // Goes to a second server through the same client while the first consumer is still held.
  EXPECT_TRUE(Exchange(client, other).outcome().ok());
  EXPECT_FALSE(consumerWentOn.load()) << "the other exchange waited for the blocked consumer";
  released.notify();
  ASSERT_EQ(std::future_status::ready, future.wait_for(kLargeBodyDeadline));
  auto outcome = future.get();
  ASSERT_TRUE(outcome.ok()) << outcome.result().message();
  EXPECT_EQ(large.body.size(), received.size());
  EXPECT_TRUE(received == large.body);
}

// For PUT and POST the body comes from a file rather than request.body, arrives whole with a
// matching Content-Length, and onBodySent reports steps whose running sum equals each reported
// total, ending at the file size.
TEST_P(CurlHttpClientStreamTest, StreamsAFileBodyAndReportsItsProgress) {
  ScopedTempDir folder;
  const std::string path = folder.path() + "/body.bin";
  // 5 MiB plus 17 bytes (5,242,897), so the last piece is not a round size.
  const std::string body = patternOf((5 << 20) + 17);
  // The temporary stream is flushed and closed at the end of this statement, before the client
  // reads the file.
  std::ofstream(path, std::ios::binary) << body;
  auto server = startServer({ScriptedHttpResponse{}});
  ASSERT_NE(nullptr, server);
  CurlHttpClient client;
  int64_t stepsSum = 0;
  int64_t lastTotal = 0;
  int64_t expected = 0;
  HttpStreamHandlers handlers = this->handlers();
  handlers.onBodySent = [&](int64_t step, int64_t total, int64_t totalExpected) {
    EXPECT_EQ(expectedPlace(), place());
    // total must be cumulative: the steps so far plus this one.
    EXPECT_EQ(stepsSum + step, total);
    stepsSum += step;
    lastTotal = total;
    expected = totalExpected;
  };
  for (const char* method : {"PUT", "POST"}) {
    SCOPED_TRACE(method);
    // Only the running sum is reset per method; lastTotal and expected are overwritten by every
    // callback.
    stepsSum = 0;
    HttpRequest request;
    request.method = method;
    request.url = server->url("/k");
    request.body = "ignored: the file goes instead";
    request.bodyFile = path;
    auto outcome = streamed(client, request, handlers);
    ASSERT_TRUE(outcome.ok()) << outcome.result().message();
    const ReceivedHttpRequest received = server->requests().back();
    EXPECT_EQ(method, received.method);
    EXPECT_EQ(std::to_string(body.size()), received.header("Content-Length"));
    EXPECT_TRUE(received.body == body);
    EXPECT_EQ(static_cast<int64_t>(body.size()), lastTotal);
    EXPECT_EQ(static_cast<int64_t>(body.size()), expected);
  }
}

// A body given through sharedBody reaches the server unchanged.
TEST(CurlHttpClientTest, SendsASharedBodyAsItIs) {
  auto server = startServer({ScriptedHttpResponse{}});
  ASSERT_NE(nullptr, server);
  CurlHttpClient client;
  HttpRequest request;
  request.method = "PUT";
  request.url = server->url("/k");
  request.sharedBody = std::make_shared<const std::string>("shared bytes");
  ASSERT_TRUE(Exchange(client, request).outcome().ok());
  EXPECT_EQ("shared bytes", server->requests().at(0).body);
}

TEST(CurlHttpClientTest, MissingBodyFileSendsNothing) {
  auto server = startServer({ScriptedHttpResponse{}});
  ASSERT_NE(nullptr, server);
  ScopedTempDir folder;
  CurlHttpClient client;
  // A missing path and a directory both count as an unreadable body file; the request never
  // reaches the server.
  for (const std::string& path : {folder.path() + "/missing", folder.path()}) {
    SCOPED_TRACE(path);
    HttpRequest request;
    request.method = "PUT";
    request.url = server->url("/k");
    request.bodyFile = path;
    auto outcome = Exchange(client, request).outcome();
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(HttpErrorCode::kCannotReadBodyFile, outcome.result().code()) << outcome.result().message();
  }
  EXPECT_TRUE(server->requests().empty());
}

// Dot segments are not removed from the path: the server sees exactly what the URL holds.
TEST(CurlHttpClientTest, DotSegmentsOfThePathReachTheServerAsWritten) {
  auto server = startServer({ScriptedHttpResponse{}});
  ASSERT_NE(nullptr, server);
  CurlHttpClient client;
  HttpRequest request;
  request.url = server->url("/bkt/a/../b/./c?acl");
  ASSERT_TRUE(Exchange(client, request).outcome().ok());
  EXPECT_EQ("/bkt/a/../b/./c?acl", server->requests().at(0).target);
}

// The .invalid name never resolves, so success proves the connection went to the address given by
// connectTo, while the Host header keeps the URL's name and port.
TEST(CurlHttpClientTest, ConnectToOpensTheConnectionAtTheAddressForTheUrlsHost) {
  auto server = startServer({ScriptedHttpResponse{}});
  ASSERT_NE(nullptr, server);
  CurlHttpClient client;
  HttpRequest request;
  request.url = "http://storage.invalid:" + std::to_string(server->port()) + "/k";
  request.connectTo = HttpConnectTo{"storage.invalid", server->port(), "127.0.0.1"};
  auto outcome = Exchange(client, request).outcome();
  ASSERT_TRUE(outcome.ok()) << outcome.result().message();
  EXPECT_EQ("storage.invalid:" + std::to_string(server->port()), server->requests().at(0).header("Host"));
}

// The broker's certificate names only storage.example: reaching it by name through connectTo
// passes the check, while reaching it by address fails even with a Host header naming
// storage.example.
TEST(CurlHttpClientTest, ConnectToChecksTheCertificateAgainstTheUrlsHost) {
  TlsBrokerOptions options;
  options.serverNames = {"DNS:storage.example"};
  auto broker = TlsBroker::start(options);
  ASSERT_TRUE(broker.ok()) << broker.result().message();
  const std::string port = std::to_string((*broker)->port());
  CurlHttpClient client(CurlHttpClientOptions{(*broker)->caFile()});

  HttpRequest byName;
  byName.url = "https://storage.example:" + port + "/";
  byName.connectTo = HttpConnectTo{"storage.example", (*broker)->port(), "127.0.0.1"};
  auto trusted = Exchange(client, byName).outcome();
  ASSERT_FALSE(trusted.ok());  // past the handshake, the broker drops the HTTP request
  EXPECT_NE(HttpErrorCode::kServerCertificateUntrusted, trusted.result().code()) << trusted.result().message();
  EXPECT_NE(HttpErrorCode::kSecureConnectionFailed, trusted.result().code()) << trusted.result().message();

  HttpRequest byAddress;  // the certificate names no address
  byAddress.url = "https://127.0.0.1:" + port + "/";
  byAddress.headers["Host"] = "storage.example";
  EXPECT_EQ(HttpErrorCode::kServerCertificateUntrusted, Exchange(client, byAddress).outcome().result().code());
}

// Through a proxy the request line carries the whole URL, so the proxy sees the absolute target.
TEST(CurlHttpClientTest, ProxyReceivesTheRequestForTheUrl) {
  auto proxy = startServer({ScriptedHttpResponse{}});
  ASSERT_NE(nullptr, proxy);
  CurlHttpClient client;
  HttpRequest request;
  request.url = "http://storage.invalid/bkt/k?acl";
  request.proxy = HttpProxy{"127.0.0.1", proxy->port()};
  auto outcome = Exchange(client, request).outcome();
  ASSERT_TRUE(outcome.ok()) << outcome.result().message();
  EXPECT_EQ("http://storage.invalid/bkt/k?acl", proxy->requests().at(0).target);
}

// The overall timeout is an hour, so only the 200 ms idle limit can end the exchange, and not
// before 200 ms have passed.
TEST(CurlHttpClientTest, ExchangeWithoutTrafficEndsAtItsIdleTimeOut) {
  ScriptedHttpResponse silent;
  silent.neverAnswer = true;
  auto server = startServer({silent});
  ASSERT_NE(nullptr, server);
  CurlHttpClient client;
  HttpRequest request;
  request.url = server->url();
  request.timeout = std::chrono::hours(1);
  request.idleTimeout = 200ms;
  const auto start = std::chrono::steady_clock::now();
  auto outcome = Exchange(client, request).outcome();
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(HttpErrorCode::kTimedOut, outcome.result().code()) << outcome.result().message();
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
}

TEST(CurlHttpClientTest, ConnectionThatIsNeverAcceptedEndsAtTheConnectTimeOut) {
  // A listener whose queue is full: the kernel drops further connection attempts unanswered.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ASSERT_EQ(0, ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
  // A backlog of 0 gives the kernel's smallest accept queue for the fillers to use up.
  ASSERT_EQ(0, ::listen(listener, 0));
  ASSERT_EQ(0, ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length));
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    // Non-blocking, so each connect returns at once instead of waiting for an acceptance that
    // never comes.
    const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    (void)::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    fillers.push_back(filler);
  }
  CurlHttpClient client;
  HttpRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
  request.timeout = std::chrono::hours(1);
  request.idleTimeout = std::chrono::hours(1);
  // The overall and idle limits are an hour, so only this 300 ms connect limit can produce
  // kTimedOut.
  request.connectTimeout = 300ms;
  auto outcome = Exchange(client, request).outcome();
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(HttpErrorCode::kTimedOut, outcome.result().code()) << outcome.result().message();
  for (int fd : fillers) {
    ::close(fd);
  }
  ::close(listener);
}

// How the answer's body reaches the test.
enum class BodyRoad {
  // send collects the body into the response.
  kSend,                 // collected by send
  kStreamCollected,      // collected by a stream without onData, on the client's thread
  kHandedOverCollected,  // the same, its completion on a callback executor
  kStreamedToOnData,     // handed to onData, never collected
};

// How the server sends the answer's body.
enum class BodyForm {
  kWithLength,  // a Content-Length and the body
  kUntilClose,  // zero bytes until the connection ends, without a length
  kLengthOnly,  // a Content-Length, then the connection ends without a byte of the body: only a refusal of the
                // length itself fails as too large, a client that waits for the body finds the connection lost
};

// One row of the limit table: which road and body form, the request's maximum, the body size and
// whether the client must refuse it.
struct BodyBoundCase {
  const char* name;
  BodyRoad road;
  // The limit the request sets; 0 leaves the client's default.
  size_t maxBodyBytes;  // 0: the default
  uint64_t bodyBytes;
  BodyForm form;
  bool refused;
};

constexpr size_t kMiB = size_t{1} << 20;
// The first two rows put the default maximum at kMiB: exactly 1,048,576 bytes pass, 1,048,577 are
// refused. The onData row passes 8 MiB against a maximum of 10, since only collected bodies are
// bounded; the length-only rows must fail from the announced length alone.
constexpr BodyBoundCase kBodyBoundCases[] = {
    {"the default maximum exactly", BodyRoad::kSend, 0, kMiB, BodyForm::kWithLength, false},
    {"a byte past the default maximum", BodyRoad::kSend, 0, kMiB + 1, BodyForm::kWithLength, true},
    {"a byte past the request's maximum", BodyRoad::kSend, 10, 11, BodyForm::kWithLength, true},
    {"the request's maximum exactly", BodyRoad::kSend, 10, 10, BodyForm::kWithLength, false},
    {"a request's larger maximum", BodyRoad::kSend, 4 * kMiB, 3 * kMiB, BodyForm::kUntilClose, false},
    {"no length, far past the maximum", BodyRoad::kSend, 0, 8 * kMiB, BodyForm::kUntilClose, true},
    {"collected by a stream", BodyRoad::kStreamCollected, 0, 8 * kMiB, BodyForm::kUntilClose, true},
    {"collected for a callback executor", BodyRoad::kHandedOverCollected, 0, 8 * kMiB, BodyForm::kUntilClose, true},
    {"streamed to onData", BodyRoad::kStreamedToOnData, 10, 8 * kMiB, BodyForm::kUntilClose, false},
    {"a length past the maximum", BodyRoad::kSend, 0, kMiB + 1, BodyForm::kLengthOnly, true},
    {"a length past the maximum, by a stream", BodyRoad::kStreamCollected, 10, 11, BodyForm::kLengthOnly, true},
    {"a length past the maximum, for a callback executor", BodyRoad::kHandedOverCollected, 10, 11,
     BodyForm::kLengthOnly, true},
};

// The answer's body and what the client received of it: the collected body, or what onData was given.
struct BoundedOutcome {
  // Starts as a generic failure, so a path that never sets it reads as failed.
  Expected<HttpResponse> outcome = Result::failure(Result::kGeneric, "none");
  // Bytes of the body the client received: the collected size, or the sum given to onData.
  uint64_t bytesReceived = 0;
};

// Sends the request along the case's road: send, a stream collecting the body with or without an
// executor, or a stream handing chunks to onData.
BoundedOutcome fetchBody(CurlHttpClient& client, const std::string& url, const BodyBoundCase& c) {
  HttpRequest request;
  request.url = url;
  request.maxBodyBytes = c.maxBodyBytes;
  BoundedOutcome fetched;
  if (c.road == BodyRoad::kSend) {
    fetched.outcome = Exchange(client, request).outcome();
  } else {
    // The counter is shared and atomic because onData may run on another thread and is copied into
    // the handlers.
    auto streamedBytes = std::make_shared<std::atomic<uint64_t>>(0);
    HttpStreamHandlers handlers;
    if (c.road == BodyRoad::kHandedOverCollected) {
      handlers.callbackExecutor = std::make_shared<OperationQueue>(kCallbackQueueName, 2);
    }
    if (c.road == BodyRoad::kStreamedToOnData) {
      handlers.onData = [streamedBytes](std::string_view chunk) {
        *streamedBytes += chunk.size();
        return Result::success();
      };
    }
    fetched.outcome = streamed(client, request, handlers);
    fetched.bytesReceived = *streamedBytes;
  }
  // Collected roads count the body's size; the onData road keeps the counter, since its response
  // has no body.
  if (fetched.outcome.ok() && c.road != BodyRoad::kStreamedToOnData) {
    fetched.bytesReceived = fetched.outcome->body.size();
  }
  return fetched;
}

// Starts a fresh server for each row. Refused rows must fail with kResponseTooLarge and a message
// naming the maximum, for example "response body larger than 10 bytes" when the request sets 10.
TEST(CurlHttpClientTest, CollectsABodyUpToItsMaximumAndEndsTheExchangePastIt) {
  CurlHttpClient client;
  for (const BodyBoundCase& c : kBodyBoundCases) {
    SCOPED_TRACE(c.name);
    ScriptedHttpResponse scripted;
    switch (c.form) {
      case BodyForm::kWithLength:
        scripted.body.assign(c.bodyBytes, 'x');
        break;
      case BodyForm::kUntilClose:
        scripted.zeroBodyBytes = c.bodyBytes;
        break;
      case BodyForm::kLengthOnly:
        scripted.headers = {{"Content-Length", std::to_string(c.bodyBytes)}};
        scripted.zeroBodyBytes = 0;
        break;
    }
    auto server = startServer({scripted});
    ASSERT_NE(nullptr, server);
    const BoundedOutcome fetched = fetchBody(client, server->url("/answer"), c);
    // Computes the maximum the message must name: the request's own, or the default when it is 0.
    const size_t maximum = c.maxBodyBytes > 0 ? c.maxBodyBytes : kDefaultHttpMaxBodyBytes;
    if (c.refused) {
      ASSERT_FALSE(fetched.outcome.ok());
      EXPECT_EQ(HttpErrorCode::kResponseTooLarge, fetched.outcome.result().code());
      EXPECT_EQ("response body larger than " + std::to_string(maximum) + " bytes", fetched.outcome.result().message());
    } else {
      ASSERT_TRUE(fetched.outcome.ok()) << fetched.outcome.result().message();
      EXPECT_EQ(c.bodyBytes, fetched.bytesReceived);
    }
  }
}

// A client that can only send whole exchanges.
class WholeAnswerClient final : public HttpClient {
 public:
  std::shared_ptr<HttpTransfer> send(HttpRequest, HttpCompletion completion) override {
    completion(answer);
    return nullptr;
  }
  // Its header name is capitalized while the test looks it up as "etag", so stream must keep
  // case-insensitive lookup.
  Expected<HttpResponse> answer = HttpResponse{200, {{"ETag", "e"}}, "body"};
};

// stream on a client that only sends delivers the head first, then the whole body as a single
// chunk, and completes with an empty body. In the second run events already holds 3 entries, so
// after the head the push for the chunk makes 5 and onData refuses with -7, which becomes the
// outcome.
TEST(CurlHttpClientTest, ClientWithoutStreamingReportsTheWholeAnswerAtItsEnd) {
  WholeAnswerClient client;
  std::vector<std::string> events;
  HttpStreamHandlers handlers;
  handlers.onResponse = [&](const HttpResponse& head) {
    events.push_back("head " + head.headers.at("etag"));
    return Result::success();
  };
  handlers.onData = [&](std::string_view chunk) {
    events.push_back("data " + std::string(chunk));
    return events.size() < 3 ? Result::success() : Result::failure(-7, "refused");
  };
  Expected<HttpResponse> outcome = Result::failure(Result::kGeneric, "none");
  client.stream(HttpRequest{}, handlers, [&](Expected<HttpResponse> o) { outcome = std::move(o); });
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ("", outcome->body);
  EXPECT_EQ((std::vector<std::string>{"head e", "data body"}), events);

  events.emplace_back("second");
  client.stream(HttpRequest{}, handlers, [&](Expected<HttpResponse> o) { outcome = std::move(o); });
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(-7, outcome.result().code());

  events.clear();
  // With an executor the chunk must be handed to the queue's thread, and the completion may arrive
  // there too, so it is awaited through a future.
  handlers.callbackExecutor = std::make_shared<OperationQueue>(kCallbackQueueName, 1);
  handlers.onData = [&](std::string_view chunk) {
    events.push_back("data " + std::string(chunk) + (onCallbackQueue() ? " on the executor" : " elsewhere"));
    return Result::success();
  };
  std::promise<Expected<HttpResponse>> promise;
  auto future = promise.get_future();
  client.stream(HttpRequest{}, handlers, [&](Expected<HttpResponse> o) { promise.set_value(std::move(o)); });
  ASSERT_EQ(std::future_status::ready, future.wait_for(kTestDeadline));
  EXPECT_TRUE(future.get().ok());
  EXPECT_EQ((std::vector<std::string>{"head e", "data body on the executor"}), events);
}

TEST(CurlHttpClientTest, SharedClientIsOneForTheProcess) {
  // Each call returns the same client, and that client completes an ordinary exchange.
  EXPECT_EQ(sharedHttpClient(), sharedHttpClient());
  auto server = startServer({ScriptedHttpResponse{}});
  ASSERT_NE(nullptr, server);
  HttpRequest request;
  request.url = server->url();
  EXPECT_TRUE(Exchange(*sharedHttpClient(), request).outcome().ok());
}

}  // namespace
}  // namespace doridoraz
