/*
 * Tests the record builder on the shared monitor fixture, which holds the device facts (facts_),
 * the core ids (core_), the network state (network_) and the clock (env_). Each test builds a
 * record, then checks its exact key sets with keysOf and its values. For secrets, it decrypts "s"
 * with the test key and vector and compares the plain JSON.
 */
#include "monitor/PLXUploadInfoBuilder.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "platform/aes.h"
#include "platform/base64.h"
#include "testing/monitor/monitor_test_support.h"

namespace doridoraz {
namespace {

// The thirteen keys that addDeviceKeys writes into both the monitor content "c" and the log object
// "u".
const std::set<std::string> kDeviceKeys = {
    "appVersion", "bundleId", "osVersion",      "deviceBrand", "deviceName",    "networkType", "sdkVersion",
    "uniqueId",   "traceId",  "monitorVersion", "osType",      "rtcSdkVersion", "mqttVersion"};

// The plain text that "s" encrypts under the test cipher; none when it does not decrypt.
std::optional<std::string> decrypted(const Json::Value& s) {
  // Any decode or decrypt failure gives none, so a test can tell an unreadable "s" from a readable
  // one.
  auto cipher = base64Decode(s.asString());
  if (!cipher.ok()) {
    return std::nullopt;
  }
  auto plain = aesCbcDecrypt(kTestAesKey, kTestAesIv, *cipher);
  if (!plain.ok()) {
    return std::nullopt;
  }
  return *plain;
}

class PLXUploadInfoBuilderTest : public MonitorServicesTest {};

TEST_F(PLXUploadInfoBuilderTest, MonitorRecordHasItsSixKeysAndTheDeviceFacts) {
  // Only some facts are set; the others show how an unset fact is written.
  facts_->set("rtcAppVersion", "3.1.4");
  facts_->set("rtcSDKVersion", "1.8.0");
  facts_->set("vexoSdkVersion", "7.2");
  facts_->set("rtcTraceId", "TRACE");
  core_->setRtcId("alice");
  core_->setPartnerId(100042);
  PLXMonitorUserInfo userInfo;
  userInfo.setSessionId("S1");
  const Json::Value record = PLXUploadInfoBuilder::buildMonitorWithAction_uploadInfo_securityInfo_apiLevel(
      "sdk.config", &userInfo, nullptr, PLXNumber(1));

  // A monitor record has exactly six top-level keys, whatever the input.
  EXPECT_EQ((std::set<std::string>{"osType", "c", "u", "action", "s", "apiLevel"}), keysOf(record));
  EXPECT_EQ("iOS", record["osType"].asString());
  EXPECT_EQ("sdk.config", record["action"].asString());
  EXPECT_EQ("", record["s"].asString());
  EXPECT_EQ(1, record["apiLevel"].asInt());

  std::set<std::string> contentKeys = kDeviceKeys;
  contentKeys.insert("createTime");
  const Json::Value& content = record["c"];
  EXPECT_EQ(contentKeys, keysOf(content));
  // createTime is the manual clock's milliseconds at build time.
  EXPECT_EQ(env_.manualClock().nowMs(), content["createTime"].asInt64());
  EXPECT_EQ("3.1.4", content["appVersion"].asString());
  EXPECT_EQ("7.2", content["rtcSdkVersion"].asString());
  EXPECT_EQ("TRACE", content["traceId"].asString());
  EXPECT_EQ("2.0", content["monitorVersion"].asString());
  EXPECT_EQ("", content["mqttVersion"].asString());  // an absent fact is the empty text

  // "u" holds only the session id the reporter set plus the two stamped ids.
  EXPECT_EQ((std::set<std::string>{"sessionId", "rtcId", "partnerId"}), keysOf(record["u"]));
  EXPECT_EQ("alice", record["u"]["rtcId"].asString());
  EXPECT_EQ(100042, record["u"]["partnerId"].asInt64());
  // The stamp also changes the caller's own object.
  EXPECT_EQ("alice", userInfo.rtcId());  // stamped into the reporter's part
}

TEST_F(PLXUploadInfoBuilderTest, MissingPartsAreEmptyNotAbsent) {
  const Json::Value record = PLXUploadInfoBuilder::buildMonitorWithAction_uploadInfo_securityInfo_apiLevel(
      std::nullopt, nullptr, nullptr, std::nullopt);
  EXPECT_TRUE(record["u"].isObject());
  EXPECT_TRUE(record["u"].empty());
  EXPECT_EQ("", record["action"].asString());
  EXPECT_EQ("", record["apiLevel"].asString());

  // Nobody signed in: the stamp unsets an id the reporter had set.
  PLXMonitorUserInfo userInfo;
  userInfo.setRtcId("stale");
  const Json::Value stamped = PLXUploadInfoBuilder::buildMonitorWithAction_uploadInfo_securityInfo_apiLevel(
      "x", &userInfo, nullptr, std::nullopt);
  // With nobody signed in, the stamp removes "stale", but partnerId is still written.
  EXPECT_EQ((std::set<std::string>{"partnerId"}), keysOf(stamped["u"]));
}

TEST_F(PLXUploadInfoBuilderTest, NetworkTypeOfRecords) {
  struct Case {
    NetworkReachability reachability;
    std::optional<std::string> radio;
    const char* written;
  };
  // WiFi gets "+mobile" added; other types, like the LTE radio's "4G" or "NoInternet", pass
  // through unchanged.
  const Case cases[] = {
      {NetworkReachability::kViaWiFi, std::nullopt, "WiFi+mobile"},
      {NetworkReachability::kViaWWAN, "CTRadioAccessTechnologyLTE", "4G"},
      {NetworkReachability::kNotReachable, std::nullopt, "NoInternet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    network_->set(c.reachability, c.radio);
    // Both record kinds must write the same network type.
    EXPECT_EQ(c.written, PLXUploadInfoBuilder::buildContent()["networkType"].asString());
    EXPECT_EQ(c.written, PLXUploadInfoBuilder::buildLoggerWithContent_level_securityDic(
                             "l", "info", std::nullopt)["u"]["networkType"]
                             .asString());
  }
}

TEST_F(PLXUploadInfoBuilderTest, SecurityPartTravelsOnlyEncrypted) {
  const auto numbers = PLXMonitorSecurityInfo::buildWithCalleePhoneNumber_calleeShowNumber("13800000000", "95000");
  PLXMonitorSecurityInfo emptyNumberAndToken;
  emptyNumberAndToken.setCalleePhoneNumber("");
  // A token with line breaks and quotes checks that the secret JSON escapes it and that it
  // decrypts unchanged.
  emptyNumberAndToken.setToken("{\n  \"k\" : 1\n}");
  PLXMonitorSecurityInfo onlyEmptyNumber;
  onlyEmptyNumber.setCalleePhoneNumber("");
  const PLXMonitorSecurityInfo nothing;
  struct Case {
    const char* name;
    const PLXMonitorSecurityInfo* info;
    const char* expected;  // the JSON that "s" encrypts; null: "s" is empty
  };
  // Emptiness is judged over all three fields. A set but empty number on its own gives no "s", but
  // next to a token it is written as the empty text.
  const Case cases[] = {
      {"numbers", numbers.get(), R"({"calleePhoneNumber": "13800000000", "calleeShowNumber": "95000"})"},
      {"empty number and token", &emptyNumberAndToken, R"({"calleePhoneNumber": "", "token": "{\n  \"k\" : 1\n}"})"},
      {"only an empty number", &onlyEmptyNumber, nullptr},
      {"nothing set", &nothing, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json::Value record =
        PLXUploadInfoBuilder::buildMonitorWithAction_uploadInfo_securityInfo_apiLevel("x", nullptr, c.info, 1);
    if (c.expected == nullptr) {
      EXPECT_EQ("", record["s"].asString());
      continue;
    }
    const std::optional<std::string> plain = decrypted(record["s"]);
    ASSERT_TRUE(plain) << record["s"].asString();
    // Compared as parsed JSON, so key order and spacing do not matter.
    EXPECT_EQ(parsedJson(c.expected), parsedJson(*plain));
    // The secret text is in its indented form, line breaks included.
    EXPECT_NE(std::string::npos, plain->find('\n'));  // the indented form
    // The phone number must not appear in clear anywhere in the record.
    EXPECT_EQ(std::string::npos, record.toStyledString().find("13800000000"));
  }
}

TEST_F(PLXUploadInfoBuilderTest, WithoutAUsableCipherNothingSecretIsWritten) {
  const auto numbers = PLXMonitorSecurityInfo::buildWithCalleePhoneNumber_calleeShowNumber("13800000000", "95000");
  Json::Value secrets(Json::objectValue);
  secrets["password"] = "hunter2";
  for (const auto& [key, iv] :
       {std::pair{"", kTestAesIv}, std::pair{"a1b2c3d4e5f6071", kTestAesIv}, std::pair{kTestAesKey, ""}}) {
    SCOPED_TRACE(std::string(key) + "|" + iv);
    // changeSettings applies each key and vector pair before both records are built.
    changeSettings([&](PLXMonitorSettings& settings) {
      settings.recordsAesKey = key;
      settings.recordsAesIv = iv;
    });
    const Json::Value monitor =
        PLXUploadInfoBuilder::buildMonitorWithAction_uploadInfo_securityInfo_apiLevel("x", nullptr, numbers.get(), 1);
    const Json::Value log = PLXUploadInfoBuilder::buildLoggerWithContent_level_securityDic("l", "info", secrets);
    EXPECT_EQ("", monitor["s"].asString());
    EXPECT_EQ("", log["s"].asString());
    // Neither record may contain a secret in clear anywhere.
    const std::string written = monitor.toStyledString() + log.toStyledString();
    EXPECT_EQ(std::string::npos, written.find("13800000000"));
    EXPECT_EQ(std::string::npos, written.find("hunter2"));
  }
}

TEST_F(PLXUploadInfoBuilderTest, LogRecordHasItsThreeKeysAndTheLogObject) {
  facts_->set("rtcExtensionData", "ext");
  core_->setPartnerId(7);
  const Json::Value record =
      PLXUploadInfoBuilder::buildLoggerWithContent_level_securityDic("a line", "warn", std::nullopt);
  EXPECT_EQ((std::set<std::string>{"u", "osType", "s"}), keysOf(record));
  EXPECT_EQ("", record["s"].asString());
  std::set<std::string> logKeys = kDeviceKeys;
  // A log object has the device keys plus five of its own; the monitor content's "createTime" is
  // spelled "createtime" here.
  logKeys.insert({"level", "createtime", "content", "et", "partnerId"});
  const Json::Value& log = record["u"];
  EXPECT_EQ(logKeys, keysOf(log));  // no call, nobody signed in: no "channelId", no "rtcId"
  EXPECT_EQ("warn", log["level"].asString());
  EXPECT_EQ("a line", log["content"].asString());
  EXPECT_EQ("ext", log["et"].asString());
  // createtime is the manual clock's time as formatted by PLXCommonUtils::formatterDate.
  EXPECT_EQ("2023年11月15日 06:13:20", log["createtime"].asString());
  // partnerId must be an Int64 value, not text or a double.
  EXPECT_TRUE(log["partnerId"].isInt64());
  EXPECT_EQ(7, log["partnerId"].asInt64());

  // Empty ids count as absent, so the key set stays the same as before.
  core_->setChannelId("");
  core_->setRtcId("");
  // {} here is an empty optional, so no secret dictionary is given.
  EXPECT_EQ(logKeys, keysOf(PLXUploadInfoBuilder::buildLoggerWithContent_level_securityDic("l", "info", {})["u"]));
  core_->setChannelId("ch-1");
  core_->setRtcId("alice");
  // With both ids non-empty, both keys appear.
  const Json::Value inCall = PLXUploadInfoBuilder::buildLoggerWithContent_level_securityDic("l", "info", {})["u"];
  EXPECT_EQ("ch-1", inCall["channelId"].asString());
  EXPECT_EQ("alice", inCall["rtcId"].asString());
}

TEST_F(PLXUploadInfoBuilderTest, SecretDictionaryBecomesEncryptedTexts) {
  // An empty object is still encrypted, and it decrypts back to an empty object.
  const Json::Value empty =
      PLXUploadInfoBuilder::buildLoggerWithContent_level_securityDic("l", "info", Json::Value(Json::objectValue));
  ASSERT_TRUE(decrypted(empty["s"]));
  EXPECT_EQ(Json::Value(Json::objectValue), parsedJson(*decrypted(empty["s"])));

  // One member of each JSON kind.
  const Json::Value secrets = parsedJson(R"({"text": "t", "whole": 12, "negative": -3, "real": 0.5, "flag": true,
                                        "none": null, "list": [1, "a"], "map": {"k": "v"}})");
  const Json::Value record = PLXUploadInfoBuilder::buildLoggerWithContent_level_securityDic("l", "info", secrets);
  const std::optional<std::string> plain = decrypted(record["s"]);
  ASSERT_TRUE(plain) << record["s"].asString();
  const Json::Value texts = parsedJson(*plain);
  // Every member is kept, null included, and every value becomes text.
  EXPECT_EQ(keysOf(secrets), keysOf(texts));
  for (const std::string& name : texts.getMemberNames()) {
    EXPECT_TRUE(texts[name].isString()) << name;
  }
  EXPECT_EQ("t", texts["text"].asString());
  EXPECT_EQ("12", texts["whole"].asString());
  EXPECT_EQ("-3", texts["negative"].asString());
  // 0.5 is written in its shortest form.
  EXPECT_EQ("0.5", texts["real"].asString());
  EXPECT_EQ("1", texts["flag"].asString());
  // null becomes the empty text.
  EXPECT_EQ("", texts["none"].asString());
  // Arrays and objects become JSON text that parses back to the same value.
  EXPECT_EQ(secrets["list"], parsedJson(texts["list"].asString()));
  EXPECT_EQ(secrets["map"], parsedJson(texts["map"].asString()));
  // Nested objects are written in indented form.
  EXPECT_NE(std::string::npos, texts["map"].asString().find('\n'));
}

}  // namespace
}  // namespace doridoraz
