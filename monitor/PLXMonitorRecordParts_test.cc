/*
 * Checks the two parts of a monitor record. A user info's dictionary holds only the properties
 * that were set, keeps the kind of each number, copies texts when they are set, and drops a text
 * set to none. A security info turns a token into JSON text that parses back to the token's
 * dictionary, keeps no text for a null token or a value that is not a dictionary, and stores both
 * phone numbers as given.
 */
#include <gtest/gtest.h>
#include <json/reader.h>

#include <memory>
#include <set>
#include <string>

#include "monitor/PLXMonitorSecurityInfo.h"
#include "monitor/PLXMonitorUserInfo.h"
#include "testing/monitor/monitor_test_support.h"

namespace doridoraz {
namespace {

TEST(PLXMonitorUserInfoTest, DictionaryHoldsExactlyTheSetProperties) {
  EXPECT_EQ(std::set<std::string>{}, keysOf(PLXMonitorUserInfo().toDictionary()));
  EXPECT_EQ(std::set<std::string>{"sessionId"}, keysOf(PLXMonitorUserInfo::buildWithSessionId("S")->toDictionary()));

  PLXMonitorUserInfo info;
  info.setDoridoRazType("voip2voip");
  info.setChatType("audio");
  // Zero and false values still count as set, as reasonId 0 shows; only the refused message is
  // missing from the keys.
  info.setResultCode(int64_t{2000000});
  info.setIsReceived(true);
  info.setAudioRtt(12.5);
  info.setReasonId(0);
  info.setData(Json::Value(Json::objectValue));
  info.setMessage(Json::Value("not a dictionary"));  // refused: stays unset
  const Json::Value dictionary = info.toDictionary();
  EXPECT_EQ((std::set<std::string>{"doridoRazType", "chatType", "resultCode", "isReceived", "audioRtt", "reasonId",
                                   "data"}),
            keysOf(dictionary));
  EXPECT_FALSE(info.message());
  EXPECT_EQ("voip2voip", info.doridoRazType());
}

TEST(PLXMonitorUserInfoTest, NumbersKeepTheirKind) {
  PLXMonitorUserInfo info;
  info.setIsStopBySelf(false);
  // A value above the 32-bit range must stay a 64-bit integer and not become a double.
  info.setTimestamp(int64_t{1700000000123});
  info.setVideoRtt(0.25);
  // An unsigned value must read back as 2 and not be turned into a bool.
  info.setRole(2u);
  const Json::Value dictionary = info.toDictionary();
  EXPECT_TRUE(dictionary["isStopBySelf"].isBool());
  EXPECT_TRUE(dictionary["timestamp"].isInt64());
  EXPECT_EQ(1700000000123, dictionary["timestamp"].asInt64());
  EXPECT_TRUE(dictionary["videoRtt"].isDouble());
  EXPECT_FALSE(dictionary["videoRtt"].isIntegral());
  EXPECT_EQ(2u, dictionary["role"].asUInt());
  EXPECT_FALSE(dictionary["role"].isBool());
}

TEST(PLXMonitorUserInfoTest, TextsAreCopiedWhenSet) {
  std::string id = "A";
  PLXMonitorUserInfo info;
  info.setRtcId(id);
  // Changing the caller's string after the set must leave the stored id "A".
  id[0] = 'B';
  EXPECT_EQ("A", info.rtcId());
  EXPECT_EQ("A", info.toDictionary()["rtcId"].asString());
}

TEST(PLXMonitorUserInfoTest, SettingNoneUnsetsAText) {
  PLXMonitorUserInfo info;
  info.setRtcId("alice");
  info.setChannelId("ch");
  info.setRtcId(std::nullopt);
  EXPECT_FALSE(info.rtcId());
  EXPECT_EQ(std::set<std::string>{"channelId"}, keysOf(info.toDictionary()));
}

// buildWithToken needs only a toDictionary method. The non-ASCII name checks that the text
// round-trips beyond ASCII.
struct FakeToken {
  Json::Value toDictionary() const {
    Json::Value dictionary(Json::objectValue);
    dictionary["host"] = "127.0.0.1";
    dictionary["sdkClientPort"] = 8883;
    dictionary["name"] = "名字";
    return dictionary;
  }
};

TEST(PLXMonitorSecurityInfoTest, TokenTextReadsBackAsTheTokensDictionary) {
  const FakeToken token;
  const auto info = PLXMonitorSecurityInfo::buildWithToken(&token);
  ASSERT_TRUE(info->token());
  Json::Value parsed;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  ASSERT_TRUE(reader->parse(info->token()->data(), info->token()->data() + info->token()->size(), &parsed, nullptr));
  EXPECT_EQ(token.toDictionary(), parsed);
  EXPECT_FALSE(info->calleePhoneNumber());

  // With nullptr the template argument must be named explicitly, because nothing can be deduced
  // from a null pointer.
  EXPECT_FALSE(PLXMonitorSecurityInfo::buildWithToken<FakeToken>(nullptr)->token());
  EXPECT_FALSE(PLXMonitorSecurityInfo::buildWithTokenDict(Json::Value("x"))->token());
  // An empty object still gives a text, "{}", whereas a string value gives none.
  EXPECT_EQ("{}", PLXMonitorSecurityInfo::buildWithTokenDict(Json::Value(Json::objectValue))->token());
}

TEST(PLXMonitorSecurityInfoTest, NumbersAreKept) {
  const auto info = PLXMonitorSecurityInfo::buildWithCalleePhoneNumber_calleeShowNumber("13800000000", "95000");
  EXPECT_EQ("13800000000", info->calleePhoneNumber());
  EXPECT_EQ("95000", info->calleeShowNumber());
  EXPECT_FALSE(info->token());
}

}  // namespace
}  // namespace doridoraz
