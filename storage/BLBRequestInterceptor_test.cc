/*
 * Tests the three interceptors on hand-made messages. Signer tests often sign a message twice. A
 * custom signer records the string to sign, which checks the canonical form. Fixed plain keys
 * produce an Authorization that is compared with precomputed values. Further tests cover provider
 * errors, a signer that returns nothing, federation tokens, the User-Agent with and without a
 * mark, and the date from a mocked clock with a set skew.
 */
#include "storage/BLBRequestInterceptor.h"

#include <gtest/gtest.h>

#include "storage/BLBAllRequestNeededMessage.h"
#include "storage/BLBClientConfiguration.h"
#include "storage/BLBCredentialProvider.h"
#include "storage/BLBError.h"
#include "storage/BLBFederationCredentialProvider.h"
#include "storage/NSDate_BLB.h"
#include "testing/mock_time.h"
#include "testing/storage/blb_log_recorder.h"

namespace doridoraz {
namespace {

// Every expected Authorization value below was computed apart from this code, with
//   printf '%s' "<string to sign>" | openssl dgst -sha1 -hmac "<secret>" -binary | base64
constexpr const char* kDate = "Thu, 01 Jan 1970 00:00:00 GMT";

// Builds a message with a fixed endpoint, the method, bucket and key given, and the fixed date
// kDate, leaving every other argument empty. Each test then adds only what it checks, and the
// expected strings stay stable.
BLBAllRequestNeededMessage message(const char* method, std::optional<std::string> bucket,
                                   std::optional<std::string> key) {
  return BLBAllRequestNeededMessage("https://blb.corvan.com", method, std::move(bucket), std::move(key), std::nullopt,
                                    std::nullopt, std::nullopt, kDate, {}, {});
}

// A custom signer that keeps the string it was given.
std::shared_ptr<BLBCustomSignerCredentialProvider> recordingSigner(std::string& seen) {
  // The lambda holds seen by reference, so seen must outlive the provider; each test keeps both in
  // one scope. The fixed return value lets tests check that the signer's text becomes
  // Authorization unchanged.
  return std::make_shared<BLBCustomSignerCredentialProvider>(
      [&seen](const std::string& content, std::optional<Error>&) {
        seen = content;
        return std::optional<std::string>("BLB app:signed");
      });
}

// Returns "" when the header is absent, so a failed signing compares as an empty Authorization
// instead of dereferencing end().
std::string authorizationOf(const BLBAllRequestNeededMessage& signedMessage) {
  auto found = signedMessage.headerParams.find("Authorization");
  return found != signedMessage.headerParams.end() ? found->second : "";
}

TEST(BLBSignerInterceptorTest, GetOfAnObject) {
  BLBAllRequestNeededMessage get = message("GET", "b", "photo.jpg");
  std::string seen;
  ASSERT_TRUE(BLBSignerInterceptor(recordingSigner(seen)).interceptRequestMessage(get).isSucceeded());
  // With no MD5, content type or x-blb- headers, the string to sign is the method, two empty
  // lines, the date and the resource.
  EXPECT_EQ("GET\n\n\nThu, 01 Jan 1970 00:00:00 GMT\n/b/photo.jpg", seen);
  EXPECT_EQ("BLB app:signed", authorizationOf(get));

  BLBAllRequestNeededMessage plain = message("GET", "b", "photo.jpg");
  // With plain keys and no token, Authorization is "BLB " plus the access key, ":" and the
  // signature, and no security-token header is added.
  auto keys = std::make_shared<BLBPlainTextAKSKPairCredentialProvider>("AK", "SK");
  ASSERT_TRUE(BLBSignerInterceptor(keys).interceptRequestMessage(plain).isSucceeded());
  EXPECT_EQ("BLB AK:wTshxitnE1HKNq3hMYgVRSL4nAc=", authorizationOf(plain));
  EXPECT_FALSE(plain.headerParams.contains("x-blb-security-token"));
}

TEST(BLBSignerInterceptorTest, PutWithHeadersSignsOnlyTheLowerCaseBlbHeadersInOrder) {
  BLBAllRequestNeededMessage put = message("PUT", "b", "dir/k%.txt");
  put.contentType = "text/plain";
  put.contentMd5 = "MD5==";
  put.contentSHA1 = "0a0a";
  // Headers are given out of order and in mixed case. Only the exactly lower-case x-blb- ones are
  // signed, in sorted order. The x-blb-hash-sha1 added from contentSHA1 sorts first among them.
  put.headerParams = {{"x-blb-meta-b", "2"},
                      {"x-blb-meta-a", "1"},
                      {"Content-Disposition", "attachment"},
                      {"X-Blb-Meta-Upper", "not signed"}};
  std::string seen;
  ASSERT_TRUE(BLBSignerInterceptor(recordingSigner(seen)).interceptRequestMessage(put).isSucceeded());
  // The key "dir/k%.txt" appears unescaped in the resource, because the resource uses the key
  // exactly as given.
  EXPECT_EQ(
      "PUT\nMD5==\ntext/plain\nThu, 01 Jan 1970 00:00:00 GMT\nx-blb-hash-sha1:0a0a\nx-blb-meta-a:1\nx-blb-meta-b:2\n"
      "/b/dir/k%.txt",
      seen);
  EXPECT_EQ("0a0a", put.headerParams["x-blb-hash-sha1"]);

  // Starts the second signing without the earlier Authorization. The x-blb-hash-sha1 from the
  // first run is set again to the same value, so the string to sign is unchanged.
  put.headerParams.erase("Authorization");
  auto keys = std::make_shared<BLBPlainTextAKSKPairCredentialProvider>("AK", "SK");
  ASSERT_TRUE(BLBSignerInterceptor(keys).interceptRequestMessage(put).isSucceeded());
  EXPECT_EQ("BLB AK:RMoyw0m9RB6pHB+GapenHAFvQcs=", authorizationOf(put));
}

TEST(BLBSignerInterceptorTest, StsTokenIsSentAndSignedButNeverLogged) {
  BLBLogRecorder log;
  BLBAllRequestNeededMessage get = message("GET", "b", "photo.jpg");
  get.headerParams["X-BLB-Security-Token"] = "stale";  // from an earlier attempt, in another spelling
  auto sts = std::make_shared<BLBStsTokenCredentialProvider>("sts-id", "sts-secret", "sts-token");
  // The STS provider supplies a token. Signing uses its id and secret and replaces the stale
  // header under the exact lower-case spelling.
  ASSERT_TRUE(BLBSignerInterceptor(sts).interceptRequestMessage(get).isSucceeded());
  EXPECT_EQ("BLB sts-id:C9jPgGv2FAAyVKgEKibgQpZJ+RY=", authorizationOf(get));
  // One entry, stored under the lower-case name, shows that the old spelling was removed rather
  // than kept beside the new one.
  ASSERT_EQ(1u, get.headerParams.count("x-blb-security-token"));
  EXPECT_EQ("x-blb-security-token", get.headerParams.find("x-blb-security-token")->first);
  EXPECT_EQ("sts-token", get.headerParams["x-blb-security-token"]);
  // The logged string has no token line, although the signed one has it. The two checks below
  // confirm that neither the token nor the secret reaches the log.
  EXPECT_TRUE(log.anyLineContains("[Debug]: string to sign: GET\n\n\nThu, 01 Jan 1970 00:00:00 GMT\n/b/photo.jpg"));
  EXPECT_FALSE(log.anyLineContains("sts-token"));
  EXPECT_FALSE(log.anyLineContains("sts-secret"));
}

TEST(BLBSignerInterceptorTest, ResourceAndSubResources) {
  struct Case {
    const char* method;
    std::optional<std::string> bucket;
    std::optional<std::string> key;
    BLBQueryParams query;
    const char* resource;
    const char* authorization;  // with the keys "AK" and "SK"
  };
  // Each case gives the query and the resource the signer should see. authorization is set only
  // where a precomputed value exists; otherwise the plain-key run is skipped.
  const Case cases[] = {
      {"PUT",
       "b",
       "k",
       {{"uploadId", "U"}, {"partNumber", "3"}, {"max-keys", "100"}},
       "/b/k?partNumber=3&uploadId=U",
       "BLB AK:+CulWxBY5ZBBkEdc4jpJWMdoohU="},
      {"GET", "b", std::nullopt, {{"acl", ""}}, "/b/?acl", "BLB AK:WiuQ2BLbmxom1EX6FsekbJx2QU0="},
      {"GET", std::nullopt, std::nullopt, {}, "/", "BLB AK:g+eYc3iiHUs+a44lKX4kvyMdHCE="},
      {"GET", "b", std::nullopt, {{"prefix", "p"}}, "/b/", nullptr},
      {"GET", std::nullopt, "k", {}, "/k", nullptr},
      {"GET",
       "b",
       "a b",
       {{"x-blb-process", "image/resize,w_1"}, {"ACL", ""}},
       "/b/a b?x-blb-process=image/resize,w_1",
       nullptr},
      {"POST",
       "b",
       "k",
       {{"append", ""}, {"position", "0"}, {"sequential", ""}, {"uploads", ""}},
       "/b/k?append&position=0&sequential&uploads",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.resource);
    BLBAllRequestNeededMessage signedMessage = message(c.method, c.bucket, c.key);
    // querys is set after building, because the helper gives an empty query.
    signedMessage.querys = c.query;
    std::string seen;
    ASSERT_TRUE(BLBSignerInterceptor(recordingSigner(seen)).interceptRequestMessage(signedMessage).isSucceeded());
    EXPECT_EQ(std::string(c.method) + "\n\n\n" + kDate + "\n" + c.resource, seen);
    if (c.authorization != nullptr) {
      auto keys = std::make_shared<BLBPlainTextAKSKPairCredentialProvider>("AK", "SK");
      ASSERT_TRUE(BLBSignerInterceptor(keys).interceptRequestMessage(signedMessage).isSucceeded());
      // The recording signer's Authorization is still present here; the plain-key run must
      // overwrite it for this check to pass.
      EXPECT_EQ(c.authorization, authorizationOf(signedMessage));  // replaces the earlier value
    }
  }
}

TEST(BLBSignerInterceptorTest, ProviderErrorFailsTheRequestWithoutAuthorization) {
  BLBLogRecorder log;
  // The signer sets an error with its own details and returns no value, so signing takes the
  // provider-error path.
  auto refusing =
      std::make_shared<BLBCustomSignerCredentialProvider>([](const std::string&, std::optional<Error>& error) {
        Json::Value details(Json::objectValue);
        details["why"] = "offline";
        error = Error{"app", 7, details};
        return std::optional<std::string>();
      });
  BLBAllRequestNeededMessage put = message("PUT", "b", "k");
  put.contentSHA1 = "0a0a";
  AsyncTask<> signedTask = BLBSignerInterceptor(refusing).interceptRequestMessage(put);
  ASSERT_TRUE(signedTask.error().has_value());
  // The task fails with a kSigningFailed client error that still carries the signer's "why"
  // detail.
  EXPECT_TRUE(isBLBClientError(*signedTask.error(), BLBClientErrorCode::kSigningFailed));
  EXPECT_EQ("offline", signedTask.error()->userInfo["why"].asString());
  EXPECT_FALSE(put.headerParams.contains("Authorization"));
  EXPECT_EQ("0a0a", put.headerParams["x-blb-hash-sha1"]);  // headers set before the failure stay
  EXPECT_TRUE(log.anyLineContains("[Error]: BLBCustomSignerError: "));

  BLBAllRequestNeededMessage noKeys = message("GET", "b", "k");
  // Empty access and secret keys make signing fail with the missing-keys message.
  auto empty = std::make_shared<BLBPlainTextAKSKPairCredentialProvider>("", "");
  signedTask = BLBSignerInterceptor(empty).interceptRequestMessage(noKeys);
  ASSERT_TRUE(signedTask.error().has_value());
  EXPECT_EQ("accessKey or secretKey can't be null", signedTask.error()->userInfo[kBLBErrorMessageKey].asString());
  EXPECT_FALSE(noKeys.headerParams.contains("Authorization"));

  BLBAllRequestNeededMessage noToken = message("GET", "b", "k");
  // A federation provider whose source gives no token fails before any header is touched, so the
  // header map stays empty.
  auto federation = std::make_shared<BLBFederationCredentialProvider>([] { return nullptr; });
  signedTask = BLBSignerInterceptor(federation).interceptRequestMessage(noToken);
  ASSERT_TRUE(signedTask.error().has_value());
  EXPECT_EQ("Can't get a federation token", signedTask.error()->userInfo[kBLBErrorMessageKey].asString());
  EXPECT_TRUE(noToken.headerParams.empty());
}

TEST(BLBSignerInterceptorTest, SignerThatGivesNothingDoesNotLetTheRequestGoUnsigned) {
  auto silent = std::make_shared<BLBCustomSignerCredentialProvider>(
      [](const std::string&, std::optional<Error>&) { return std::optional<std::string>(); });
  BLBAllRequestNeededMessage get = message("GET", "b", "k");
  AsyncTask<> signedTask = BLBSignerInterceptor(silent).interceptRequestMessage(get);
  ASSERT_TRUE(signedTask.error().has_value());
  EXPECT_TRUE(isBLBClientError(*signedTask.error(), BLBClientErrorCode::kSigningFailed));
  EXPECT_FALSE(get.headerParams.contains("Authorization"));
}

TEST(BLBSignerInterceptorTest, FederationTokenSignsAndCarriesItsSecurityToken) {
  auto federation = std::make_shared<BLBFederationCredentialProvider>([] {
    auto token = std::make_shared<BLBFederationToken>();
    token->setTAccessKey("sts-id");
    token->setTSecretKey("sts-secret");
    token->setTToken("sts-token");
    token->setExpirationTimeInGMTFormat("2099-01-01T00:00:00Z");
    return token;
  });
  BLBAllRequestNeededMessage get = message("GET", "b", "photo.jpg");
  ASSERT_TRUE(BLBSignerInterceptor(federation).interceptRequestMessage(get).isSucceeded());
  // The id, secret, token and string to sign match the STS test, so the same Authorization is
  // expected.
  EXPECT_EQ("BLB sts-id:C9jPgGv2FAAyVKgEKibgQpZJ+RY=", authorizationOf(get));
  EXPECT_EQ("sts-token", get.headerParams["x-blb-security-token"]);
}

TEST(BLBUASettingInterceptorTest, UserAgentNamesTheSystemAndTheMark) {
  auto probes = std::make_shared<FakeHostProbes>();
  probes->system = "Mac OS X";
  probes->version = "12.4";
  probes->locale = "en_US";
  // The base is built from whatever probes are set at its first use in the process. These values
  // reach it only if nothing in this process built it earlier.
  BLBUtil::setHostProbes(probes);
  auto configuration = std::make_shared<BLBClientConfiguration>();
  BLBUASettingInterceptor interceptor(configuration);
  const std::string base = "corvan-sdk-ios/2.10.4(/Mac-OS-X/12.4/en_US)";
  EXPECT_EQ(base, interceptor.getUserAgent(std::nullopt));
  EXPECT_EQ(base + "/app-1", interceptor.getUserAgent("app-1"));
  EXPECT_EQ(base + "/", interceptor.getUserAgent(""));

  BLBAllRequestNeededMessage get = message("GET", "b", "k");
  ASSERT_TRUE(interceptor.interceptRequestMessage(get).isSucceeded());
  EXPECT_EQ(base, get.headerParams["User-Agent"]);
  // The mark is read from the configuration on each call, so a change made after construction
  // shows at once.
  configuration->setUserAgentMark("app-1");
  ASSERT_TRUE(interceptor.interceptRequestMessage(get).isSucceeded());
  EXPECT_EQ(base + "/app-1", get.headerParams["User-Agent"]);
  // Dropping the last strong reference empties the weak one, and the header falls back to the
  // base.
  configuration.reset();
  ASSERT_TRUE(interceptor.interceptRequestMessage(get).isSucceeded());
  EXPECT_EQ(base, get.headerParams["User-Agent"]);

  probes->version = "13.0";  // built once per process
  EXPECT_EQ(base, interceptor.getUserAgent(std::nullopt));
  // Clears the fake probes so that later tests do not see them.
  BLBUtil::setHostProbes(nullptr);
}

TEST(BLBTimeSkewedFixingInterceptorTest, DateComesFromTheSkewCorrectedClock) {
  MockTimeEnvironment env(86'400'000);  // 1970-01-02 00:00:00 UTC
  // A skew of 30 seconds is subtracted from the mocked time: 1970-01-02 00:00:00 minus 30 s gives
  // 23:59:30 on the day before.
  blb_setClockSkew(30.0);
  BLBAllRequestNeededMessage get = message("GET", "b", "k");
  ASSERT_TRUE(BLBTimeSkewedFixingInterceptor().interceptRequestMessage(get).isSucceeded());
  EXPECT_EQ("Thu, 01 Jan 1970 23:59:30 GMT", get.date);
  // Resets the process-wide skew so that other tests see the plain clock.
  blb_setClockSkew(0.0);
}

}  // namespace
}  // namespace doridoraz
