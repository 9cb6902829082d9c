#pragma once

#include <json/value.h>

#include <cstdint>

namespace doridoraz {

// Media statistics handed to the host. Every field is read from the member of the same name of a statistics
// dictionary by the unsigned reading (a fraction is dropped, a negative or non-numeric value is 0, a value beyond
// the field's range is held to its maximum); 0 when the member is missing. A plain value.
struct StatisticModel {
  StatisticModel() = default;
  explicit StatisticModel(const Json::Value& dictionary);

  bool operator==(const StatisticModel&) const = default;

  uint32_t videoSentWidth = 0;
  uint32_t videoSentHeight = 0;
  uint32_t videoReceivedWidth = 0;
  uint32_t videoReceivedHeight = 0;
  uint16_t sentFrameRate = 0;
  uint16_t receivedFrameRate = 0;
  uint64_t sentBitRate = 0;
  uint64_t receivedBitRate = 0;
  uint32_t audioRtt = 0;
  uint32_t videoRtt = 0;
  uint32_t audioSentLostRate = 0;
  uint32_t audioReceivedLostRate = 0;
  uint32_t videoSentLostRate = 0;
  uint32_t videoReceivedLostRate = 0;
};

}  // namespace doridoraz
