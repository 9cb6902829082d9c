/*
 * Tests base64JsonString. Non-dictionary and empty inputs give the fixed empty-object text. A
 * dictionary decodes back, through base64Decode, to compact JSON with plain slashes. The JSON
 * reaches standard error only after the client log is on and the shared console logger is
 * installed.
 */
#include "storage/NSDictionary_BLB.h"

#include <gtest/gtest.h>

#include "platform/base64.h"
#include "storage/BLBLog.h"
#include "storage/BLBNSLogger.h"
#include "storage/BLBUtil.h"
#include "testing/storage/fake_host_probes.h"

namespace doridoraz {
namespace {

TEST(NSDictionaryBLBTest, EmptyOrNonDictionaryGivesTheEmptyObject) {
  EXPECT_EQ("e30=", base64JsonString(Json::Value(Json::objectValue)));
  EXPECT_EQ("e30=", base64JsonString(Json::Value(Json::arrayValue)));
  EXPECT_EQ("e30=", base64JsonString(Json::Value()));
}

TEST(NSDictionaryBLBTest, GivesBase64OfCompactJsonWithPlainSlashes) {
  Json::Value callback;
  callback["callbackUrl"] = "https://cb.example.com/notify";
  callback["callbackBody"] = "bucket=${bucket}&size=${size}";
  const std::string encoded = base64JsonString(callback);
  Expected<std::string> json = base64Decode(encoded);
  ASSERT_TRUE(json.ok());
  // The keys come out in key order, callbackBody before callbackUrl, and the URL's slashes stay
  // unescaped; either difference fails this comparison.
  EXPECT_EQ(R"({"callbackBody":"bucket=${bucket}&size=${size}","callbackUrl":"https://cb.example.com/notify"})",
            *json);
}

// The callback's parameters reach the console only through the client log, so only while it is on.
TEST(NSDictionaryBLBTest, WritesTheJsonToTheConsoleOnlyWhileTheLogIsOn) {
  // Host probes are swapped for a fake before the log is touched, and cleared again at the end of
  // the test.
  BLBUtil::setHostProbes(std::make_shared<FakeHostProbes>());
  Json::Value callback;
  callback["callbackUrl"] = "https://cb.example.com/notify";

  testing::internal::CaptureStderr();
  base64JsonString(callback);
  // The flush pushes out any line the facility still holds, so an empty capture means nothing was
  // written rather than still pending.
  LogFacility::shared().flush();
  EXPECT_EQ("", testing::internal::GetCapturedStderr());

  BLBLog::enableLog();
  // Only BLBNSLogger is left attached, so the output does not depend on loggers that earlier tests
  // installed.
  LogFacility::shared().removeAllLoggers();
  LogFacility::shared().addLogger(BLBNSLogger::sharedInstance());
  testing::internal::CaptureStderr();
  base64JsonString(callback);
  LogFacility::shared().flush();
  EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find(
                                   "[Debug]: callback json - {\"callbackUrl\":\"https://cb.example.com/notify\"}"));
  BLBLog::disableLog();
  BLBUtil::setHostProbes(nullptr);
}

}  // namespace
}  // namespace doridoraz
