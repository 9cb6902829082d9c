#pragma once

#include <cstdint>

namespace doridoraz {

// One statistics snapshot as the engine kit hands it to its delegate, with its four parts. The manager fills it
// from the engine's VexoStats field by field; plain values, copied freely.

struct VEXOEngineKitLocalVideoStats {
  uint64_t sentBitrate = 0;
  uint16_t sentFrameRate = 0;
  int32_t width = 0;
  int32_t height = 0;
};

struct VEXOEngineKitRemoteVideoStats {
  int32_t delay = 0;
  int32_t width = 0;
  int32_t height = 0;
  uint64_t receivedBitrate = 0;
  int32_t receivedFrameRate = 0;
};

struct VEXOEngineKitAudioLevelStats {
  uint32_t levelBeforeProcess = 0;
  uint32_t levelAfterProcess = 0;
  uint32_t levelOutput = 0;
};

// Loss rates and round-trip times as the media engine reports them.
struct VEXOEngineKitNetworkStats {
  uint32_t audioSentLostRate = 0;
  uint32_t audioRecvLostRate = 0;
  uint32_t audioRtt = 0;
  uint32_t videoSentLostRate = 0;
  uint32_t videoRecvLostRate = 0;
  uint32_t videoRtt = 0;
};

struct VEXOEngineKitStatsInfo {
  // Whole seconds since the join started.
  int64_t duration = 0;
  uint64_t txBytes = 0;
  uint64_t rxBytes = 0;
  // kbit/s.
  uint16_t txKBitRate = 0;
  uint16_t rxKBitRate = 0;
  VEXOEngineKitLocalVideoStats localVideoStats;
  VEXOEngineKitRemoteVideoStats remoteVideoStats;
  VEXOEngineKitAudioLevelStats audioLevelStats;
  VEXOEngineKitNetworkStats networkStats;
};

}  // namespace doridoraz
