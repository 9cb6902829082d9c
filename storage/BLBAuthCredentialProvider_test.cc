/*
 * Checks how BLBAuthCredentialProvider fetches a federation token: a GET to its auth server URL,
 * parsed as a JSON object whose own StatusCode decides success whatever the HTTP status,
 * optionally passed first through a decoder given at creation. Each test scripts a LocalHttpServer
 * with canned answers, or uses FailingHttpClient to inspect the outgoing request without any
 * network. Every failure is expected to give a null token and the single message "Can't get a
 * federation token", never an exception.
 */
#include "storage/BLBAuthCredentialProvider.h"

#include <gtest/gtest.h>

#include "platform/base64.h"
#include "platform/curl_http_client.h"
#include "storage/BLBError.h"
#include "testing/local_http_server.h"

namespace doridoraz {
namespace {

using namespace std::chrono_literals;

// Builds one scripted answer with a JSON content type; the reason phrase is "OK" only for 200, so
// a test can vary the HTTP status independently of the body.
ScriptedHttpResponse answer(int status, std::string body) {
  ScriptedHttpResponse response;
  response.status = status;
  response.reason = status == 200 ? "OK" : "Status";
  response.headers = {{"Content-Type", "application/json"}};
  response.body = std::move(body);
  return response;
}

// A complete success body: StatusCode 200 and all four credential fields, with an expiration far
// enough ahead that the token stays valid for the whole test.
constexpr const char* kTokenAnswer =
    R"({"StatusCode": 200, "AccessKeyId": "STS.id", "AccessKeySecret": "sts-secret",
        "SecurityToken": "sts-token", "Expiration": "2099-01-01T00:00:00Z"})";

// An HTTP client that records the request and answers with a transfer failure.
class FailingHttpClient final : public HttpClient {
 public:
  // Completes synchronously with a timeout failure before returning, and returns no transfer
  // object, so the provider must cope with a null transfer.
  std::shared_ptr<HttpTransfer> send(HttpRequest request, HttpCompletion completion) override {
    requests.push_back(request);
    completion(Result::failure(HttpErrorCode::kTimedOut, "timed out"));
    return nullptr;
  }
  std::vector<HttpRequest> requests;
};

class BLBAuthCredentialProviderTest : public ::testing::Test {
 protected:
  // A server that fails to start records a test failure and yields null, which each caller then
  // stops on with ASSERT_NE.
  std::unique_ptr<LocalHttpServer> startServer(std::vector<ScriptedHttpResponse> responses) {
    auto server = LocalHttpServer::start(std::move(responses));
    EXPECT_TRUE(server.ok()) << server.result().message();
    return server.ok() ? std::move(*server) : nullptr;
  }

  // The token, or nothing with the error text in *message.
  std::shared_ptr<BLBFederationToken> tokenOf(BLBAuthCredentialProvider& provider, std::string* message = nullptr) {
    std::optional<Error> error;
    std::shared_ptr<BLBFederationToken> token = provider.getToken(error);
    // Empty when getToken reported no error, so a test comparing the message also catches a
    // missing error.
    if (message != nullptr) {
      *message = error ? error->userInfo[kBLBErrorMessageKey].asString() : "";
    }
    return token;
  }

  // One real curl client shared by every test that talks to the local server.
  std::shared_ptr<CurlHttpClient> http_ = std::make_shared<CurlHttpClient>();
};

// HTTP 500 with a body whose StatusCode is 200 must still yield the token, and the request line
// must keep the path and query exactly as given in the URL.
TEST_F(BLBAuthCredentialProviderTest, AnswerCountsByItsStatusCodeNotTheHttpStatus) {
  auto server = startServer({answer(500, kTokenAnswer)});
  ASSERT_NE(nullptr, server);
  BLBAuthCredentialProvider provider(server->url("/sts?app=1"), {}, http_);
  std::shared_ptr<BLBFederationToken> token = tokenOf(provider);
  ASSERT_NE(nullptr, token);
  EXPECT_EQ("STS.id", token->tAccessKey());
  EXPECT_EQ("sts-secret", token->tSecretKey());
  EXPECT_EQ("sts-token", token->tToken());
  EXPECT_EQ("2099-01-01T00:00:00Z", token->expirationTimeInGMTFormat());
  ASSERT_EQ(1u, server->requests().size());
  EXPECT_EQ("GET", server->requests()[0].method);
  EXPECT_EQ("/sts?app=1", server->requests()[0].target);
}

TEST_F(BLBAuthCredentialProviderTest, AnswersThatGiveNoToken) {
  struct Case {
    const char* what;
    int status;
    std::string body;
  };
  // Every case must fail with the same message; the last body exceeds kDefaultHttpMaxBodyBytes by
  // the length of the token text.
  const Case kCases[] = {
      {"refused by its status code", 200, R"({"StatusCode": 403, "ErrorCode": "Denied"})"},
      {"no status code", 200, R"({"AccessKeyId": "a"})"},
      {"not JSON", 200, "<html>gateway</html>"},
      {"JSON but not an object", 200, "[200]"},
      {"empty", 200, ""},
      {"a token past the body maximum", 200, kTokenAnswer + std::string(kDefaultHttpMaxBodyBytes, ' ')},
  };
  for (const Case& c : kCases) {
    // Labels any failure inside the loop with the case's description.
    SCOPED_TRACE(c.what);
    // A fresh server per case, since each one is scripted with a single answer.
    auto server = startServer({answer(c.status, c.body)});
    ASSERT_NE(nullptr, server);
    BLBAuthCredentialProvider provider(server->url(), {}, http_);
    std::string message;
    EXPECT_EQ(nullptr, tokenOf(provider, &message));
    EXPECT_EQ("Can't get a federation token", message);
  }
}

TEST_F(BLBAuthCredentialProviderTest, AnswerNestedPastTheReadersLimitGivesNoTokenInsteadOfThrowing) {
  // 5000 nested arrays: the provider must report no token rather than let a parser exception
  // escape getToken.
  const std::string body = std::string(5000, '[') + std::string(5000, ']');
  auto server = startServer({answer(200, body)});
  ASSERT_NE(nullptr, server);
  BLBAuthCredentialProvider provider(server->url(), {}, http_);
  std::string message;
  EXPECT_EQ(nullptr, tokenOf(provider, &message));
  EXPECT_EQ("Can't get a federation token", message);
}

// The body's StatusCode is accepted as the text "200" as well as the number.
TEST_F(BLBAuthCredentialProviderTest, StatusCodeMayBeText) {
  auto server = startServer({answer(200, R"({"StatusCode": "200", "AccessKeyId": "a", "AccessKeySecret": "s",
                                             "SecurityToken": "t", "Expiration": "2099-01-01T00:00:00Z"})")});
  ASSERT_NE(nullptr, server);
  BLBAuthCredentialProvider provider(server->url(), {}, http_);
  std::shared_ptr<BLBFederationToken> token = tokenOf(provider);
  ASSERT_NE(nullptr, token);
  EXPECT_EQ("a", token->tAccessKey());
}

TEST_F(BLBAuthCredentialProviderTest, DecoderGivenAtCreationReadsTheAnswer) {
  // The server sends the base64 form of the token JSON, so only the decoder passed to the
  // constructor can make it readable.
  auto server = startServer({answer(200, base64Encode(kTokenAnswer))});
  ASSERT_NE(nullptr, server);
  BLBAuthCredentialProvider provider(
      server->url(),
      [](const std::string& data) -> std::optional<std::string> {
        Expected<std::string> decoded = base64Decode(data);
        return decoded.ok() ? std::optional<std::string>(*decoded) : std::nullopt;
      },
      http_);
  // A decoder set later is kept but not used by the fetch.
  provider.setResponseDecoder([](const std::string&) { return std::optional<std::string>(); });
  // The setter does store its decoder; the token below still comes from the creation-time decoder.
  EXPECT_TRUE(static_cast<bool>(provider.responseDecoder()));
  std::shared_ptr<BLBFederationToken> token = tokenOf(provider);
  ASSERT_NE(nullptr, token);
  EXPECT_EQ("sts-token", token->tToken());
}

// A decoder that yields nothing fails the fetch even though the raw body is a valid token answer.
TEST_F(BLBAuthCredentialProviderTest, DecoderThatGivesNothingGivesNoToken) {
  auto server = startServer({answer(200, kTokenAnswer)});
  ASSERT_NE(nullptr, server);
  BLBAuthCredentialProvider provider(
      server->url(), [](const std::string&) { return std::optional<std::string>(); }, http_);
  EXPECT_EQ(nullptr, tokenOf(provider));
}

TEST_F(BLBAuthCredentialProviderTest, ReadsTheServerAddressAfreshAtEveryFetch) {
  // This token expired in 2000, so the second getToken must fetch again; it has to go to the newly
  // set URL, which the single request counted on the second server shows.
  auto expiring = startServer({answer(200, R"({"StatusCode": 200, "AccessKeyId": "first",
                                               "Expiration": "2000-01-01T00:00:00Z"})")});
  auto second = startServer({answer(200, kTokenAnswer)});
  ASSERT_NE(nullptr, expiring);
  ASSERT_NE(nullptr, second);
  BLBAuthCredentialProvider provider(expiring->url(), {}, http_);
  ASSERT_NE(nullptr, tokenOf(provider));
  provider.setAuthServerUrl(second->url("/second"));
  EXPECT_EQ(second->url("/second"), provider.authServerUrl());
  std::shared_ptr<BLBFederationToken> token = tokenOf(provider);  // the first one has expired
  ASSERT_NE(nullptr, token);
  EXPECT_EQ("STS.id", token->tAccessKey());
  EXPECT_EQ(1u, second->requests().size());
}

TEST_F(BLBAuthCredentialProviderTest, FetchIsAPlainGetWithTheDefaultTimeOut) {
  // A 60-second timeout, no headers, and the URL passed through untouched.
  auto failing = std::make_shared<FailingHttpClient>();
  BLBAuthCredentialProvider provider("https://auth.example/sts", {}, failing);
  std::string message;
  EXPECT_EQ(nullptr, tokenOf(provider, &message));
  EXPECT_EQ("Can't get a federation token", message);
  ASSERT_EQ(1u, failing->requests.size());
  EXPECT_EQ("GET", failing->requests[0].method);
  EXPECT_EQ("https://auth.example/sts", failing->requests[0].url);
  EXPECT_EQ(60s, failing->requests[0].timeout);
  EXPECT_TRUE(failing->requests[0].headers.empty());
}

TEST_F(BLBAuthCredentialProviderTest, ServerThatIsNotThereGivesNoToken) {
  std::string url;
  {
    // The server is destroyed at the end of this scope, so the saved URL points at a port where
    // nothing listens.
    auto gone = startServer({answer(200, kTokenAnswer)});
    ASSERT_NE(nullptr, gone);
    url = gone->url();
  }
  BLBAuthCredentialProvider provider(url, {}, http_);
  EXPECT_EQ(nullptr, tokenOf(provider));
}

}  // namespace
}  // namespace doridoraz
