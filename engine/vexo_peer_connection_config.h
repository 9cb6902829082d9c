#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/vexo_ice_server.h"

namespace doridoraz {

// What the media engine's createPeerConnection receives: the relay servers and the media settings of the join
// answer (VexoChannelConfig), field for field. The media engine defines what the settings mean. A value.
struct VexoPeerConnectionConfig {
  std::vector<VexoIceServer> iceServers;  // one per relay server of the join answer, in its order
  int32_t startBitrate = 0;
  int32_t minBitrate = 0;
  int32_t maxBitrate = 0;
  bool gccS = true;
  std::array<int64_t, 10> gccRtt = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  std::array<float, 10> gccLoss = {-1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f};
  int32_t gop2 = 2;
  bool useDRL = false;
  int32_t h264_gopf = 50;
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
  int32_t afec = 0;
  int32_t afecrate = 100;
  int32_t ffmf = 4;
  int32_t ffmt = 0;
  bool enqp = false;
  bool encpu = false;
  int32_t maxqp = 39;
  int32_t minqp = 28;
  int32_t ns = -1;
  std::string mpbr = "48000";
};

}  // namespace doridoraz
