/*
 * Checks the outgoing message builders against JSON parsed from literal text, so each expectation
 * reads as the wire format. The sender-identity test installs platform hooks and removes them by
 * installing an empty set before it ends.
 */
#include "engine/outgoing_message.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <string>
#include <vector>

#include "engine/safe_json.h"
#include "engine/vexo_platform.h"
#include "testing/engine/engine_test_support.h"

namespace doridoraz {
namespace {

// The tests' configuration, with the version the envelope carries.
VexoSignalingChannelConfig someone() {
  VexoSignalingChannelConfig who = engineTestConfig();
  who.sdkVersion = "2.0.4";
  return who;
}

// Reports the offending text when parsing fails, so a typo in an expected literal shows as its own
// failure and not as a puzzling mismatch.
Json::Value parsed(const std::string& text) {
  Json::Value value;
  EXPECT_TRUE(parseJsonObject(text, value)) << text;
  return value;
}

TEST(OutgoingMessageTest, IdentityHoldsTheNineTextsWithTheGivenNetworkType) {
  // Apart from networkType, the expected texts are the fields of engineTestConfig.
  EXPECT_EQ(parsed(R"({"appkey": "key-1", "userId": "alice", "deviceId": "dev-1", "carriers": "carrier-1",
                       "networkType": "5G", "model": "Model12,1", "platform": "iOS", "os": "iPhone OS",
                       "osVersion": "16.4"})"),
            identityObject(someone(), "5G"));
}

TEST(OutgoingMessageTest, SenderIdentityAsksThePlatformForTheNetworkTypeEachTime) {
  std::string networkType = "4G";
  VexoPlatformHooks hooks;
  // The lambda captures networkType by reference, so changing the local between calls shows
  // whether senderIdentity asks again rather than reusing an earlier answer.
  hooks.vexoGetNetworkType = [&] { return networkType; };
  VexoPlatform::install(hooks);
  EXPECT_EQ(identityObject(someone(), "4G"), senderIdentity(someone()));
  networkType = "WiFi";
  EXPECT_EQ(identityObject(someone(), "WiFi"), senderIdentity(someone()));
  VexoPlatform::install({});
}

TEST(OutgoingMessageTest, LayoutListNamesEachTilesUserUnderTheGivenKey) {
  const std::vector<VexoVideoLayoutItem> items = {{0, 0, 1, 180, 320, "alice"}, {180, 0, 2, 90, 160, "bob"}};
  EXPECT_EQ(parsed(R"({"list": [{"x": 0, "y": 0, "z": 1, "width": 180, "height": 320, "uid": "alice"},
                                {"x": 180, "y": 0, "z": 2, "width": 90, "height": 160, "uid": "bob"}]})")["list"],
            videoLayoutList(items, "uid"));
  EXPECT_EQ("bob", videoLayoutList(items, "userId")[1]["userId"].asString());
  // An empty item list must still give an array, so the service receives [] instead of null.
  EXPECT_TRUE(videoLayoutList({}, "uid").isArray());
  EXPECT_TRUE(videoLayoutList({}, "uid").empty());
}

TEST(OutgoingMessageTest, MessageWrapsTheDataWithServiceNameAndVersion) {
  EXPECT_EQ(parsed(R"({"api": "leaveChannel", "data": {"channelId": "ch-1"}, "serviceName": "norvel",
                       "sdkVersion": "2.0.4"})"),
            outgoingMessage("leaveChannel", parsed(R"({"channelId": "ch-1"})"), someone()));
}

}  // namespace
}  // namespace doridoraz
