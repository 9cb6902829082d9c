#pragma once

#include <string>

#include "platform/export.h"

namespace doridoraz {

// The identity an engine kit set-up runs under. A plain value; the kit copies what it needs at once. An absent
// text of the platform is the empty string here, which is also what the kit would make of it.
struct DORIDORAZ_EXPORT VEXOEngineKitOptions {
  // "norvel" from the façade; "rereviva" and "wembla_live" make the kit start the media engine at set-up.
  std::string serviceName;
  // The user id the engine signs its messages with.
  std::string userId;
  std::string appKey;
  std::string deviceId;

  // A record with all four texts empty.
  static VEXOEngineKitOptions defaultOptions() { return {}; }
};

}  // namespace doridoraz
