/*
 * Checks the carrier mapping case by case: each of the three table names maps to its engine name,
 * while an unknown name, a table name with a trailing space and an absent name pass through
 * unchanged. It also checks that the model follows whatever the simulation reports.
 */
#include "bridge/VEXOUtils.h"

#include <gtest/gtest.h>

#include "platform/device_simulation.h"

namespace doridoraz {
namespace {

TEST(VEXOUtilsTest, HomeCarriersAreNamedForTheEngineOthersPassThrough) {
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {"中国联通", "china_unicom"},     {"中国移动", "china_mobile"}, {"中国电信", "china_telecom"},
      {"Other Mobile", "Other Mobile"}, {"中国移动 ", "中国移动 "},   {std::nullopt, std::nullopt},
  };
  for (const auto& [reported, forEngine] : cases) {
    SCOPED_TRACE(reported.value_or("(none)"));
    DeviceSimulation::shared().setCarrierName(reported);
    EXPECT_EQ(forEngine, VEXOUtils::currentCarrierName());
  }
}

TEST(VEXOUtilsTest, ModelIsTheMachineIdentifier) {
  // Even before a model is set, the simulation reports a non-empty identifier.
  EXPECT_FALSE(VEXOUtils::currentDeviceModel().empty());
  DeviceSimulation::shared().setMachineModel("Model12,1");
  EXPECT_EQ("Model12,1", VEXOUtils::currentDeviceModel());
}

}  // namespace
}  // namespace doridoraz
