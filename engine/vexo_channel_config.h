#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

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
  int32_t startBitrate = 0;
  int32_t minBitrate = 0;
  int32_t maxBitrate = 0;
  // The server's dynamic media settings. All but dapt, vmi and enss go to the media engine as they are.
  bool gccS = true;
  std::array<int64_t, 10> gccRtt = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  std::array<float, 10> gccLoss = {-1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f};
  int32_t gop2 = 2;
  int32_t h264_gopf = 50;
  bool useDRL = false;
  float h264_drl = 1.1f;
  bool h264_rt = true;
  int32_t h264_pl = 1;
  int32_t h264_em = 1;
  int32_t fps = 25;
  int32_t acat = 0;
  bool sacat2 = true;
  int32_t anack = 1;
  int32_t icrt = 5000;   // milliseconds
  int32_t icwt = 60000;  // milliseconds
  int32_t icdt = 60000;  // milliseconds
  bool dapt = false;     // true: no relay speed test after the join
  int32_t vmi = 10;      // milliseconds between two speed-test packets
  int32_t afec = 0;
  int32_t afecrate = 100;
  int32_t ffmf = 4;
  int32_t ffmt = 0;
  bool enqp = false;
  bool encpu = false;
  int32_t maxqp = 39;
  int32_t minqp = 28;
  bool enss = true;  // whether the analytics record reports the signal strength
  int32_t ns = -1;
  std::string mpbr = "48000";

  bool operator==(const VexoChannelConfig&) const = default;
};

}  // namespace doridoraz
