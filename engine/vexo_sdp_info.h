#pragma once

#include <string>

namespace doridoraz {

// A session description. On the wire the flag is the "type" "offer" (true) or "answer" (false).
struct VexoSdpInfo {
  std::string sdp;
  bool isOffer = false;
};

}  // namespace doridoraz
