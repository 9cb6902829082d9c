#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/vexo_media_settings.h"

namespace doridoraz {

// One relay server as the server names it in the answer to "joinChannel".
struct VexoTurnServer {
  std::string address;  // a prefix, the host and the port joined by colons
  std::string username;
  std::string password;

  bool operator==(const VexoTurnServer&) const = default;
};

// The channel configuration that the channel manager builds from the answer to "joinChannel" and from
// "updateConfig", and hands to the engine. A new record holds the defaults below; a setting that the server does
// not give keeps its default. Value type.
struct VexoChannelConfig {
  std::string errorMsg;    // the server's error text
  std::string outerBizId;  // the business id
  std::vector<VexoTurnServer> turnServers;
  std::vector<std::string> userList;  // the users already in the channel
  // The server's dynamic media settings, which go to the media engine as they are.
  VexoMediaSettings media;
  // The server's dynamic settings that stay in the engine.
  bool dapt = false;  // true: no relay speed test after the join
  int32_t vmi = 10;   // milliseconds between two speed-test packets
  bool enss = true;   // whether the analytics record reports the signal strength

  bool operator==(const VexoChannelConfig&) const = default;
};

}  // namespace doridoraz
