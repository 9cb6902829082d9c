#pragma once

#include <optional>
#include <string>

namespace doridoraz {

// Device facts the bridge hands to the engine at session start. Any thread.
class VEXOUtils {
 public:
  VEXOUtils() = delete;

  // The carrier of the subscriber's cellular provider, the three home carriers named "china_unicom",
  // "china_mobile" and "china_telecom", any other name unchanged; absent without a SIM or carrier.
  static std::optional<std::string> currentCarrierName();
  // The machine identifier the system reports.
  static std::string currentDeviceModel();
};

}  // namespace doridoraz
