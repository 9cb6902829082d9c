/*
 * Drives the resolver with a manual clock and an HTTP client that holds each request until the
 * test answers it, so cache age, refresh timing, single lookups per host, failures and log lines
 * can be checked step by step. Further tests check the service URL on an IPv6-only network and
 * show that storage requests use the resolved address while keeping the Host header. They also run
 * the body parser on odd input and real fetches against a local server for an answer, a timeout
 * and an oversized body.
 */
#include "storage/BLBHttpdns.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "storage/BLBAllRequestNeededMessage.h"
#include "storage/BLBHttpResponseParser.h"
#include "storage/BLBNetworkingRequestDelegate.h"
#include "storage/BLBUtil.h"
#include "storage/ipv6/BLBIPv6Adapter.h"
#include "testing/fake_ipv6_probes.h"
#include "testing/local_http_server.h"
#include "testing/mock_time.h"
#include "testing/storage/blb_log_recorder.h"
#include "testing/storage/fake_host_probes.h"
#include "testing/storage/local_redirecting_client.h"

namespace doridoraz {
namespace {

using namespace std::chrono_literals;

constexpr const char* kHost = "bkt.r1.blb.corvan.com";

// Keeps every request until the test answers it. Any thread.
class HeldHttpClient final : public HttpClient {
 public:
  // No transfer object is returned. Requests are stored in the order sent, so index i is the i-th
  // lookup.
  std::shared_ptr<HttpTransfer> send(HttpRequest request, HttpCompletion completion) override {
    std::lock_guard<std::mutex> lock(mu_);
    sent_.push_back({std::move(request), std::move(completion)});
    return nullptr;
  }
  size_t sentCount() {
    std::lock_guard<std::mutex> lock(mu_);
    return sent_.size();
  }
  HttpRequest request(size_t i) {
    std::lock_guard<std::mutex> lock(mu_);
    return sent_.at(i).request;
  }
  // Answers request i, as the client's thread would.
  void complete(size_t i, Expected<HttpResponse> outcome) {
    HttpCompletion completion;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // The completion is moved out under the lock and called after it is released, so a
      // completion that calls back into this client cannot deadlock on mu_.
      completion = std::move(sent_.at(i).completion);
    }
    completion(std::move(outcome));
  }
  void answer(size_t i, int64_t status, std::string body) {
    HttpResponse response;
    response.statusCode = status;
    response.body = std::move(body);
    complete(i, std::move(response));
  }

 private:
  struct Sent {
    HttpRequest request;
    HttpCompletion completion;
  };
  std::mutex mu_;
  std::vector<Sent> sent_;
};

class BLBHttpdnsTest : public ::testing::Test {
 protected:
  std::shared_ptr<BLBHttpdns> makeResolver(std::shared_ptr<BLBIpv4AddressAdapter> adapter = nullptr) {
    BLBHttpdns::Dependencies dependencies;
    dependencies.httpClient = http_;
    dependencies.clock = &clock_;
    // The service address appears in the URL unchanged with this adapter, as the first test's
    // expected URL shows.
    dependencies.addressAdapter = adapter ? std::move(adapter) : std::make_shared<DualStackAddressAdapter>();
    return BLBHttpdns::create(std::move(dependencies));
  }
  // Moves the clock to offset seconds after the start.
  void at(double offset) { clock_.setNowMs(ManualClock::kDefaultStartMs + static_cast<int64_t>(offset * 1000)); }

  ManualClock clock_;
  // One client serves every resolver a test makes, so looping tests take their request indexes
  // from sentCount.
  std::shared_ptr<HeldHttpClient> http_ = std::make_shared<HeldHttpClient>();
};

TEST_F(BLBHttpdnsTest, FirstUseLooksTheHostUpOnceAndTheAnswerFillsTheCache) {
  auto resolver = makeResolver();
  EXPECT_EQ(std::nullopt, resolver->asynGetIpByHost(kHost));
  // The host is still pending, so the second use sends nothing.
  EXPECT_EQ(std::nullopt, resolver->asynGetIpByHost(kHost));
  ASSERT_EQ(1u, http_->sentCount());
  const HttpRequest request = http_->request(0);
  EXPECT_EQ("GET", request.method);
  EXPECT_EQ("https://203.0.113.53/100000/d?host=bkt.r1.blb.corvan.com", request.url);
  EXPECT_TRUE(request.headers.empty());
  EXPECT_EQ(60s, request.timeout);

  http_->answer(0, 200, R"({"host": "bkt.r1.blb.corvan.com", "ips": ["10.0.0.1", "10.0.0.2"], "ttl": 100})");
  // The first of the two addresses is kept; with ttl 100 far more than 10 s remain, so no refresh
  // starts and the count stays 1.
  EXPECT_EQ("10.0.0.1", resolver->asynGetIpByHost(kHost));
  EXPECT_EQ(1u, http_->sentCount());
  // Another host has its own entry.
  EXPECT_EQ(std::nullopt, resolver->asynGetIpByHost("other.r1.blb.corvan.com"));
  EXPECT_EQ(2u, http_->sentCount());
}

TEST_F(BLBHttpdnsTest, EntryIsFreshThenRefreshedThenGone) {
  struct Case {
    double offset;  // seconds after the answer, whose ttl is 100
    bool returned;
    bool lookup;
  };
  // Expiry is at 100: 90 leaves exactly 10 s (no lookup), 90.1 leaves 9.9 s (lookup), 160 is 60 s
  // past (still returned), 161 is 61 s past (gone).
  const Case kCases[] = {
      {0, true, false},  {50, true, false}, {90, true, false},  {90.1, true, true},  {100, true, true},
      {130, true, true}, {160, true, true}, {161, false, true}, {1000, false, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.offset);
    // The clock goes back to 0 before each new resolver, so every answer is handled at 0 and
    // expires at 100.
    at(0);
    auto resolver = makeResolver();
    const size_t before = http_->sentCount();
    resolver->resolveHost(kHost);
    http_->answer(before, 200, R"({"ips": ["10.0.0.1"], "ttl": 100})");
    at(c.offset);
    EXPECT_EQ(c.returned ? std::optional<std::string>("10.0.0.1") : std::nullopt, resolver->asynGetIpByHost(kHost));
    EXPECT_EQ(before + (c.lookup ? 2 : 1), http_->sentCount());
  }
}

TEST_F(BLBHttpdnsTest, ZeroTtlIsDueForRefreshAtOnceAndServesItsGraceMinute) {
  auto resolver = makeResolver();
  resolver->resolveHost(kHost);
  // No ttl gives 0, so the entry expires as it is stored and the first use already starts a
  // refresh.
  http_->answer(0, 200, R"({"ips": ["10.0.0.1"]})");
  EXPECT_EQ("10.0.0.1", resolver->asynGetIpByHost(kHost));
  ASSERT_EQ(2u, http_->sentCount());
  // The refresh in flight is not repeated however often the host is used.
  at(60);
  // 60 s past expiry is still within the grace; the refresh is pending, so nothing new is sent.
  EXPECT_EQ("10.0.0.1", resolver->asynGetIpByHost(kHost));
  EXPECT_EQ(2u, http_->sentCount());
  at(60.5);
  // 60.5 s is past the grace, so nothing is returned, and the pending refresh still prevents a new
  // send.
  EXPECT_EQ(std::nullopt, resolver->asynGetIpByHost(kHost));
  // The refresh answers: a new entry from the time it is handled.
  http_->answer(1, 200, R"({"ips": ["10.0.0.9"], "ttl": 300})");
  EXPECT_EQ("10.0.0.9", resolver->asynGetIpByHost(kHost));
  EXPECT_EQ(2u, http_->sentCount());
}

TEST_F(BLBHttpdnsTest, FailedLookupKeepsTheOlderEntryAndLetsTheNextUseTryAgain) {
  struct Case {
    const char* what;
    Expected<HttpResponse> outcome;
    const char* line;
  };
  auto response = [](int64_t status, std::string body) {
    HttpResponse r;
    r.statusCode = status;
    r.body = std::move(body);
    return r;
  };
  const std::string prefix = "[Error]: Httpdns resolve host: bkt.r1.blb.corvan.com failed, ";
  // A 500 with a valid body is still refused because only status 200 is parsed; in the last case
  // only the first entry is checked, so the valid second one is ignored.
  const Case kCases[] = {
      {"server error", response(500, R"({"ips": ["10.6.6.6"], "ttl": 100})"), "responseCode: 500"},
      {"redirect", response(302, ""), "responseCode: 302"},
      {"transfer failed", Result::failure(HttpErrorCode::kTimedOut, "timed out"), "responseCode: 0"},
      {"empty list", response(200, R"({"ips": [], "ttl": 100})"), "ip list empty."},
      {"no list", response(200, R"({"ttl": 100})"), "ip list empty."},
      {"not an object", response(200, R"(["10.6.6.6"])"), "ip list empty."},
      {"not JSON", response(200, "<html>busy</html>"), "ip list empty."},
      {"first entry no address", response(200, R"({"ips": ["evil.example/x?", "10.6.6.6"]})"), "ip list empty."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    BLBLogRecorder log;
    at(0);
    auto resolver = makeResolver();
    const size_t first = http_->sentCount();
    resolver->resolveHost(kHost);
    // ttl 5 leaves 5 s, under the 10 s refresh window, so the next use both returns the address
    // and starts a refresh.
    http_->answer(first, 200, R"({"ips": ["10.0.0.1"], "ttl": 5})");
    EXPECT_EQ("10.0.0.1", resolver->asynGetIpByHost(kHost));  // due for refresh
    ASSERT_EQ(first + 2, http_->sentCount());
    http_->complete(first + 1, c.outcome);
    EXPECT_EQ(prefix + c.line, log.lines().back());
    // The older entry survives the failure, and because the host is no longer pending this use
    // sends a new lookup.
    EXPECT_EQ("10.0.0.1", resolver->asynGetIpByHost(kHost));
    EXPECT_EQ(first + 3, http_->sentCount());
  }
}

TEST_F(BLBHttpdnsTest, SuccessLogLineAndSettings) {
  BLBLogRecorder log;
  auto resolver = makeResolver();
  BLBHttpdnsSettings settings;
  settings.serviceAddress = "198.51.100.7";
  settings.accountId = 4321;
  settings.fetchTimeout = 5s;
  resolver->setSettings(settings);
  resolver->resolveHost(kHost);
  const HttpRequest request = http_->request(0);
  EXPECT_EQ("https://198.51.100.7/4321/d?host=bkt.r1.blb.corvan.com", request.url);
  EXPECT_EQ(5s, request.timeout);
  // The answer is handled 0.25 s after the start, so the logged expiry is the start plus 60.25 s;
  // an IPv6 literal is accepted as the address.
  at(0.25);
  http_->answer(0, 200, R"({"ips": ["2001:db8::7"], "ttl": 60})");
  EXPECT_EQ(
      "[Debug]: Httpdns resolve host: bkt.r1.blb.corvan.com success, ip: 2001:db8::7, expiredTime: "
      "1700000060.250000",
      log.lines().back());
}

TEST_F(BLBHttpdnsTest, ServiceIsReachedAtItsSynthesisedAddressOnAnIPv6OnlyNetwork) {
  MockTimeEnvironment env;
  auto probes = std::make_shared<FakeIPv6Probes>();
  probes->setDnsServers(std::vector<std::string>{"2001:db8::53"});
  probes->setIPv4DefaultRoute(false);
  auto adapter = BLBIPv6Adapter::create(probes, BLBIPv6PrefixResolver::create(probes));
  auto resolver = makeResolver(adapter);
  resolver->resolveHost(kHost);
  // With an IPv6 name server and no IPv4 default route the adapter synthesises an IPv6 address for
  // the default service address, which is bracketed in the URL.
  EXPECT_EQ("https://[64:ff9b::cb00:7135]/100000/d?host=bkt.r1.blb.corvan.com", http_->request(0).url);

  // A service address that cannot be put in a URL fails the lookup without sending it.
  BLBLogRecorder log;
  BLBHttpdnsSettings settings;
  settings.serviceAddress = "httpdns.example";
  resolver->setSettings(settings);
  // "httpdns.example" is not an address literal, so the adapter gives nothing and the lookup fails
  // before sending; the count stays 1 and the log shows status 0.
  resolver->resolveHost("other.r1.blb.corvan.com");
  EXPECT_EQ(1u, http_->sentCount());
  EXPECT_TRUE(log.anyLineContains("Httpdns resolve host: other.r1.blb.corvan.com failed, responseCode: 0"));
  env.runUntilIdle();
}

// After the first request, which goes by host name while the lookup runs, requests go to the address the service
// answered: synthesised on an IPv6-only network, where the IPv4 address itself cannot be reached.
TEST_F(BLBHttpdnsTest, RequestsGoToTheResolvedAddressWithTheHostNameKept) {
  struct Case {
    const char* what;
    std::vector<std::string> dnsServers;
    std::optional<bool> ipv4DefaultRoute;
    const char* url;
  };
  // The three cases without an IPv4 default route expect the synthesised IPv6 URL; the two with
  // one expect the plain IPv4 address.
  const Case kCases[] = {
      {"IPv6 name server, no IPv4 default route", {"2001:db8::53"}, false, "https://[64:ff9b::a00:1]/k"},
      {"caching resolver on the machine, no IPv4 default route", {"127.0.0.1"}, false, "https://[64:ff9b::a00:1]/k"},
      {"container's resolver, no IPv4 default route", {"127.0.0.11"}, false, "https://[64:ff9b::a00:1]/k"},
      {"resolver on the machine, IPv4 default route", {"127.0.0.1"}, true, "https://10.0.0.1/k"},
      {"IPv6 name server, IPv4 default route", {"2001:db8::53"}, true, "https://10.0.0.1/k"},
  };
  MockTimeEnvironment env;
  // These process-wide settings are used by the request builder; they are reset to null at the end
  // so later tests do not see them.
  BLBUtil::setHostProbes(std::make_shared<FakeHostProbes>());
  auto build = [] {
    auto delegate = std::make_shared<BLBNetworkingRequestDelegate>();
    delegate->operType = BLBOperationTypes::kGetObject;
    delegate->responseParser = std::make_shared<BLBHttpResponseParser>(BLBOperationTypes::kGetObject);
    delegate->allNeededMessage = std::make_shared<BLBAllRequestNeededMessage>(
        "https://r1.blb.corvan.com", "GET", "bkt", "k", std::nullopt, std::nullopt, std::nullopt,
        "Thu, 01 Jan 1970 00:00:00 GMT", HttpHeaders{}, BLBQueryParams{});
    EXPECT_TRUE(delegate->buildInternalHttpRequest().isSucceeded());
    return delegate->internalRequest;
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    auto probes = std::make_shared<FakeIPv6Probes>();
    probes->setDnsServers(c.dnsServers);
    probes->setIPv4DefaultRoute(c.ipv4DefaultRoute);
    // A new resolver for each case starts with an empty cache, so the first build always goes by
    // host name.
    BLBUtil::setHttpdnsLookup(makeResolver());
    BLBUtil::setIpv4AddressAdapter(BLBIPv6Adapter::create(probes, BLBIPv6PrefixResolver::create(probes)));
    const size_t lookup = http_->sentCount();
    // The cache is empty, so the URL keeps the host name and exactly one lookup starts.
    EXPECT_EQ("https://bkt.r1.blb.corvan.com/k", build().url);
    ASSERT_EQ(lookup + 1, http_->sentCount());
    http_->answer(lookup, 200, R"({"ips": ["10.0.0.1"], "ttl": 600})");
    // With ttl 600 both later builds find a fresh entry and use the resolved address, with the
    // original name carried in the Host header.
    for (int later = 0; later < 2; ++later) {
      const HttpRequest request = build();
      EXPECT_EQ(c.url, request.url);
      EXPECT_EQ("bkt.r1.blb.corvan.com", request.headers.at("Host"));
    }
    env.runUntilIdle();
  }
  BLBUtil::setHostProbes(nullptr);
  BLBUtil::setHttpdnsLookup(nullptr);
  BLBUtil::setIpv4AddressAdapter(nullptr);
}

TEST(BLBHttpdnsAnswerTest, ReadsTheFirstAddressAndTheTtl) {
  struct Case {
    const char* body;
    std::optional<std::string> ip;
    int64_t ttl;
  };
  // 5000 nested arrays must give an empty answer rather than fail.
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  // Expectations: ttl "45" reads as 45, 30.9 is cut to 30, values too large give INT64_MAX, and
  // true gives 0. An "ips" that is not an array keeps the ttl but gives no address, and a leading
  // space or brackets do not make a literal.
  const Case kCases[] = {
      {R"({"ips": ["10.0.0.1", "10.0.0.2"], "ttl": 30})", "10.0.0.1", 30},
      {R"({"ips": ["2001:db8::1"]})", "2001:db8::1", 0},
      {R"({"ips": ["10.0.0.1"], "ttl": "45"})", "10.0.0.1", 45},
      {R"({"ips": ["10.0.0.1"], "ttl": 30.9})", "10.0.0.1", 30},
      {R"({"ips": ["10.0.0.1"], "ttl": -5})", "10.0.0.1", -5},
      {R"({"ips": ["10.0.0.1"], "ttl": 1e300})", "10.0.0.1", INT64_MAX},
      {R"({"ips": ["10.0.0.1"], "ttl": 18446744073709551615})", "10.0.0.1", INT64_MAX},
      {R"({"ips": ["10.0.0.1"], "ttl": true})", "10.0.0.1", 0},
      {R"({"ips": "10.0.0.1", "ttl": 30})", std::nullopt, 30},
      {R"({"ips": [7], "ttl": 30})", std::nullopt, 30},
      {R"({"ips": [" 10.0.0.1"]})", std::nullopt, 0},
      {R"({"ips": ["[2001:db8::1]"]})", std::nullopt, 0},
      // The address goes into a URL: a NUL inside must not cut a longer text down to a literal.
      {R"({"ips": ["10.0.0.1\u0000.evil.example/x"]})", std::nullopt, 0},
      {R"({"ips": {"0": "10.0.0.1"}})", std::nullopt, 0},
      {"", std::nullopt, 0},
      {deep.c_str(), std::nullopt, 0},
  };
  for (const Case& c : kCases) {
    // The trace is cut to 60 characters so the deep body does not flood the output.
    SCOPED_TRACE(std::string(c.body).substr(0, 60));
    const BLBHttpdnsAnswer answer = blb_parseHttpdnsAnswer(c.body);
    EXPECT_EQ(c.ip, answer.ip);
    EXPECT_EQ(c.ttl, answer.ttl);
  }
}

class BLBHttpdnsFetchTest : public ::testing::Test {
 protected:
  // A resolver whose service is a local server answering responses.
  std::shared_ptr<BLBHttpdns> resolverAt(std::vector<ScriptedHttpResponse> responses, Duration timeout = 60s) {
    auto started = LocalHttpServer::start(std::move(responses));
    EXPECT_TRUE(started.ok()) << started.result().message();
    if (!started.ok()) {
      // The caller checks for null, so a server that fails to start ends the test instead of
      // crashing it.
      return nullptr;
    }
    server_ = std::move(*started);
    client_ = std::make_shared<LocalRedirectingClient>(server_->url(""));
    BLBHttpdns::Dependencies dependencies;
    dependencies.httpClient = client_;
    dependencies.addressAdapter = std::make_shared<DualStackAddressAdapter>();
    // Requests still reach the local server, as the target check in LooksUpAtARealServer shows.
    dependencies.settings.serviceAddress = "127.0.0.1";
    dependencies.settings.fetchTimeout = timeout;
    return BLBHttpdns::create(std::move(dependencies));
  }
  // True once the client has handled at least count requests.
  bool waitUntilHandled(size_t count) { return client_->handled.waitFor(count).size() >= count; }

  std::unique_ptr<LocalHttpServer> server_;
  std::shared_ptr<LocalRedirectingClient> client_;
};

TEST_F(BLBHttpdnsFetchTest, LooksUpAtARealServer) {
  ScriptedHttpResponse answer;
  answer.headers = {{"Content-Type", "application/json"}};
  answer.body = R"({"host": "bkt.r1.blb.corvan.com", "ips": ["10.1.2.3"], "ttl": 60})";
  auto resolver = resolverAt({answer});
  ASSERT_NE(nullptr, resolver);
  EXPECT_EQ(std::nullopt, resolver->asynGetIpByHost(kHost));
  ASSERT_TRUE(waitUntilHandled(1));
  EXPECT_EQ("10.1.2.3", resolver->asynGetIpByHost(kHost));
  ASSERT_EQ(1u, server_->requests().size());
  EXPECT_EQ("GET", server_->requests()[0].method);
  // The server sees the path and query built from the default account id and the host.
  EXPECT_EQ("/100000/d?host=bkt.r1.blb.corvan.com", server_->requests()[0].target);
}

TEST_F(BLBHttpdnsFetchTest, SilentServerTimesOutAndTheHostIsNoLongerPending) {
  BLBLogRecorder log;
  ScriptedHttpResponse silent;
  silent.neverAnswer = true;
  // The 300 ms timeout expires before the silent server answers, so the transfer fails and is
  // logged as status 0.
  auto resolver = resolverAt({silent}, 300ms);
  ASSERT_NE(nullptr, resolver);
  EXPECT_EQ(std::nullopt, resolver->asynGetIpByHost(kHost));
  ASSERT_TRUE(waitUntilHandled(1));
  EXPECT_TRUE(log.anyLineContains("[Error]: Httpdns resolve host: bkt.r1.blb.corvan.com failed, responseCode: 0"));
  // No longer pending: the next use asks again.
  EXPECT_EQ(std::nullopt, resolver->asynGetIpByHost(kHost));
  // A second request reaching the server shows the host was no longer pending.
  EXPECT_TRUE(server_->waitForRequests(2, 30s));
}

TEST_F(BLBHttpdnsFetchTest, AnswerPastTheBodyMaximumResolvesNothing) {
  BLBLogRecorder log;
  ScriptedHttpResponse padded;
  padded.body = R"({"host": "bkt.r1.blb.corvan.com", "ips": ["127.0.0.9"], "ttl": 60})";
  // Appending kDefaultHttpMaxBodyBytes spaces puts the body past the maximum, so the transfer
  // fails and is logged as status 0, not as an empty list.
  padded.body.append(kDefaultHttpMaxBodyBytes, ' ');
  auto resolver = resolverAt({padded});
  ASSERT_NE(nullptr, resolver);
  EXPECT_EQ(std::nullopt, resolver->asynGetIpByHost(kHost));
  ASSERT_TRUE(waitUntilHandled(1));
  EXPECT_TRUE(log.anyLineContains("[Error]: Httpdns resolve host: bkt.r1.blb.corvan.com failed, responseCode: 0"));
  // Nothing was cached from the oversized answer.
  EXPECT_EQ(std::nullopt, resolver->asynGetIpByHost(kHost));
}

}  // namespace
}  // namespace doridoraz
