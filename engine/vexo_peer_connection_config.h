#pragma once

#include <vector>

#include "engine/vexo_ice_server.h"
#include "engine/vexo_media_settings.h"

namespace doridoraz {

// What the media engine's createPeerConnection receives: the relay servers and the media settings of the join
// answer (VexoChannelConfig). A value.
struct VexoPeerConnectionConfig {
  std::vector<VexoIceServer> iceServers;  // one per relay server of the join answer, in its order
  VexoMediaSettings media;
};

}  // namespace doridoraz
