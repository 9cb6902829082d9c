/*
 * Builds a StatisticModel by reading each of its fourteen fields from the member of the same name
 * in a statistics dictionary, through one helper templated on the field's integer type.
 */
#include "signaling/StatisticModel.h"

#include <limits>

#include "signaling/model_readings.h"

namespace doridoraz {

namespace {

template <typename T>
T readField(const Json::Value& dictionary, const char* key) {
  // Passing T's maximum as the cap holds an out-of-range value at that maximum before the cast
  // narrows it: 70000 for the uint16_t sentFrameRate becomes 65535, not a wrapped 4464.
  return static_cast<T>(readUnsigned(dictionary, key, std::numeric_limits<T>::max()));
}

}  // namespace

StatisticModel::StatisticModel(const Json::Value& dictionary)
    : videoSentWidth(readField<uint32_t>(dictionary, "videoSentWidth")),
      videoSentHeight(readField<uint32_t>(dictionary, "videoSentHeight")),
      videoReceivedWidth(readField<uint32_t>(dictionary, "videoReceivedWidth")),
      videoReceivedHeight(readField<uint32_t>(dictionary, "videoReceivedHeight")),
      sentFrameRate(readField<uint16_t>(dictionary, "sentFrameRate")),
      receivedFrameRate(readField<uint16_t>(dictionary, "receivedFrameRate")),
      sentBitRate(readField<uint64_t>(dictionary, "sentBitRate")),
      receivedBitRate(readField<uint64_t>(dictionary, "receivedBitRate")),
      audioRtt(readField<uint32_t>(dictionary, "audioRtt")),
      videoRtt(readField<uint32_t>(dictionary, "videoRtt")),
      audioSentLostRate(readField<uint32_t>(dictionary, "audioSentLostRate")),
      audioReceivedLostRate(readField<uint32_t>(dictionary, "audioReceivedLostRate")),
      videoSentLostRate(readField<uint32_t>(dictionary, "videoSentLostRate")),
      videoReceivedLostRate(readField<uint32_t>(dictionary, "videoReceivedLostRate")) {}

}  // namespace doridoraz
