#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "platform/result.h"

namespace doridoraz {

// What decoding found in a sound: its format and length. The samples are not kept, since nothing plays them.
struct DecodedAudio {
  int32_t sampleRate = 0;  // frames per second, above 0
  int32_t channels = 0;    // above 0
  int64_t frames = 0;      // frames that decoded, above 0

  // frames / sampleRate, cut to whole microseconds.
  std::chrono::microseconds duration() const;
};

// Decodes bytes holding a sound in any format the sound file library reads (WAV, AIFF, CAF, FLAC, Ogg Vorbis or
// Opus, MP3, ...), reading every frame, as a player preparing to play would. Fails (code -1, with the library's
// text) for bytes that hold no such sound, a sound without a frame, or a stream the decoder reports broken.
// Bytes that end early give the frames before the end. Any thread; bytes are outside input.
Expected<DecodedAudio> decodeAudio(std::string_view bytes);

}  // namespace doridoraz
