/*
 * These tests drive PLXGorRequest against a scripted local HTTP server, a local gateway that
 * checks signatures, a TLS broker and a fake HTTP client. Completion turns a request's callback
 * into a future the test thread can wait on, and the fixture points the gateway settings at
 * whichever server a test starts. The tests check the exact signed form body, the percent-encoder
 * and name order, how answer bodies become triples, and transport failures: refusal, silence,
 * oversized answers and untrusted certificates. They also check that a completion runs once even
 * when the transport answers twice.
 */
#include "monitor/PLXGorRequest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "monitor/PLXCommonUtils.h"
#include "testing/local_gateway.h"
#include "testing/local_http_server.h"
#include "testing/monitor/monitor_test_support.h"
#include "testing/tls_broker.h"
#include "testing/test_deadline.h"

namespace doridoraz {
namespace {

using namespace std::chrono_literals;

// useGateway writes these into the settings; two tests check that the secret appears neither in
// the posted body nor in a failure message.
constexpr char kAppKey[] = "12345678";
constexpr char kSecret[] = "0123456789abcdef0123456789abcdef";

// Waits for one request's triple and counts how often the completion ran.
class Completion {
 public:
  // The lambda captures this, so the Completion must outlive the request. Only the first call sets
  // the promise, because a second set_value would throw std::future_error; later calls are only
  // counted.
  PLXGorCompletion callback() {
    return [this](bool success, const std::optional<std::string>& message, const std::optional<Json::Value>& data) {
      if (calls_.fetch_add(1) == 0) {
        promise_.set_value(PLXGorAnswer{success, message, data});
      }
    };
  }
  // get_future may be called only once per promise, so answer() is called once per Completion. On
  // time-out it records a failure and returns a default answer (success false, no message, no
  // data), so later expectations fail instead of the test hanging.
  PLXGorAnswer answer() {
    auto future = promise_.get_future();
    if (future.wait_for(kTestDeadline) != std::future_status::ready) {
      ADD_FAILURE() << "no completion in time";
      return {};
    }
    return future.get();
  }
  int calls() const { return calls_.load(); }

 private:
  std::promise<PLXGorAnswer> promise_;
  std::atomic<int> calls_{0};
};

class PLXGorRequestTest : public MonitorServicesTest {
 protected:
  void useGateway(const std::string& baseUrl) {
    changeSettings([&](PLXMonitorSettings& settings) {
      settings.gatewayBaseUrl = baseUrl;
      settings.gatewayAppKey = kAppKey;
      settings.gatewayAppSecret = kSecret;
    });
  }
  // When the server cannot start, the failure is recorded and null is returned; callers must
  // ASSERT_NE on the result before using it.
  std::unique_ptr<LocalHttpServer> startServer(std::vector<ScriptedHttpResponse> responses) {
    auto server = LocalHttpServer::start(std::move(responses));
    EXPECT_TRUE(server.ok()) << server.result().message();
    if (!server.ok()) {
      return nullptr;
    }
    useGateway((*server)->url(""));
    return std::move(*server);
  }
  // Blocks until the completion runs, then checks that by then it has run exactly once.
  PLXGorAnswer upload(const std::string& jsonInfo) {
    Completion completion;
    PLXGorRequest::uploadMonitorOrLoggerJsonInfo_complete(jsonInfo, completion.callback());
    PLXGorAnswer answer = completion.answer();
    EXPECT_EQ(1, completion.calls());
    return answer;
  }
};

// Parameters appear in natural name order with sign last. The JSON's newlines pass unencoded,
// spaces become %20, and the CJK character becomes its UTF-8 bytes. Content-Length must match the
// body, and no Content-Type or Expect header may be sent.
TEST_F(PLXGorRequestTest, SignedFormBodyIsExact) {
  auto server = startServer({ScriptedHttpResponse{}});
  ASSERT_NE(nullptr, server);
  const std::string info = "{\n  \"a\" : \"x y&z+=\",\n  \"b\" : \"中\"\n}";
  upload(info);
  ASSERT_EQ(1u, server->requests().size());
  const ReceivedHttpRequest request = server->requests()[0];
  // The signature made apart: printf '<secret>app_key12345678business_typevoipformatjson...v2.0<secret>' |
  // openssl dgst -md5, with the clock at 2023-11-15 06:13:20 China Standard Time.
  EXPECT_EQ(
      "app_key=12345678&business_type=voip&format=json&method=brontal.fenrik.sdk.log.upload&sign_method=md5"
      "&timestamp=2023-11-15%2006%3A13%3A20"
      "&upload_log_info=%7B\n%20%20%22a%22%20%3A%20%22x%20y%26z%2B%3D%22%2C\n%20%20%22b%22%20%3A%20%22%E4%B8%AD%22\n%7D"
      "&v=2.0&sign=B715146FE166D4414829A5E1B5B0AA92",
      request.body);
  EXPECT_EQ("POST", request.method);
  EXPECT_EQ("/router/rest", request.target);
  EXPECT_EQ(std::to_string(request.body.size()), request.header("Content-Length"));
  EXPECT_FALSE(request.hasHeader("Content-Type"));
  EXPECT_FALSE(request.hasHeader("Expect"));
  EXPECT_EQ(std::string::npos, request.body.find(kSecret));
}

TEST_F(PLXGorRequestTest, SignatureSkipsEmptyValuesAndSortsDigitRunsByValue) {
  // The expected text made apart: printf 'Sa1b2S' | openssl dgst -md5.
  EXPECT_EQ("DB08FDC3F25263430791ACF66D2DE0C9",
            PLXGorRequest::getGorRequestSignWithParam_appSecret({{"b", "2"}, {"a", "1"}, {"c", ""}}, "S"));
  // "k9" is signed before "k10" because runs of digits compare by value, not character by
  // character.
  EXPECT_EQ(PLXCommonUtils::encryptMD5("Sk9xk10yS"),
            PLXGorRequest::getGorRequestSignWithParam_appSecret({{"k10", "y"}, {"k9", "x"}}, "S"));
  // The same empty-valued parameter is left out of the body too, and an empty sign adds no
  // "&sign=".
  EXPECT_EQ("a=1&b=2&sign=X", PLXGorRequest::formBody({{"b", "2"}, {"a", "1"}, {"c", ""}}, "X"));
  EXPECT_EQ("a=1", PLXGorRequest::formBody({{"a", "1"}}, ""));

  struct Case {
    const char* a;
    const char* b;
  };
  // Each pair must sort a before b. "A" precedes "a" by character code, and digit runs of equal
  // value such as "k01" and "k1" still order strictly.
  const Case ordered[] = {{"k9", "k10"},     {"a2", "a10"}, {"a10b", "a10c"}, {"a", "ab"},   {"A", "a"},
                          {"x1y2", "x1y10"}, {"9", "10"},   {"k01", "k1"},    {"k01", "k2"}, {"app_key", "format"}};
  for (const Case& c : ordered) {
    SCOPED_TRACE(std::string(c.a) + " < " + c.b);
    EXPECT_TRUE(PLXGorRequest::naturalLess(c.a, c.b));
    // Checking both directions shows the order is strict; the check after the loop shows a name is
    // not less than itself.
    EXPECT_FALSE(PLXGorRequest::naturalLess(c.b, c.a));
  }
  EXPECT_FALSE(PLXGorRequest::naturalLess("k1", "k1"));
}

TEST_F(PLXGorRequestTest, EncoderTable) {
  const std::string encoded = "?!@#$^&%*+,:;='\"`<>()[]{}/\\| ";
  for (const char c : encoded) {
    char expected[4];
    // expected holds "%XX" and its terminator; %02X gives the upper-case hex the encoder must
    // produce.
    std::snprintf(expected, sizeof(expected), "%%%02X", static_cast<unsigned char>(c));
    EXPECT_EQ(expected, PLXGorRequest::percentEncode(std::string(1, c))) << c;
  }
  // Unreserved marks, letters, digits and control characters such as newline and tab pass
  // unchanged.
  EXPECT_EQ("-._~AZaz09\n\t", PLXGorRequest::percentEncode("-._~AZaz09\n\t"));
  EXPECT_EQ("%E4%B8%AD%E6%96%87", PLXGorRequest::percentEncode("中文"));
  EXPECT_EQ("a%20b%26c%2Bd%3De", PLXGorRequest::percentEncode("a b&c+d=e"));
}

// The result is looked up under the method with dots turned into underscores plus "_response". For
// example, "brontal.fenrik.sdk.query.config" becomes "brontal_fenrik_sdk_query_config_response".
// Success needs code to be the text "OK", and requestId is copied from request_id or is empty. An
// error_response is used when the result is no object. Another method's key, an array or an empty
// object is a format error.
TEST_F(PLXGorRequestTest, AnswersAreReadInOrder) {
  const std::string method = PLXGorRequest::kConfigMethod;
  struct Case {
    const char* name;
    std::string body;
    bool success;
    std::optional<std::string> message;
    std::optional<std::string> data;  // as JSON text
  };
  const Case cases[] = {
      {"OK", R"({"brontal_fenrik_sdk_query_config_response": {"result": {"code": "OK", "msg": "m"},
                                                             "request_id": "r"}})",
       true, "m", R"({"code": "OK", "msg": "m", "requestId": "r"})"},
      {"not OK", R"({"brontal_fenrik_sdk_query_config_response": {"result": {"code": "FAIL", "msg": "no", "x": 1},
                                                                 "request_id": "r"}})",
       false, "no", R"({"code": "FAIL", "msg": "no", "x": 1, "requestId": "r"})"},
      {"code as a number", R"({"brontal_fenrik_sdk_query_config_response": {"result": {"code": 0}}})", false,
       std::nullopt, R"({"code": 0, "requestId": ""})"},
      {"error_response", R"({"error_response": {"code": 25, "msg": "Invalid signature", "request_id": "e"}})", false,
       "Invalid signature", R"({"code": 25, "msg": "Invalid signature", "request_id": "e", "requestId": "e"})"},
      {"result as text", R"({"brontal_fenrik_sdk_query_config_response": {"result": "OK"}})", false,
       "result format error", std::nullopt},
      {"result as text beside an error", R"({"brontal_fenrik_sdk_query_config_response": {"result": "OK"},
                                            "error_response": {"msg": "e"}})",
       false, "e", R"({"msg": "e", "requestId": ""})"},
      {"another method's key", R"({"brontal_fenrik_sdk_log_upload_response": {"result": {"code": "OK"}}})", false,
       "result format error", std::nullopt},
      {"array", R"([{"code": "OK"}])", false, "result format error", std::nullopt},
      {"empty object", "{}", false, "result format error", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PLXGorAnswer answer = PLXGorRequest::answerOfBody(method, c.body);
    EXPECT_EQ(c.success, answer.success);
    EXPECT_EQ(c.message, answer.message);
    ASSERT_EQ(c.data.has_value(), answer.data.has_value());
    if (c.data) {
      EXPECT_EQ(parsedJson(*c.data), *answer.data);
    }
  }
  // Empty, non-JSON, truncated, scalar and 100000-deep nested bodies must each fail with a
  // non-empty message and no data.
  const std::vector<std::string> brokenBodies = {"", "not json", "{\"a\":", "7", std::string(100000, '[')};
  for (const std::string& broken : brokenBodies) {
    SCOPED_TRACE(broken.substr(0, 20));
    const PLXGorAnswer answer = PLXGorRequest::answerOfBody(method, broken);
    EXPECT_FALSE(answer.success);
    EXPECT_TRUE(answer.message && !answer.message->empty());
    EXPECT_FALSE(answer.data);
  }
}

// A 500 status with an accepted body still counts as success.
TEST_F(PLXGorRequestTest, StatusIsNotConsulted) {
  ScriptedHttpResponse failed;
  failed.status = 500;
  failed.reason = "Internal Server Error";
  failed.body = R"({"brontal_fenrik_sdk_log_upload_response": {"result": {"code": "OK", "msg": "fine"}}})";
  auto server = startServer({failed});
  ASSERT_NE(nullptr, server);
  const PLXGorAnswer answer = upload("{}");
  EXPECT_TRUE(answer.success);
  EXPECT_EQ("fine", answer.message);
}

TEST_F(PLXGorRequestTest, SilentGatewayFailsWithinItsTimeOut) {
  ScriptedHttpResponse silent;
  silent.neverAnswer = true;
  auto server = startServer({silent});
  ASSERT_NE(nullptr, server);
  // The time-out is lowered to 300 ms; the 5 s bound leaves slack for scheduling.
  changeSettings([](PLXMonitorSettings& settings) { settings.gatewayTimeout = 300ms; });
  const auto start = std::chrono::steady_clock::now();
  const PLXGorAnswer answer = upload("{}");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_FALSE(answer.success);
  EXPECT_TRUE(answer.message && !answer.message->empty());
  EXPECT_FALSE(answer.data);
}

// A gateway that answers without end: the configuration query and an upload each end with the transport's error
// once the answer passes what the client collects, instead of collecting until their time-out.
TEST_F(PLXGorRequestTest, AnswerPastTheBodyMaximumFailsBothRequests) {
  ScriptedHttpResponse endless;
  // The server streams eight times the client's maximum, so the client must stop at the maximum;
  // the message names that maximum.
  endless.zeroBodyBytes = 8 * kDefaultHttpMaxBodyBytes;
  auto server = startServer({endless});
  ASSERT_NE(nullptr, server);
  const std::function<void(PLXGorCompletion)> requests[] = {
      [](PLXGorCompletion done) { PLXGorRequest::requestConfigWithComplete(std::move(done)); },
      [](PLXGorCompletion done) { PLXGorRequest::uploadMonitorOrLoggerJsonInfo_complete("{}", std::move(done)); },
  };
  for (const auto& request : requests) {
    Completion completion;
    request(completion.callback());
    const PLXGorAnswer answer = completion.answer();
    EXPECT_FALSE(answer.success);
    EXPECT_EQ("response body larger than " + std::to_string(kDefaultHttpMaxBodyBytes) + " bytes", answer.message);
    EXPECT_FALSE(answer.data);
  }
  // Both requests reached the server, so the first one's failure does not stop the second.
  EXPECT_EQ(2u, server->requests().size());
}

TEST_F(PLXGorRequestTest, FailsAtOnceWithoutGatewaySettings) {
  auto server = startServer({ScriptedHttpResponse{}});
  ASSERT_NE(nullptr, server);
  const std::string url = server->url("");
  // Each pass blanks one setting: 0 the URL, 1 the key, 2 the secret.
  for (int missing = 0; missing < 3; ++missing) {
    SCOPED_TRACE(missing);
    changeSettings([&](PLXMonitorSettings& settings) {
      settings.gatewayBaseUrl = missing == 0 ? "" : url;
      settings.gatewayAppKey = missing == 1 ? "" : kAppKey;
      settings.gatewayAppSecret = missing == 2 ? "" : kSecret;
    });
    const PLXGorAnswer answer = upload("{}");
    EXPECT_FALSE(answer.success);
    EXPECT_EQ("the gateway is not configured", answer.message);
  }
  // Every pass failed before sending anything.
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(PLXGorRequestTest, RefusedConnectionIsATransportFailure) {
  auto server = startServer({ScriptedHttpResponse{}});
  ASSERT_NE(nullptr, server);
  const std::string url = server->url("");
  // Destroying the server closes its port, so the request meets a refused connection at the URL
  // the server had.
  server.reset();
  useGateway(url);
  const PLXGorAnswer answer = upload("{}");
  EXPECT_FALSE(answer.success);
  EXPECT_TRUE(answer.message && !answer.message->empty());
  EXPECT_EQ(std::string::npos, answer.message->find(kSecret));
}

// An HTTP client that answers every request twice, as a faulty transport might, on a thread of its own.
// send runs on the request's queue while the test thread joins: the worker answers only once it is stored, so a
// join after the first answer always finds it.
class TwiceAnsweringClient final : public HttpClient {
 public:
  // Joins so that the worker, which uses this object's mutex, does not outlive it.
  ~TwiceAnsweringClient() override { join(); }
  // The request is ignored and the returned transfer is null. The first answer is an accepted
  // body; the second is a cancellation failure that the code under test must drop.
  std::shared_ptr<HttpTransfer> send(HttpRequest, HttpCompletion completion) override {
    HttpResponse response;
    response.statusCode = 200;
    response.body = R"({"brontal_fenrik_sdk_log_upload_response": {"result": {"code": "OK"}}})";
    std::lock_guard<std::mutex> lock(mu_);
    // completion and response are copied into the thread, and worker_ is assigned while mu_ is
    // held.
    worker_ = std::thread([this, completion, response] {
      {
        // Until send has stored this thread.
        std::lock_guard<std::mutex> stored(mu_);
      }
      completion(response);
      completion(Result::failure(HttpErrorCode::kCancelled, "cancelled"));
    });
    return nullptr;
  }
  // The thread is moved out under the lock but joined outside it, because the worker takes mu_
  // before answering; joining while holding it could deadlock.
  void join() {
    std::thread worker;
    {
      std::lock_guard<std::mutex> lock(mu_);
      worker = std::move(worker_);
    }
    if (worker.joinable()) {
      worker.join();
    }
  }

 private:
  std::mutex mu_;
  std::thread worker_;  // guarded by mu_
};

TEST_F(PLXGorRequestTest, CompletionRunsOnceWhateverTheTransportDoes) {
  // The address is never contacted: setURLSession puts the fake client in place of the libcurl
  // one.
  useGateway("http://127.0.0.1:1");
  auto client = std::make_shared<TwiceAnsweringClient>();
  PLXGorRequest::setURLSession(client);
  Completion completion;
  PLXGorRequest::uploadMonitorOrLoggerJsonInfo_complete("{}", completion.callback());
  EXPECT_TRUE(completion.answer().success);
  // Joining makes sure the second answer has been delivered before the call count is checked.
  client->join();
  EXPECT_EQ(1, completion.calls());
}

TEST_F(PLXGorRequestTest, GatewayCertificateIsCheckedAgainstTheConfiguredAuthority) {
  auto broker = TlsBroker::start();
  ASSERT_TRUE(broker.ok()) << broker.result().message();
  useGateway("https://127.0.0.1:" + std::to_string((*broker)->port()));
  // The client is built again when the authority file changes, so each upload uses the authority
  // set just before it.
  changeSettings([&](PLXMonitorSettings& settings) { settings.gatewayCaFile = (*broker)->unrelatedCaFile(); });
  const PLXGorAnswer untrusted = upload("{}");
  ASSERT_FALSE(untrusted.success);
  // With an unrelated authority, the failure must come from the certificate check.
  EXPECT_NE(std::string::npos, untrusted.message->find("certificate")) << *untrusted.message;

  // The broker speaks TLS but not HTTP: with its authority trusted the request gets past the handshake.
  changeSettings([&](PLXMonitorSettings& settings) { settings.gatewayCaFile = (*broker)->caFile(); });
  const PLXGorAnswer trusted = upload("{}");
  ASSERT_FALSE(trusted.success);
  // This still fails, but the message must no longer mention the certificate.
  EXPECT_EQ(std::string::npos, trusted.message->find("certificate")) << *trusted.message;
}

TEST_F(PLXGorRequestTest, ConfigurationQueryCarriesTheTerminalInformation) {
  // The local gateway verifies each request's signature under the same key and secret and records
  // the parameters it received.
  auto gateway = LocalGateway::start({kAppKey, kSecret, kTestAesKey, kTestAesIv});
  ASSERT_TRUE(gateway.ok()) << gateway.result().message();
  useGateway((*gateway)->baseUrl());
  facts_->set("rtcAppVersion", "3.1.4");
  facts_->set("rtcBundleId", "com.example.host");
  facts_->set("systemVersion", "17.2");
  facts_->set("rtcOSVersion", "iOS 17.2");
  facts_->set("rtcDeviceBrand", "iPhone");
  facts_->set("rtcDeviceName", "iPhone 11");
  facts_->set("rtcSDKVersion", "1.8.0");
  facts_->set("ipv4", "192.0.2.7");
  Json::Value result(Json::objectValue);
  result["code"] = "OK";
  result["msg"] = "ok";
  // The model is text holding JSON, and it must come back unchanged as text.
  result["model"] = R"({"is_zelk_demoted": 0})";
  (*gateway)->scriptResults(PLXGorRequest::kConfigMethod, {result});

  Completion completion;
  PLXGorRequest::requestConfigWithComplete(completion.callback());
  const PLXGorAnswer answer = completion.answer();
  EXPECT_TRUE(answer.success);
  EXPECT_EQ("ok", answer.message);
  ASSERT_TRUE(answer.data);
  EXPECT_EQ(R"({"is_zelk_demoted": 0})", (*answer.data)["model"].asString());
  // The gateway's request_id reaches the answer as "requestId".
  EXPECT_EQ("gw-1", (*answer.data)["requestId"].asString());

  const auto requests = (*gateway)->requests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_TRUE(requests[0].signatureValid);
  EXPECT_EQ(PLXGorRequest::kConfigMethod, requests[0].params.at("method"));
  const std::string& terminal = requests[0].params.at("terminal_info");
  // terminal_info is sent as indented JSON text and parsed here directly. networkType,
  // businessType and osType are expected as fixed texts, with the others taken from the facts set
  // above.
  EXPECT_NE(std::string::npos, terminal.find('\n'));  // the indented form
  const Json::Value info = parsedJson(terminal);
  const Json::Value expected =
      parsedJson(R"({"appVersion": "3.1.4", "bundleId": "com.example.host", "osVersion": "17.2",
      "deviceBrand": "iPhone", "deviceName": "iPhone 11", "sdkVersion": "1.8.0", "networkType": "WiFi+mobile",
      "innerIP": "192.0.2.7", "uniqueId": ")" +
                 PLXCommonUtils::getUniqueID() + R"(", "businessType": "voip",
      "osType": "IOS"})");
  EXPECT_EQ(expected, info);
}

TEST_F(PLXGorRequestTest, GatewayRefusesAWrongSecret) {
  // A secret different from the client's makes every signature invalid.
  auto gateway = LocalGateway::start({kAppKey, "ffffffffffffffffffffffffffffffff", kTestAesKey, kTestAesIv});
  ASSERT_TRUE(gateway.ok()) << gateway.result().message();
  useGateway((*gateway)->baseUrl());
  const PLXGorAnswer answer = upload(R"({"uploadLogDTOList": [{"n": 1}]})");
  EXPECT_FALSE(answer.success);
  EXPECT_EQ("Invalid signature", answer.message);
  ASSERT_TRUE(answer.data);
  EXPECT_EQ("gw-1", (*answer.data)["requestId"].asString());
  // The refused upload must leave no log record at the gateway.
  EXPECT_TRUE((*gateway)->logRecords().empty());
}

}  // namespace
}  // namespace doridoraz
