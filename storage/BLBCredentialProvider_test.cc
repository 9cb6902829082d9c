/*
 * Checks the signing helpers and the providers against signatures computed outside this code. The
 * fixed-key provider is tested for trimming and rejecting empty keys. The custom-signer provider
 * is tested for passing content through and wrapping errors, and the temporary-credential provider
 * for fresh, never-expiring tokens. The federation provider's cache is driven by a mock clock and
 * a counting getter. That covers when it refetches, how expiry text becomes milliseconds, how
 * clock skew shifts the test, and what an absent token does.
 */
#include "storage/BLBCredentialProvider.h"

#include <gtest/gtest.h>

#include <climits>

#include "storage/BLBError.h"
#include "storage/BLBFederationCredentialProvider.h"
#include "storage/BLBUtil.h"
#include "storage/NSDate_BLB.h"
#include "testing/mock_time.h"
#include "testing/storage/blb_log_recorder.h"

namespace doridoraz {
namespace {

// Signatures below were computed apart from this code, with
//   printf '%s' "<content>" | openssl dgst -sha1 -hmac "<secret>" -binary | base64
constexpr const char* kGetPhotoContent = "GET\n\n\nThu, 01 Jan 1970 00:00:00 GMT\n/b/photo.jpg";
constexpr const char* kGetPhotoSignature = "wTdzoyjfP0MOCq6nIHxOFAI9eGb=";  // secret "SK"

// Returns an empty string when no error was set, so comparisons against a message fail plainly
// instead of dereferencing nothing.
std::string errorMessage(const std::optional<Error>& error) {
  return error ? error->userInfo[kBLBErrorMessageKey].asString() : "";
}

TEST(BLBCredentialProviderTest, SignatureIsBase64OfHmacSha1) {
  EXPECT_EQ(kGetPhotoSignature, BLBUtil::calBase64Sha1WithData_withSecret(kGetPhotoContent, "SK"));
  EXPECT_EQ("m0bCywjBxMMjE3lCcxt+ZEBAnvs=", BLBUtil::calBase64Sha1WithData_withSecret("abc", ""));
  EXPECT_EQ("1twG4uUnKABUmgcv49hAoBk0lzL=", BLBUtil::calBase64Sha1WithData_withSecret("", "SK"));
  // The explicit length of 20 is needed because the first byte is zero; without it the view would
  // be empty.
  EXPECT_EQ("AAECAwQFBgcICQoLDA0ODxAREhM=", BLBUtil::calBase64WithData(std::string_view(
                                                "\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f"
                                                "\x10\x11\x12\x13",
                                                20)));
}

// HMAC-SHA1 output is 20 bytes, and 20 is 2 more than a multiple of 3, so Base64 always gives 28
// characters ending in exactly one "=".
TEST(BLBCredentialProviderTest, SignatureIsAlways28CharactersWithOnePaddingSign) {
  std::string content;
  // Keys run "0" to "199" while the content grows by one byte per round, starting with a zero
  // byte.
  for (int i = 0; i < 200; ++i) {
    std::optional<std::string> signature = BLBUtil::calBase64Sha1WithData_withSecret(content, std::to_string(i));
    ASSERT_TRUE(signature.has_value());
    EXPECT_EQ(28u, signature->size());
    EXPECT_EQ("=", signature->substr(27));
    EXPECT_NE('=', (*signature)[26]);
    content += static_cast<char>(i);
  }
}

TEST(BLBCredentialProviderTest, PlainProviderSignsWithItsTrimmedKeys) {
  // Space, newline and tab are all trimmed, leaving "AK" and "SK", so the result matches the
  // reference signature made with secret "SK".
  BLBPlainTextAKSKPairCredentialProvider provider(" AK\n", "\tSK  ");
  EXPECT_EQ("AK", provider.accessKey());
  std::optional<Error> error;
  EXPECT_EQ(std::string("BLB AK:") + kGetPhotoSignature, provider.sign_error(kGetPhotoContent, error));
  EXPECT_FALSE(error.has_value());
}

TEST(BLBCredentialProviderTest, PlainProviderWithoutKeysNeverSigns) {
  // The last two cases are not empty as given: they become empty only after trimming.
  const std::pair<const char*, const char*> cases[] = {{"", "SK"}, {"AK", ""}, {"AK", " \n\t\r\n"}, {"\n", "SK"}};
  for (const auto& [accessKey, secretKey] : cases) {
    SCOPED_TRACE(std::string(accessKey) + "|" + secretKey);
    BLBPlainTextAKSKPairCredentialProvider provider(accessKey, secretKey);
    std::optional<Error> error;
    EXPECT_FALSE(provider.sign_error("content", error).has_value());
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(isBLBClientError(*error, BLBClientErrorCode::kSigningFailed));
    EXPECT_EQ("accessKey or secretKey can't be null", errorMessage(error));
  }
}

TEST(BLBCustomSignerCredentialProviderTest, ReturnsWhatTheSignerGives) {
  std::string seen;
  // Records what the provider passes through, to show the content reaches the signer unchanged.
  BLBCustomSignerCredentialProvider provider([&](const std::string& content, std::optional<Error>&) {
    seen = content;
    return std::optional<std::string>("BLB app:own");
  });
  std::optional<Error> error;
  EXPECT_EQ("BLB app:own", provider.sign_error("to sign", error));
  EXPECT_EQ("to sign", seen);
  EXPECT_FALSE(error.has_value());
}

TEST(BLBCustomSignerCredentialProviderTest, SignerErrorBecomesClientError1WithItsDetails) {
  BLBCustomSignerCredentialProvider provider([](const std::string&, std::optional<Error>& error) {
    Json::Value details(Json::objectValue);
    details["reason"] = "server refused";
    // The signer both sets an error and returns a value; the test expects the value to be dropped
    // and only the details to survive.
    error = Error{"com.example.app", 42, details};
    return std::optional<std::string>("BLB ignored:value");
  });
  std::optional<Error> error;
  EXPECT_FALSE(provider.sign_error("to sign", error).has_value());
  ASSERT_TRUE(error.has_value());
  EXPECT_TRUE(isBLBClientError(*error, BLBClientErrorCode::kSigningFailed));
  // The signer's own domain and code are replaced by the client error, but its userInfo entries
  // are copied across.
  EXPECT_EQ("server refused", error->userInfo["reason"].asString());
}

TEST(BLBStsTokenCredentialProviderTest, GivesANewTokenThatNeverExpiresAndSignsWithoutChecks) {
  BLBStsTokenCredentialProvider provider(" id ", "secret\n", " token");
  std::shared_ptr<BLBFederationToken> first = provider.getToken();
  std::shared_ptr<BLBFederationToken> second = provider.getToken();
  // Comparing the pointers shows each call builds a new token instead of sharing one.
  EXPECT_NE(first, second);
  EXPECT_EQ("id", first->tAccessKey());
  EXPECT_EQ("secret", first->tSecretKey());
  EXPECT_EQ("token", first->tToken());
  EXPECT_EQ(INT64_MAX, first->expirationTimeInMilliSecond());
  // The expiry is given only in milliseconds, so no GMT text is present.
  EXPECT_FALSE(first->expirationTimeInGMTFormat().has_value());

  BLBStsTokenCredentialProvider empty("", "", "");
  std::optional<Error> error;
  // An empty key id with secret "SK" and empty content matches the reference value for ("", "SK"),
  // prefixed by "BLB :".
  EXPECT_EQ("BLB :1twG4uUnKABUmgcv49hAoBk0lzL=", BLBStsTokenCredentialProvider("", "SK", "").sign_error("", error));
  EXPECT_TRUE(empty.sign_error("x", error).has_value());
  // This checks that neither call above set the error; an empty secret still signs.
  EXPECT_FALSE(error.has_value());
}

TEST(BLBFederationTokenTest, ReadsExpiryTexts) {
  struct Case {
    const char* text;
    std::optional<int64_t> ms;
  };
  // Numeric offsets with or without a colon are accepted, and all three 1'700'000'000'000 rows
  // name the same instant. Invalid dates are rejected, as are a missing zone, fractional seconds
  // and a space separator.
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2023-11-14T22:13:20Z", 1'700'000'000'000},
      {"2023-11-15T06:13:20+0800", 1'700'000'000'000},
      {"2023-11-14T20:13:20-02:00", 1'700'000'000'000},
      {"2024-02-29T00:00:00Z", 1'709'164'800'000},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2023-13-01T00:00:00Z", std::nullopt},
      {"2023-11-14T22:13:20", std::nullopt},
      {"2023-11-14T22:13:20.000Z", std::nullopt},
      {"2023-11-14 22:13:20Z", std::nullopt},
      {"tomorrow", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.ms, blbExpirationFromGMTText(c.text));
  }
}

// The description may show the class name and expiry text, but none of the three credential
// values.
TEST(BLBFederationTokenTest, DescriptionNamesNoSecret) {
  BLBFederationToken token;
  token.setTAccessKey("key-id");
  token.setTSecretKey("the-secret");
  token.setTToken("the-token");
  token.setExpirationTimeInGMTFormat("2023-11-14T22:13:20Z");
  const std::string text = token.description();
  EXPECT_NE(std::string::npos, text.find("BLBFederationToken"));
  EXPECT_NE(std::string::npos, text.find("2023-11-14T22:13:20Z"));
  for (const char* secret : {"key-id", "the-secret", "the-token"}) {
    EXPECT_EQ(std::string::npos, text.find(secret)) << secret;
  }
}

class BLBFederationCredentialProviderTest : public ::testing::Test {
 protected:
  // Starts on a whole second.
  MockTimeEnvironment env_;

  // Clock skew is set through a free function, so it is reset here to keep one test's skew out of
  // the next.
  void TearDown() override { blb_setClockSkew(0); }

  // A provider whose getter counts its calls and gives tokens that expire expiryOffsetMs after now.
  std::unique_ptr<BLBFederationCredentialProvider> countingProvider(int64_t expiryOffsetMs) {
    // The getter captures this and reads the fixture's mock clock, so expiry follows
    // fast-forwarding and the provider must not outlive the fixture.
    return std::make_unique<BLBFederationCredentialProvider>([this, expiryOffsetMs] {
      ++fetches_;
      auto token = std::make_shared<BLBFederationToken>();
      // The access key carries the fetch count, so a token can be traced to the fetch that made
      // it.
      token->setTAccessKey("id-" + std::to_string(fetches_));
      token->setExpirationTimeInMilliSecond(env_.clock().nowMs() + expiryOffsetMs);
      return token;
    });
  }

  int fetches_ = 0;
};

TEST_F(BLBFederationCredentialProviderTest, FetchesOnFirstUseAndKeepsATokenWithEnoughTimeLeft) {
  auto provider = countingProvider(3'600'000);
  std::optional<Error> error;
  std::shared_ptr<BLBFederationToken> first = provider->getToken(error);
  ASSERT_NE(nullptr, first);
  // With an hour left, the second call and cachedToken return the same pointer, and the getter ran
  // once.
  EXPECT_EQ(first, provider->getToken(error));
  EXPECT_EQ(first, provider->cachedToken());
  EXPECT_EQ(1, fetches_);
  EXPECT_FALSE(error.has_value());
}

TEST_F(BLBFederationCredentialProviderTest, RefreshesWhenFewerThan300SecondsRemainCountingWholeSeconds) {
  struct Case {
    int64_t leftMs;  // validity left when the token is asked for again
    bool refreshed;
  };
  // After the hour is skipped, leftMs remains. It seems to be cut to whole seconds: 300'999
  // becomes 300 s and is kept, while 299'999 becomes 299 s, falls below 300 and triggers a
  // refetch.
  constexpr Case kCases[] = {{301'000, false}, {300'999, false}, {300'000, false}, {299'999, true},
                             {299'000, true},  {0, true},        {-5'000, true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.leftMs);
    fetches_ = 0;
    // The token is made to expire one hour plus leftMs after the first fetch, so skipping the hour
    // leaves exactly leftMs.
    auto provider = countingProvider(c.leftMs + 3'600'000);
    std::optional<Error> error;
    ASSERT_NE(nullptr, provider->getToken(error));
    env_.fastForwardBy(std::chrono::milliseconds(3'600'000));
    ASSERT_NE(nullptr, provider->getToken(error));
    EXPECT_EQ(c.refreshed ? 2 : 1, fetches_);
  }
}

TEST_F(BLBFederationCredentialProviderTest, MeasuresAgainstTheSkewCorrectedClock) {
  // Only 250 s of validity is given; the first call fetches because the cache is empty.
  auto provider = countingProvider(250'000);
  std::optional<Error> error;
  ASSERT_NE(nullptr, provider->getToken(error));
  blb_setClockSkew(100.0);  // the device runs 100 s ahead of the service
  ASSERT_NE(nullptr, provider->getToken(error));
  // With a 100 s skew, no refetch happens: the test expects the corrected clock to leave at least
  // 300 s, which fits it reading 100 s earlier and leaving 350 s.
  EXPECT_EQ(1, fetches_);
  blb_setClockSkew(0.0);
  ASSERT_NE(nullptr, provider->getToken(error));
  // Without skew, 250 s remains, which is under 300 s, so the token is fetched again.
  EXPECT_EQ(2, fetches_);
}

TEST_F(BLBFederationCredentialProviderTest, ExpiryTextBecomesMillisecondsAtFirstUse) {
  BLBLogRecorder log;
  int calls = 0;
  auto texts = std::make_shared<std::vector<std::string>>(
      std::vector<std::string>{"2023-11-14T23:13:20Z", "not a date", "not a date"});
  BLBFederationCredentialProvider provider([&] {
    auto token = std::make_shared<BLBFederationToken>();
    // Each fetch takes the next text in turn, so calls also counts fetches.
    token->setExpirationTimeInGMTFormat((*texts)[calls++]);
    return token;
  });
  std::optional<Error> error;
  std::shared_ptr<BLBFederationToken> token = provider.getToken(error);
  EXPECT_TRUE(token->expirationTimeInGMTFormat().has_value());  // a fetched token is used as it comes
  EXPECT_EQ(token, provider.getToken(error));
  // The second use converts the text into milliseconds on the cached token and clears the text,
  // without fetching again.
  EXPECT_FALSE(token->expirationTimeInGMTFormat().has_value());
  // One hour after the 1'700'000'000'000 instant in the parsing table.
  EXPECT_EQ(1'700'003'600'000, token->expirationTimeInMilliSecond());
  EXPECT_EQ(1, calls);
  EXPECT_TRUE(log.anyLineContains("[Verbose]: Transform GMT date to expirationTimeInMilliSecond: 1700003600000"));

  // An expiry that does not parse counts as long expired: every use fetches again.
  env_.fastForwardBy(std::chrono::hours(1));
  provider.getToken(error);
  EXPECT_EQ(2, calls);
  provider.getToken(error);
  EXPECT_EQ(3, calls);
  // An unparsable expiry is stored as 0 ms, so the next use always sees it as expired and fetches
  // again.
  EXPECT_EQ(0, provider.cachedToken()->expirationTimeInMilliSecond());
  EXPECT_TRUE(log.anyLineContains("[Debug]: get federation token, but after"));
}

TEST_F(BLBFederationCredentialProviderTest, GetterWithoutTokenEmptiesTheCacheAndFails) {
  bool give = true;
  BLBFederationCredentialProvider provider([&]() -> std::shared_ptr<BLBFederationToken> {
    if (!give) {
      return nullptr;
    }
    auto token = std::make_shared<BLBFederationToken>();
    // An expiry of 1 ms makes every call refetch, which lets the test switch the getter's answer
    // between calls.
    token->setExpirationTimeInMilliSecond(1);  // long expired
    return token;
  });
  std::optional<Error> error;
  ASSERT_NE(nullptr, provider.getToken(error));
  give = false;
  EXPECT_EQ(nullptr, provider.getToken(error));
  ASSERT_TRUE(error.has_value());
  EXPECT_TRUE(isBLBClientError(*error, BLBClientErrorCode::kSigningFailed));
  EXPECT_EQ("Can't get a federation token", errorMessage(error));
  // A failed fetch also drops the previously cached token instead of keeping it.
  EXPECT_EQ(nullptr, provider.cachedToken());
  give = true;
  error.reset();
  // Once the getter gives tokens again, the next call succeeds and leaves error unset.
  EXPECT_NE(nullptr, provider.getToken(error));
  EXPECT_FALSE(error.has_value());
}

TEST_F(BLBFederationCredentialProviderTest, FederationProviderDoesNotSignByItself) {
  auto provider = countingProvider(3'600'000);
  std::optional<Error> error;
  // The federation provider is expected to fail with kSigningFailed, as the base provider does.
  EXPECT_FALSE(provider->sign_error("content", error).has_value());
  ASSERT_TRUE(error.has_value());
  EXPECT_TRUE(isBLBClientError(*error, BLBClientErrorCode::kSigningFailed));
}

}  // namespace
}  // namespace doridoraz
