#pragma once

#include <string>

namespace doridoraz {

// The identity every engine analytics record carries: the business id, the channel and the local user of the
// latest successful join. A value.
struct VexoQeConfig {
  std::string bizId;
  std::string channelId;
  std::string userId;

  bool operator==(const VexoQeConfig&) const = default;
};

}  // namespace doridoraz
