/*
 * Tests the request delegate: the URL and Host for every addressing form, a system proxy, header
 * merging, masking of secrets in the log, the order of validation failures, what reset keeps, and
 * cancelling across attempts and transfers. The fixture installs fake host probes, a fixed HTTP
 * DNS table and a dual-stack address adapter into BLBUtil's process-wide hooks in SetUp and clears
 * them in TearDown. Each test builds a fresh delegate through makeDelegate and then changes only
 * the fields it checks.
 */
#include "storage/BLBNetworkingRequestDelegate.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "storage/BLBAllRequestNeededMessage.h"
#include "storage/BLBError.h"
#include "storage/BLBHttpResponseParser.h"
#include "storage/BLBModel.h"
#include "storage/BLBUtil.h"
#include "testing/scoped_temp_dir.h"
#include "testing/storage/blb_log_recorder.h"
#include "testing/storage/fake_host_probes.h"

namespace doridoraz {
namespace {

using Types = BLBOperationTypes;

// Answers from a fixed table; a host not in it, such as "other.r1.blb.corvan.com", gets no
// address, so the URL keeps the name.
class FakeHttpdns final : public BLBHttpdnsLookup {
 public:
  std::optional<std::string> asynGetIpByHost(const std::string& host) override {
    auto found = addresses.find(host);
    return found != addresses.end() ? std::optional<std::string>(found->second) : std::nullopt;
  }
  std::map<std::string, std::string> addresses = {{"bkt.r1.blb.corvan.com", "1.2.3.4"},
                                                  {"r1.blb.corvan.com", "5.6.7.8"},
                                                  {"bkt.region-1.blb-internal.corvan.com", "10.0.0.1"}};
};

// Synthesises addresses as an IPv6-only network would.
class Nat64Adapter final : public BLBIpv4AddressAdapter {
 public:
  std::optional<std::string> handleIpv4Address(const std::string& address) override {
    return address == "1.2.3.4" ? std::optional<std::string>("[64:ff9b::102:304]") : std::nullopt;
  }
};

class BLBNetworkingRequestDelegateTest : public ::testing::Test {
 protected:
  // These hooks are process-wide, so each one is set here and cleared in TearDown to keep tests
  // from affecting one another.
  void SetUp() override {
    BLBUtil::setHostProbes(probes_);
    BLBUtil::setHttpdnsLookup(std::make_shared<FakeHttpdns>());
    BLBUtil::setIpv4AddressAdapter(std::make_shared<DualStackAddressAdapter>());
  }
  void TearDown() override {
    BLBUtil::setHostProbes(nullptr);
    BLBUtil::setHttpdnsLookup(nullptr);
    BLBUtil::setIpv4AddressAdapter(nullptr);
  }

  // Builds a GET message with a fixed Date, no further headers and no query, plus a response
  // parser for the given type. The unnamed positional arguments are left empty.
  static std::shared_ptr<BLBNetworkingRequestDelegate> makeDelegate(std::string endpoint,
                                                                    std::optional<std::string> bucket,
                                                                    std::optional<std::string> key,
                                                                    BLBOperationType type = Types::kGetObject) {
    auto delegate = std::make_shared<BLBNetworkingRequestDelegate>();
    delegate->operType = type;
    delegate->responseParser = std::make_shared<BLBHttpResponseParser>(type);
    delegate->allNeededMessage = std::make_shared<BLBAllRequestNeededMessage>(
        std::move(endpoint), "GET", std::move(bucket), std::move(key), std::nullopt, std::nullopt, std::nullopt,
        "Thu, 01 Jan 1970 00:00:00 GMT", HttpHeaders{}, BLBQueryParams{});
    return delegate;
  }

  std::shared_ptr<FakeHostProbes> probes_ = std::make_shared<FakeHostProbes>();
};

// Returns "" for a successful task. For a failure, it also expects the error to be the client's
// invalid-argument error and returns its "ErrorMessage" text.
std::string errorText(const AsyncTask<>& task) {
  const std::optional<Error> error = task.error();
  if (!error) {
    return "";
  }
  EXPECT_TRUE(isBLBClientError(*error, BLBClientErrorCode::kInvalidArgument));
  return error->userInfo[kBLBErrorMessageKey].asString();
}

// One addressing case: the inputs, the flags for HTTP DNS, a configured proxy, the CNAME exclusion
// and an IPv6-only network, and the expected URL and Host.
struct AddressCase {
  const char* what;
  const char* endpoint;
  std::optional<std::string> bucket;
  std::optional<std::string> key;
  BLBQueryParams query;
  bool httpdns;
  bool viaProxy;
  bool cnameExcluded;
  bool ipv6Only;
  const char* url;
  const char* host;
};

TEST_F(BLBNetworkingRequestDelegateTest, BuildsUrlAndHostForEveryAddressingForm) {
  const std::string k = "k";
  const AddressCase cases[] = {
      {"bucket-first on the service's domain",
       "https://r1.blb.corvan.com",
       "bkt",
       "a/b c",
       {},
       false,
       false,
       false,
       false,
       "https://bkt.r1.blb.corvan.com/a/b%20c",
       "bkt.r1.blb.corvan.com"},
      {"HTTP DNS address in the URL, the name in Host",
       "https://r1.blb.corvan.com",
       "bkt",
       "a/b c",
       {},
       true,
       false,
       false,
       false,
       "https://1.2.3.4/a/b%20c",
       "bkt.r1.blb.corvan.com"},
      {"no address through a proxy",
       "https://r1.blb.corvan.com",
       "bkt",
       "a/b c",
       {},
       true,
       true,
       false,
       false,
       "https://bkt.r1.blb.corvan.com/a/b%20c",
       "bkt.r1.blb.corvan.com"},
      {"HTTP DNS without an address yet",
       "https://r1.blb.corvan.com",
       "other",
       k,
       {},
       true,
       false,
       false,
       false,
       "https://other.r1.blb.corvan.com/k",
       "other.r1.blb.corvan.com"},
      {"internal domain",
       "http://region-1.blb-internal.corvan.com",
       "bkt",
       k,
       {},
       true,
       false,
       false,
       false,
       "http://10.0.0.1/k",
       "bkt.region-1.blb-internal.corvan.com"},
      {"host of any case",
       "https://R1.BLB.CORVAN.COM",
       "bkt",
       k,
       {},
       false,
       false,
       false,
       false,
       "https://bkt.R1.BLB.CORVAN.COM/k",
       "bkt.R1.BLB.CORVAN.COM"},
      {"service listing keeps the endpoint",
       "https://r1.blb.corvan.com",
       std::nullopt,
       std::nullopt,
       {},
       false,
       false,
       false,
       false,
       "https://r1.blb.corvan.com",
       "r1.blb.corvan.com"},
      {"service listing by address",
       "https://r1.blb.corvan.com",
       std::nullopt,
       std::nullopt,
       {},
       true,
       false,
       false,
       false,
       "https://5.6.7.8",
       "r1.blb.corvan.com"},
      {"bucket-first drops the endpoint's path",
       "https://r1.blb.corvan.com/base/",
       "bkt",
       k,
       {},
       false,
       false,
       false,
       false,
       "https://bkt.r1.blb.corvan.com/k",
       "bkt.r1.blb.corvan.com"},
      {"custom domain kept whole",
       "https://cdn.example.com/base",
       "bkt",
       k,
       {},
       true,
       false,
       false,
       false,
       "https://cdn.example.com/base/k",
       "cdn.example.com"},
      {"custom domain ending in a slash",
       "https://cdn.example.com/",
       "bkt",
       k,
       {},
       false,
       false,
       false,
       false,
       "https://cdn.example.com/k",
       "cdn.example.com"},
      {"excluded custom domain names the bucket in Host only",
       "https://cdn.example.com",
       "bkt",
       k,
       {},
       false,
       false,
       true,
       false,
       "https://cdn.example.com/k",
       "bkt.cdn.example.com"},
      {"exclusion needs a bucket",
       "https://cdn.example.com",
       std::nullopt,
       std::nullopt,
       {},
       false,
       false,
       true,
       false,
       "https://cdn.example.com",
       "cdn.example.com"},
      {"exclusion never applies to the service's domain",
       "https://r1.blb.corvan.com",
       "bkt",
       k,
       {},
       false,
       false,
       true,
       false,
       "https://bkt.r1.blb.corvan.com/k",
       "bkt.r1.blb.corvan.com"},
      {"port kept bucket-first",
       "https://r1.blb.corvan.com:8443",
       "bkt",
       k,
       {},
       false,
       false,
       false,
       false,
       "https://bkt.r1.blb.corvan.com:8443/k",
       "bkt.r1.blb.corvan.com:8443"},
      {"port kept with the HTTP DNS address",
       "https://r1.blb.corvan.com:8443/",
       "bkt",
       k,
       {},
       true,
       false,
       false,
       false,
       "https://1.2.3.4:8443/k",
       "bkt.r1.blb.corvan.com:8443"},
      {"port kept with a synthesised IPv6 address",
       "https://r1.blb.corvan.com:8443",
       "bkt",
       k,
       {},
       true,
       false,
       false,
       true,
       "https://[64:ff9b::102:304]:8443/k",
       "bkt.r1.blb.corvan.com:8443"},
      {"port kept on an excluded custom domain",
       "http://cdn.example.com:8080",
       "bkt",
       k,
       {},
       false,
       false,
       true,
       false,
       "http://cdn.example.com:8080/k",
       "bkt.cdn.example.com:8080"},
      {"sub-resource without a value",
       "https://r1.blb.corvan.com",
       "bkt",
       k,
       {{"acl", ""}},
       false,
       false,
       false,
       false,
       "https://bkt.r1.blb.corvan.com/k?acl",
       "bkt.r1.blb.corvan.com"},
      {"query values encoded",
       "https://r1.blb.corvan.com",
       "bkt",
       k,
       {{"uploadId", "x y"}, {"partNumber", "3"}},
       false,
       false,
       false,
       false,
       "https://bkt.r1.blb.corvan.com/k?partNumber=3&uploadId=x%20y",
       "bkt.r1.blb.corvan.com"},
      {"query names encoded",
       "https://r1.blb.corvan.com",
       "bkt",
       std::nullopt,
       {{"a b", "c+d"}},
       false,
       false,
       false,
       false,
       "https://bkt.r1.blb.corvan.com?a%20b=c%2Bd",
       "bkt.r1.blb.corvan.com"},
  };
  for (const AddressCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The adapter is set for every case, so the IPv6-only case does not leak into the cases after
    // it.
    BLBUtil::setIpv4AddressAdapter(c.ipv6Only ? std::shared_ptr<BLBIpv4AddressAdapter>(std::make_shared<Nat64Adapter>())
                                              : std::make_shared<DualStackAddressAdapter>());
    // Picks the operation type from which of bucket and key the case sets: object with a key,
    // bucket without one, service without a bucket.
    auto delegate = makeDelegate(c.endpoint, c.bucket, c.key, c.key ? Types::kGetObject : Types::kGetBucket);
    if (!c.bucket) {
      delegate->operType = Types::kGetService;
    }
    delegate->isHttpdnsEnable = c.httpdns;
    delegate->isAccessViaProxy = c.viaProxy;
    delegate->allNeededMessage->isHostInCnameExcludeList = c.cnameExcluded;
    delegate->allNeededMessage->querys = c.query;
    AsyncTask<> built = delegate->buildInternalHttpRequest();
    // A failed build stops the case and shows the validation message.
    ASSERT_TRUE(built.isSucceeded()) << errorText(built);
    // The query cases expect "partNumber" before "uploadId" even though they are given the other
    // way round, so the order comes from BLBQueryParams itself.
    EXPECT_EQ(c.url, delegate->internalRequest.url);
    EXPECT_EQ(c.host, delegate->internalRequest.headers["Host"]);
  }
}

// Only the fake probes report a proxy; the delegate keeps HTTP DNS on and isAccessViaProxy off,
// yet the name stays in the URL.
TEST_F(BLBNetworkingRequestDelegateTest, SystemProxyKeepsTheHostNameInTheUrl) {
  probes_->proxy = BLBProxyEntry{"proxy.example", 3128};
  auto delegate = makeDelegate("https://r1.blb.corvan.com", "bkt", "k");
  ASSERT_TRUE(delegate->buildInternalHttpRequest().isSucceeded());
  EXPECT_EQ("https://bkt.r1.blb.corvan.com/k", delegate->internalRequest.url);
}

// The lower-case "date" further header replaces the message's Date value, and contentSHA1 is sent
// as "x-blb-hash-sha1".
TEST_F(BLBNetworkingRequestDelegateTest, SetsEveryHeaderOfTheMessageAndFurtherHeadersReplaceStandardOnes) {
  auto delegate = makeDelegate("https://r1.blb.corvan.com", "bkt", "k", Types::kPutObject);
  delegate->uploadingData = std::make_shared<const std::string>("data");
  BLBAllRequestNeededMessage& message = *delegate->allNeededMessage;
  message.httpMethod = "PUT";
  message.contentType = "text/plain";
  message.contentMd5 = "MD5==";
  message.range = "bytes=0-1";
  message.contentSHA1 = "sha1";
  message.headerParams = {{"date", "Fri, 02 Jan 1970 00:00:00 GMT"}, {"x-blb-meta-a", "1"}};
  ASSERT_TRUE(delegate->buildInternalHttpRequest().isSucceeded());
  EXPECT_EQ("PUT", delegate->internalRequest.method);
  EXPECT_EQ((HttpHeaders{{"Host", "bkt.r1.blb.corvan.com"},
                         {"Content-Type", "text/plain"},
                         {"Content-MD5", "MD5=="},
                         {"Date", "Fri, 02 Jan 1970 00:00:00 GMT"},
                         {"Range", "bytes=0-1"},
                         {"x-blb-hash-sha1", "sha1"},
                         {"x-blb-meta-a", "1"}}),
            delegate->internalRequest.headers);
  // Building sets no body even though uploadingData is set.
  EXPECT_TRUE(delegate->internalRequest.body.empty());  // the body is put on by the transfer
}

// HTTP DNS is on by default in makeDelegate, so the logged URL carries 1.2.3.4. The Authorization
// value is masked, and neither the signature nor the token appears.
TEST_F(BLBNetworkingRequestDelegateTest, BuildLogLineMasksSecrets) {
  BLBLogRecorder log(probes_);
  auto delegate = makeDelegate("https://r1.blb.corvan.com", "bkt", "k");
  delegate->allNeededMessage->headerParams = {{"Authorization", "BLB id:sig"}, {"x-blb-security-token", "tok"}};
  ASSERT_TRUE(delegate->buildInternalHttpRequest().isSucceeded());
  EXPECT_TRUE(log.anyLineContains("[Debug]: built full url: https://1.2.3.4/k"));
  EXPECT_TRUE(log.anyLineContains("[Verbose]: buidlInternalHttpRequest -\nmethod: GET\nurl: https://1.2.3.4/k\n"));
  EXPECT_TRUE(log.anyLineContains("Authorization = ******;"));
  EXPECT_FALSE(log.anyLineContains("tok;"));
  EXPECT_FALSE(log.anyLineContains("sig"));
}

TEST_F(BLBNetworkingRequestDelegateTest, UploadsNeedABodyThatExists) {
  ScopedTempDir dir;
  std::ofstream(dir.file("part.bin")) << "bytes";
  // Runs once for each of the three body-carrying operation types.
  for (BLBOperationType type : {Types::kPutObject, Types::kAppendObject, Types::kUploadPart}) {
    SCOPED_TRACE(type);
    auto delegate = makeDelegate("https://r1.blb.corvan.com", "bkt", "k", type);
    EXPECT_EQ("This operation need data or file to upload but none is set",
              errorText(delegate->buildInternalHttpRequest()));
    // The failed validation left internalRequest empty.
    EXPECT_TRUE(delegate->internalRequest.url.empty());  // nothing built
    delegate->uploadingFileURL = "file://" + dir.file("missing.bin");
    EXPECT_EQ("File doesn't exist", errorText(delegate->validateRequestParams()));
    delegate->uploadingFileURL = "file://" + dir.file("part.bin");
    EXPECT_EQ("", errorText(delegate->validateRequestParams()));
    delegate->uploadingFileURL.reset();
    // An empty string in memory still counts as a body, because only a missing pointer is refused.
    delegate->uploadingData = std::make_shared<const std::string>("");
    EXPECT_EQ("", errorText(delegate->validateRequestParams()));
  }
  auto get = makeDelegate("https://r1.blb.corvan.com", "bkt", "k", Types::kGetObject);
  // A GET needs no body, so the same checks pass without one.
  EXPECT_EQ("", errorText(get->validateRequestParams()));
}

TEST_F(BLBNetworkingRequestDelegateTest, MessageChecksFollowTheBodyChecks) {
  auto delegate = makeDelegate("https://r1.blb.corvan.com", "bkt", std::nullopt, Types::kPutObject);
  // The body check comes first: the missing key is reported only once data is set.
  EXPECT_EQ("This operation need data or file to upload but none is set", errorText(delegate->validateRequestParams()));
  delegate->uploadingData = std::make_shared<const std::string>("x");
  EXPECT_EQ("Object key should not be nil", errorText(delegate->validateRequestParams()));
  delegate->allNeededMessage->objectKey = "k";
  delegate->allNeededMessage->headerParams["Authorization"] = "BLB a:b\r\nInjected: 1";
  // The line-break check is one of the message's own checks, reached through the build; the empty
  // headers below show that nothing was built.
  EXPECT_EQ("Header Authorization holds a line break", errorText(delegate->buildInternalHttpRequest()));
  EXPECT_TRUE(delegate->internalRequest.headers.empty());
}

TEST_F(BLBNetworkingRequestDelegateTest, ResetPreparesTheNextAttemptAndKeepsTheRequest) {
  auto delegate = makeDelegate("https://r1.blb.corvan.com", "bkt", "k");
  delegate->interceptors.resize(2);
  delegate->currentRetryCount = 2;
  delegate->isHttpRequestNotSuccessResponse = true;
  delegate->error = Error{"d", 1, {}};
  delegate->payloadTotalBytesWritten = 10;
  delegate->responseParser->consumeHttpResponse(HttpResponse{200, {}, ""});
  ASSERT_TRUE(delegate->responseParser->consumeHttpResponseBody("half").isSucceeded());

  // reset must clear the per-attempt state but keep the interceptors, the retry count and the
  // message.
  delegate->reset();
  EXPECT_FALSE(delegate->isHttpRequestNotSuccessResponse);
  EXPECT_FALSE(delegate->error.has_value());
  EXPECT_EQ(0, delegate->payloadTotalBytesWritten);
  EXPECT_EQ(2u, delegate->interceptors.size());
  EXPECT_EQ(2u, delegate->currentRetryCount);
  EXPECT_NE(nullptr, delegate->allNeededMessage);
  auto result =
      std::dynamic_pointer_cast<BLBGetObjectResult>(delegate->responseParser->constructResultObject().result());
  ASSERT_NE(nullptr, result);
  // The parser reset dropped the half body from the last attempt along with its 200 status.
  EXPECT_EQ(nullptr, result->downloadedData);  // the half body of the last attempt is gone
  EXPECT_EQ(0, result->httpResponseCode);
}

TEST_F(BLBNetworkingRequestDelegateTest, ResetClearsOnlyACancelThatRefusedAnAttempt) {
  struct Case {
    const char* what;
    bool attemptBefore;  // an attempt began before the cancel
    bool attemptAfter;   // an attempt began (and was refused) after it
    bool cancelledAfterReset;
  };
  // Traced with the counters: a cancel at count 0 followed by a refused attempt gives 1 > 0, so it
  // is cleared. A cancel at count 1 with no attempt since gives 1, which is not greater, so it
  // stays.
  const Case cases[] = {
      {"cancel before any attempt, none since", false, false, true},
      {"cancel that refused the next attempt", false, true, false},
      {"cancel during an attempt (its transfer, or the wait for its retry)", true, false, true},
      {"cancel during an attempt that refused the next one", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto delegate = makeDelegate("https://r1.blb.corvan.com", "bkt", "k");
    if (c.attemptBefore) {
      ASSERT_TRUE(delegate->beginAttempt());
    }
    delegate->cancel();
    if (c.attemptAfter) {
      EXPECT_FALSE(delegate->beginAttempt());
    }
    delegate->reset();
    EXPECT_EQ(c.cancelledAfterReset, delegate->isRequestCancelled());
    // A cancel that survives reset must refuse the next attempt as well.
    EXPECT_EQ(c.cancelledAfterReset, !delegate->beginAttempt());
  }
}

TEST_F(BLBNetworkingRequestDelegateTest, CancelReachesTheTransferAttachedSinceTheAttemptBegan) {
  struct RecordingTransfer final : HttpTransfer {
    void cancel() override { ++cancels; }
    int cancels = 0;
  };
  auto delegate = makeDelegate("https://r1.blb.corvan.com", "bkt", "k");
  auto first = std::make_shared<RecordingTransfer>();
  ASSERT_TRUE(delegate->beginAttempt());
  // A transfer attached while no cancel was pending is accepted, so the cancel below reaches it
  // exactly once.
  EXPECT_TRUE(delegate->attachTransfer(first));
  delegate->cancel();
  EXPECT_EQ(1, first->cancels);

  // A cancel between the start of an attempt and its transfer: the transfer is refused when attached.
  auto late = makeDelegate("https://r1.blb.corvan.com", "bkt", "k");
  ASSERT_TRUE(late->beginAttempt());
  late->cancel();
  // The cancel came after beginAttempt but before the transfer existed; attachTransfer reports it
  // so the caller can cancel the new transfer.
  EXPECT_FALSE(late->attachTransfer(std::make_shared<RecordingTransfer>()));
}

}  // namespace
}  // namespace doridoraz
