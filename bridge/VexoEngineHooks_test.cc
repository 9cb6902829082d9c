/*
 * Two tests check the installed hooks. The first sends a call message through the signaling
 * channel manager, then inflates the bytes handed to the event handler and checks the resulting
 * JSON. The second installs its own analytics relay, installs the bridge hooks twice, and checks
 * that its relay survives and that each probe answers. Each test ends by installing an empty hook
 * table so the next test starts clean.
 */
#include "bridge/VexoEngineHooks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <json/reader.h>

#include <string>
#include <vector>

#include "bridge/MFZLibUtils.h"
#include "engine/vexo_log.h"
#include "engine/vexo_platform.h"
#include "engine/vexo_signaling_channel_mgr.h"
#include "platform/device_simulation.h"
#include "testing/mock_time.h"
#include "testing/mock_vexo_native_engine_event_handler.h"

namespace doridoraz {
namespace {

using testing::_;
using testing::NiceMock;

TEST(VexoEngineHooksTest, EngineMessagesLeaveThroughTheBridgeCodec) {
  MockTimeEnvironment env;
  // Keeps the console quiet; the test only reads what reaches the event handler.
  VexoSetConsoleLogSwitch(false);
  installVexoEngineHooks();
  NiceMock<MockVexoNativeEngineEventHandler> events;
  std::vector<uint8_t> handed;
  std::string seqId;
  EXPECT_CALL(events, onSendingSignalingMessage("call", "c1", _, "bob", _, _))
      .WillOnce([&](const std::string&, const std::string&, const std::string& id, const std::string&,
                    const uint8_t* data, int length) {
        seqId = id;
        handed.assign(data, data + length);
      });
  VexoSignalingChannelMgr channel(&events);
  Json::Value message;
  message["api"] = "call";
  message["data"]["channelId"] = "c1";
  message["data"]["calleeUserInfo"]["userId"] = "bob";
  message["data"]["callerUserInfo"]["networkType"] = VexoPlatform::vexoGetNetworkType();
  message["serviceName"] = "norvel";
  message["sdkVersion"] = "2.0.4";
  ASSERT_EQ(VexoSignalingChannelMgr::kSent, channel.sendMessage(message));

  ASSERT_GE(handed.size(), 2u);
  // The first two bytes must match the header the bridge compressor writes before the payload is
  // inflated.
  EXPECT_EQ(0x78, handed[0]);
  EXPECT_EQ(0xDA, handed[1]);
  const auto inflated = MFZLibUtils::dataUseZLibDecompressWithData(handed);
  ASSERT_TRUE(inflated);
  Json::Value parsed;
  ASSERT_TRUE(Json::Reader().parse(std::string(inflated->begin(), inflated->end()), parsed));
  // The sequence id is the mock clock's start time in milliseconds with "1" appended. The inflated
  // body must carry the same id.
  EXPECT_EQ(std::to_string(ManualClock::kDefaultStartMs) + "1", seqId);
  EXPECT_EQ(seqId, parsed["seqId"].asString());
  // No manager exists here, so the network probe answers "error".
  EXPECT_EQ("error", parsed["data"]["callerUserInfo"]["networkType"].asString());
  VexoPlatform::install({});
}

TEST(VexoEngineHooksTest, InstallsTheProbesAndKeepsOtherHooks) {
  int records = 0;
  VexoPlatformHooks hooks;
  hooks.sendVexoAPIQEData = [&](const std::string&, const std::string&, const std::string&, const std::string&) {
    ++records;
  };
  VexoPlatform::install(hooks);
  installVexoEngineHooks();
  // The second install must leave the test's relay in place, so one send below counts exactly one
  // record.
  installVexoEngineHooks();

  VexoPlatform::sendVexoAPIQEData("u", "d", "c", "p");
  EXPECT_EQ(1, records);
  DeviceSimulation::shared().setBatteryLevel(0.42f);
  // A level of 0.42 is reported as 42.
  EXPECT_EQ(42, VexoPlatform::getVexoCurrentBattery());
  EXPECT_TRUE(VexoPlatform::getCameraAuthorization());
  EXPECT_TRUE(VexoPlatform::getMicrophoneAuthorization());
  EXPECT_EQ("error", VexoPlatform::vexoGetNetworkType());
  const uint8_t* bytes = nullptr;
  int32_t length = 0;
  VexoPlatform::dataUseZLibCompressWithDataCpp("{}", bytes, length);
  EXPECT_NE(nullptr, bytes);
  EXPECT_GT(length, 0);
  VexoPlatform::install({});
}

}  // namespace
}  // namespace doridoraz
