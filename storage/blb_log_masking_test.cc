/*
 * Checks that log output loses what a request was signed with. Table cases drive
 * blbMaskedErrorBody directly, and a hand-built error drives blbMaskedErrorDescription. An
 * end-to-end fixture sends a wrongly signed request to the local storage service with console and
 * file logging on, then searches both outputs for every credential value. The error handed to the
 * caller must still carry those values.
 */
#include "storage/blb_log_masking.h"

#include <gtest/gtest.h>

#include <string>

#include "storage/BLBLog.h"
#include "testing/scoped_temp_dir.h"
#include "testing/storage_test_support.h"

namespace doridoraz {
namespace {

// Each case pairs a service body with its expected logged form; SCOPED_TRACE names the failing
// body.
TEST(BLBLogMaskingTest, ErrorBodyLosesWhatTheRequestWasSignedWith) {
  struct Case {
    const char* body;
    const char* logged;
  };
  const Case cases[] = {
      {"<Error><Code>SignatureDoesNotMatch</Code><AccessKeyId>STS.KEY</AccessKeyId>"
       "<StringToSign>GET\n\n\nDate\nx-blb-security-token:TOKEN\n/bkt/</StringToSign>"
       "<SignatureProvided>c2lnbmF0dXJl</SignatureProvided><RequestId>R-1</RequestId></Error>",
       "<Error><Code>SignatureDoesNotMatch</Code><AccessKeyId>******</AccessKeyId>"
       "<StringToSign>******</StringToSign><SignatureProvided>******</SignatureProvided><RequestId>R-1</RequestId>"
       "</Error>"},
      // The signed text in hex, an element with attributes, an empty one.
      {"<Error><StringToSignBytes>47 45 54</StringToSignBytes><AccessKeyId a=\"1\">K</AccessKeyId>"
       "<SignatureProvided/></Error>",
       "<Error><StringToSignBytes>******</StringToSignBytes><AccessKeyId a=\"1\">******</AccessKeyId>"
       "<SignatureProvided/></Error>"},
      // A body cut short inside a value, or inside the tag itself.
      {"<Error><AccessKeyId>STS.KE", "<Error><AccessKeyId>******"},
      {"<Error><Code>X</Code><AccessKeyId", "<Error><Code>X</Code><AccessKeyId"},
      // Names that only begin like one, and text that is no XML.
      {"<AccessKeyIdHint>kept</AccessKeyIdHint><Message>AccessKeyId</Message>",
       "<AccessKeyIdHint>kept</AccessKeyIdHint><Message>AccessKeyId</Message>"},
      {"Bad Gateway", "Bad Gateway"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(c.logged, blbMaskedErrorBody(c.body));
  }
}

// The signed text sits one object deeper, so masking must reach nested members.
TEST(BLBLogMaskingTest, ErrorDescriptionLosesTheEchoesInItsDetails) {
  Error error{"com.blb.ServerError", -403, Json::Value(Json::objectValue)};
  error.userInfo["Code"] = "SignatureDoesNotMatch";
  error.userInfo["AccessKeyId"] = "STS.KEY";
  error.userInfo["Nested"]["StringToSign"] = "x-blb-security-token:TOKEN";
  const std::string logged = blbMaskedErrorDescription(error);
  EXPECT_NE(std::string::npos, logged.find("SignatureDoesNotMatch"));
  EXPECT_EQ(std::string::npos, logged.find("STS.KEY"));
  EXPECT_EQ(std::string::npos, logged.find("TOKEN"));
  // The caller's error must keep the value, since masking works on a copy.
  EXPECT_EQ("STS.KEY", error.userInfo["AccessKeyId"].asString());
}

// A request signed with temporary credentials and the wrong secret, refused by the local storage service, with the
// storage log on: console and log file.
class RefusedRequestLogTest : public LocalStorageTest {
 protected:
  static constexpr const char* kTemporaryKeyId = "STS.TemporaryKeyId7";
  static constexpr const char* kTemporarySecret = "temporary-secret-7";
  static constexpr const char* kSecurityToken = "SecurityTokenOf7";
  static constexpr const char* kWrongSecret = "not-the-secret-7";

  // Log files go to a folder in a temporary directory owned by this fixture, and logging is
  // switched on only after the base fixture has started the service.
  void SetUp() override {
    LocalStorageTest::SetUp();
    RollingFileLogger::Options options = BLBLog::defaultFileLoggerOptions();
    options.folder = StorePath(logs_.path() + "/BLBLogs");
    options.applicationName = "com.example.app";
    BLBLog::setFileLoggerOptions(options);
    BLBLog::enableLog();
  }
  // Logging is disabled and its loggers flushed and removed before the base fixture shuts down.
  void TearDown() override {
    BLBLog::disableLog();
    LogFacility::shared().flush();
    LogFacility::shared().removeAllLoggers();
    LocalStorageTest::TearDown();
  }
  // The service knows the temporary key with its real secret and token. The client below signs
  // with kWrongSecret, so the service refuses with a signature mismatch.
  LocalStorageServiceOptions serviceOptions() const override {
    LocalStorageServiceOptions options = LocalStorageTest::serviceOptions();
    options.credentials[kTemporaryKeyId] = kTemporarySecret;
    options.securityTokens[kTemporaryKeyId] = kSecurityToken;
    return options;
  }
  // Flushes first, then joins every file in the log folder, since logging may have spread over
  // several files.
  std::string fileLines() {
    LogFacility::shared().flush();
    std::string all;
    for (const std::string& name : folderEntries(logs_.path() + "/BLBLogs")) {
      all += fileContents(logs_.path() + "/BLBLogs/" + name);
    }
    return all;
  }

  ScopedTempDir logs_;
};

TEST_F(RefusedRequestLogTest, NoCredentialOfTheRequestReachesTheConsoleOrTheLogFile) {
  ASSERT_TRUE(BLBLog::isLogEnable());
  // The key id and token are right and only the secret differs, so the refusal echoes the real key
  // id and token.
  client_->setCredentialProvider(
      std::make_shared<BLBStsTokenCredentialProvider>(kTemporaryKeyId, kWrongSecret, kSecurityToken));
  BLBGetBucketRequest list;
  list.bucketName = "bkt";
  testing::internal::CaptureStderr();
  const Error error = errorOf(client_->getBucket(list));
  LogFacility::shared().flush();
  const std::string console = testing::internal::GetCapturedStderr();
  const std::string file = fileLines();

  ASSERT_TRUE(isBLBServerError(error, -403)) << error.description();
  // The caller hears everything the service said.
  EXPECT_EQ(kTemporaryKeyId, error.userInfo["AccessKeyId"].asString());
  EXPECT_NE(std::string::npos, error.userInfo["StringToSign"].asString().find(kSecurityToken));
  // The signature is the text after the last ':' of the first recorded request's Authorization
  // header.
  const std::string authorization = service_->requests().at(0).header("Authorization");
  const std::string signature = authorization.substr(authorization.rfind(':') + 1);
  ASSERT_EQ(signature, error.userInfo["SignatureProvided"].asString());

  // Proves that the error answer was logged at all, so the absence checks below cannot pass on
  // empty output.
  EXPECT_NE(std::string::npos, file.find("http error response: "));
  EXPECT_NE(std::string::npos, console.find("http error response: "));
  // The wrong secret is checked too, although the service never sees it.
  for (const std::string& secret :
       {std::string(kTemporaryKeyId), std::string(kSecurityToken), signature, std::string(kWrongSecret)}) {
    SCOPED_TRACE(secret);
    EXPECT_EQ(std::string::npos, console.find(secret));
    EXPECT_EQ(std::string::npos, file.find(secret));
  }
}

}  // namespace
}  // namespace doridoraz
