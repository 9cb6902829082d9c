/*
 * Fixes the byte layout of the 128-byte statistics snapshot that the media engine fills. The
 * nested structs group its fields. The static_asserts pin every named field's offset and require a
 * little-endian host, so a change to any field, or to the padding the compiler adds, stops the
 * build instead of shifting later fields.
 */
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace doridoraz {

// The statistics snapshot the media engine reports with every statistics callback and the engine hands on by
// value. Its byte layout is fixed (128 bytes, little-endian), since the media engine fills it; fields are named
// after the engine kit properties that receive them. Bytes not named are not read.
struct VexoStats {
  struct LocalVideo {
    uint64_t sentBitrate = 0;
    uint16_t sentFrameRate = 0;
    // Fills bytes 42 to 47 after the 2-byte frame rate, so width lands at 48 as the engine writes
    // it.
    uint8_t reserved[6] = {};
    int32_t width = 0;
    int32_t height = 0;
  };
  // The compiler pads bytes 68 to 71 before receivedBitrate, for its 8-byte alignment. It also
  // pads 84 to 87 after receivedFrameRate, so audioLevel starts at 88.
  struct RemoteVideo {
    int32_t delay = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint64_t receivedBitrate = 0;
    int32_t receivedFrameRate = 0;
  };
  struct AudioLevel {
    uint32_t levelBeforeProcess = 0;
    uint32_t levelAfterProcess = 0;
    uint32_t levelOutput = 0;
  };
  struct Network {
    uint32_t audioSentLostRate = 0;
    uint32_t audioRecvLostRate = 0;
    uint32_t audioRtt = 0;
    uint32_t videoSentLostRate = 0;
    uint32_t videoRecvLostRate = 0;
    uint32_t videoRtt = 0;
  };

  int64_t duration = 0;  // seconds; the engine replaces it with the time since the join
  uint64_t txBytes = 0;
  uint64_t rxBytes = 0;
  // Bytes 28 to 31 after rxKBitRate are padding, because localVideo is 8-byte aligned and starts
  // at 32.
  uint16_t txKBitRate = 0;
  uint16_t rxKBitRate = 0;
  LocalVideo localVideo;
  RemoteVideo remoteVideo;
  AudioLevel audioLevel;
  // network ends at byte 124. The struct's 8-byte alignment pads it to the 128 that the size
  // assert checks.
  Network network;
};

// Fields are read in host byte order, so only a little-endian host reads the engine's bytes
// correctly.
static_assert(std::endian::native == std::endian::little);
static_assert(sizeof(VexoStats) == 128);
static_assert(offsetof(VexoStats, duration) == 0);
static_assert(offsetof(VexoStats, txBytes) == 8);
static_assert(offsetof(VexoStats, rxBytes) == 16);
static_assert(offsetof(VexoStats, txKBitRate) == 24);
static_assert(offsetof(VexoStats, rxKBitRate) == 26);
static_assert(offsetof(VexoStats, localVideo) + offsetof(VexoStats::LocalVideo, sentBitrate) == 32);
static_assert(offsetof(VexoStats, localVideo) + offsetof(VexoStats::LocalVideo, sentFrameRate) == 40);
static_assert(offsetof(VexoStats, localVideo) + offsetof(VexoStats::LocalVideo, width) == 48);
static_assert(offsetof(VexoStats, localVideo) + offsetof(VexoStats::LocalVideo, height) == 52);
static_assert(offsetof(VexoStats, remoteVideo) + offsetof(VexoStats::RemoteVideo, delay) == 56);
static_assert(offsetof(VexoStats, remoteVideo) + offsetof(VexoStats::RemoteVideo, width) == 60);
static_assert(offsetof(VexoStats, remoteVideo) + offsetof(VexoStats::RemoteVideo, height) == 64);
static_assert(offsetof(VexoStats, remoteVideo) + offsetof(VexoStats::RemoteVideo, receivedBitrate) == 72);
static_assert(offsetof(VexoStats, remoteVideo) + offsetof(VexoStats::RemoteVideo, receivedFrameRate) == 80);
static_assert(offsetof(VexoStats, audioLevel) + offsetof(VexoStats::AudioLevel, levelBeforeProcess) == 88);
static_assert(offsetof(VexoStats, audioLevel) + offsetof(VexoStats::AudioLevel, levelAfterProcess) == 92);
static_assert(offsetof(VexoStats, audioLevel) + offsetof(VexoStats::AudioLevel, levelOutput) == 96);
static_assert(offsetof(VexoStats, network) + offsetof(VexoStats::Network, audioSentLostRate) == 100);
static_assert(offsetof(VexoStats, network) + offsetof(VexoStats::Network, audioRecvLostRate) == 104);
static_assert(offsetof(VexoStats, network) + offsetof(VexoStats::Network, audioRtt) == 108);
static_assert(offsetof(VexoStats, network) + offsetof(VexoStats::Network, videoSentLostRate) == 112);
static_assert(offsetof(VexoStats, network) + offsetof(VexoStats::Network, videoRecvLostRate) == 116);
static_assert(offsetof(VexoStats, network) + offsetof(VexoStats::Network, videoRtt) == 120);

}  // namespace doridoraz
