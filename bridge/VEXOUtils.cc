/*
 * Turns the carrier name reported by the device simulation into the name the engine expects. It
 * looks the name up in a three-entry table, which matches only the exact text. Any other name, and
 * an absent name, is returned unchanged. The device model is passed straight through from the
 * simulation.
 */
#include "bridge/VEXOUtils.h"

#include "platform/device_simulation.h"

namespace doridoraz {

namespace {

struct CarrierName {
  const char* reported;
  const char* forEngine;
};

// Compared byte for byte, so a reported name with extra spaces or different case falls through
// unchanged.
constexpr CarrierName kCarrierNames[] = {
    {"中国联通", "china_unicom"},
    {"中国移动", "china_mobile"},
    {"中国电信", "china_telecom"},
};

}  // namespace

std::optional<std::string> VEXOUtils::currentCarrierName() {
  std::optional<std::string> name = DeviceSimulation::shared().carrierName();
  if (name) {
    for (const auto& carrier : kCarrierNames) {
      if (*name == carrier.reported) {
        return std::string(carrier.forEngine);
      }
    }
  }
  return name;
}

std::string VEXOUtils::currentDeviceModel() { return DeviceSimulation::shared().machineModel(); }

}  // namespace doridoraz
