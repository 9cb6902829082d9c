#pragma once

#include <string>

namespace doridoraz {

// The identity the engine kit gives the manager when it makes it: UTF-8 texts, copied by value.
struct VexoManagerLiveOption {
  std::string userId;
  std::string appKey;
  std::string serviceName;
  std::string deviceId;
};

}  // namespace doridoraz
