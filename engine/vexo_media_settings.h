#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace doridoraz {

// The server's media settings of a join answer ("dynamicConfig"), as the channel manager reads them and as the
// media engine takes them with the peer connection; the media engine defines what they mean. One record for both
// ends, so that a setting added here reaches the media engine without a copy to keep in step. A new record holds
// the defaults below; a setting that the server does not give keeps its default. Value type.
struct VexoMediaSettings {
  int32_t startBitrate = 0;
  int32_t minBitrate = 0;
  int32_t maxBitrate = 0;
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

  bool operator==(const VexoMediaSettings&) const = default;
};

}  // namespace doridoraz
