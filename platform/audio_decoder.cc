/*
 * Decodes a sound held in memory through the sound file library's virtual I/O, reading it in
 * chunks only to count frames and keep its rate and channels. SoundFile closes the library's
 * handle on every return path, and failure() gives each message the one prefix the tests look for.
 */
#include "platform/audio_decoder.h"

#include <sndfile.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/sound_file_memory.h"

namespace doridoraz {

namespace {

// Samples read at a time, whatever the number of channels.
constexpr sf_count_t kChunkSamples = 16384;

struct SoundFileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};
using SoundFile = std::unique_ptr<SNDFILE, SoundFileCloser>;

Result failure(const std::string& what) {
  return Result::failure(Result::kGeneric, "cannot decode the sound: " + what);
}

}  // namespace

std::chrono::microseconds DecodedAudio::duration() const {
  if (sampleRate <= 0 || frames <= 0) {
    return std::chrono::microseconds(0);
  }
  constexpr int64_t kPerSecond = 1'000'000;
  const int64_t seconds = frames / sampleRate;
  // The minus one leaves room for the sub-second part added below, so seconds * kPerSecond plus
  // under one second cannot overflow.
  if (seconds > std::numeric_limits<int64_t>::max() / kPerSecond - 1) {
    return std::chrono::microseconds::max();
  }
  // Whole seconds and the remainder are scaled apart so frames * 1'000'000 never has to fit: 10
  // frames at 3 Hz give 3 s plus 1 * 1'000'000 / 3 = 3'333'333 µs.
  return std::chrono::microseconds(seconds * kPerSecond + (frames % sampleRate) * kPerSecond / sampleRate);
}

Expected<DecodedAudio> decodeAudio(std::string_view bytes) {
  SoundFileMemory memory;
  memory.view = bytes;
  SF_VIRTUAL_IO io = soundFileMemoryIo();
  SF_INFO info{};
  SoundFile file(sf_open_virtual(&io, SFM_READ, &info, &memory));
  if (!file) {
    return failure(sf_strerror(nullptr));
  }
  if (info.samplerate <= 0 || info.channels <= 0) {
    return failure("no sample rate or channel");
  }
  // About kChunkSamples samples across all channels: stereo reads 8192 frames a time, and the max
  // keeps one frame for more than 16384 channels.
  const sf_count_t framesPerChunk = std::max<sf_count_t>(1, kChunkSamples / info.channels);
  std::vector<float> chunk(static_cast<size_t>(framesPerChunk * info.channels));
  DecodedAudio decoded{info.samplerate, info.channels, 0};
  for (;;) {
    const sf_count_t read = sf_readf_float(file.get(), chunk.data(), framesPerChunk);
    if (read <= 0) {
      break;
    }
    decoded.frames += read;
  }
  // A read of zero or less ends the loop both at the end and on error, so only the error state
  // tells which it was.
  if (sf_error(file.get()) != SF_ERR_NO_ERROR) {
    return failure(sf_strerror(file.get()));
  }
  if (decoded.frames == 0) {
    return failure("no frame");
  }
  return decoded;
}

}  // namespace doridoraz
