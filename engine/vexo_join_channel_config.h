#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/vexo_engine_enums.h"
#include "engine/vexo_video_layout.h"

namespace doridoraz {

// The engine's record of its current channel, filled by several engine operations and handed to the channel
// manager's join.
struct VexoJoinChannelConfig {
  std::string channelId;  // empty: no current channel
  std::string callType;   // "live", "chat" or "conference"
  int32_t allowVideo = 0;
  std::string outerBizId;
  bool broadcaster = false;
  int32_t width = kVexoDefaultVideoSize.width;
  int32_t height = kVexoDefaultVideoSize.height;
  int32_t fps = kVexoDefaultVideoSize.fps;
  int32_t bitrate = 0;
  std::string rtmpUrl;
  int32_t minBitrate = 0;
  int32_t maxBitrate = 0;
  int32_t startBitrate = 0;
  std::vector<VexoVideoLayoutItem> layoutItems;
  int32_t videoLayoutBGColor = 0;
  int32_t layoutFrameWidth = 0;
  int32_t layoutFrameHeight = 0;
  int32_t creator = 0;  // 1 when this engine made the channel id with createChannel
  int32_t queryUser = 0;
};

}  // namespace doridoraz
