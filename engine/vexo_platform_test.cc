#include "engine/vexo_platform.h"

#include <gtest/gtest.h>

namespace doridoraz {
namespace {

TEST(VexoPlatformTest, WithoutHooksEveryAnswerIsHarmless) {
  VexoPlatform::install({});
  const uint8_t marker = 1;
  const uint8_t* bytes = &marker;
  int32_t length = 7;
  VexoPlatform::dataUseZLibCompressWithDataCpp("text", bytes, length);
  EXPECT_EQ(nullptr, bytes);
  EXPECT_EQ(0, length);
  EXPECT_EQ("error", VexoPlatform::vexoGetNetworkType());
  EXPECT_EQ(0, VexoPlatform::vexoGetNetworkTypeInt());
  EXPECT_EQ(0, VexoPlatform::vexoGetSignalStrength());
  EXPECT_EQ(0, VexoPlatform::getVexoCurrentBattery());
  EXPECT_FALSE(VexoPlatform::getCameraAuthorization());
  EXPECT_FALSE(VexoPlatform::getMicrophoneAuthorization());
  EXPECT_EQ(nullptr, VexoPlatform::VexoMediaEngineCreate());
  EXPECT_EQ(0, VexoPlatform::VexoSendQeData({{"k", "v"}}));
  VexoPlatform::sendVexoAPIQEData("u", "d", "c", "p");
  VexoPlatform::sendVexoHuboQEData("u", "d", "c", true);
  VexoPlatform::uploadVexoQLog("t", "r", "g", "u", "d");
  VexoPlatform::on_vexo_log_callback(40000, "line");
}

TEST(VexoPlatformTest, UpdateChangesSomeHooksAndKeepsTheOthers) {
  VexoPlatformHooks hooks;
  hooks.vexoGetNetworkType = [] { return std::string("4G"); };
  VexoPlatform::install(hooks);
  VexoPlatform::update([](VexoPlatformHooks& h) { h.getVexoCurrentBattery = [] { return 85; }; });
  EXPECT_EQ("4G", VexoPlatform::vexoGetNetworkType());
  EXPECT_EQ(85, VexoPlatform::getVexoCurrentBattery());
  VexoPlatform::install({});
  EXPECT_EQ("error", VexoPlatform::vexoGetNetworkType());
}

TEST(VexoPlatformTest, HookMayReplaceTheHooksWhileItRuns) {
  VexoPlatformHooks hooks;
  hooks.vexoGetNetworkType = [] {
    VexoPlatform::install({});
    return std::string("WiFi");
  };
  VexoPlatform::install(hooks);
  EXPECT_EQ("WiFi", VexoPlatform::vexoGetNetworkType());
  EXPECT_EQ("error", VexoPlatform::vexoGetNetworkType());
}

}  // namespace
}  // namespace doridoraz
