/*
 * Synthesizes a half-amplitude 440 Hz sine and encodes it with libsndfile through virtual I/O into
 * an in-memory buffer, returning the bytes it collected.
 */
#include "testing/sound_bytes.h"

#include <sndfile.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "platform/sound_file_memory.h"

namespace doridoraz {

std::string makeSoundBytes(int format, int sampleRate, int channels, int64_t frames) {
  SoundFileMemory memory;
  memory.writable = true;
  SF_VIRTUAL_IO io = soundFileMemoryIo();
  SF_INFO info{};
  info.samplerate = sampleRate;
  info.channels = channels;
  info.format = format;
  // Returns empty when the library rejects this combination of format, rate and channels.
  SNDFILE* file = sf_open_virtual(&io, SFM_WRITE, &info, &memory);
  if (file == nullptr) {
    return {};
  }
  // Samples are interleaved by frame: in stereo, frame 3 fills indices 6 and 7 with the same
  // value.
  std::vector<float> samples(static_cast<size_t>(frames * channels));
  for (int64_t frame = 0; frame < frames; ++frame) {
    const double value = 0.5 * std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(frame) / sampleRate);
    for (int channel = 0; channel < channels; ++channel) {
      samples[static_cast<size_t>(frame * channels + channel)] = static_cast<float>(value);
    }
  }
  const bool written = sf_writef_float(file, samples.data(), frames) == frames;
  const bool closed = sf_close(file) == 0;
  // Both the write and the close must succeed; otherwise the result is empty, so a test never gets
  // a partial file.
  return written && closed ? memory.written : std::string();
}

std::string makeWavBytes(int sampleRate, int channels, int64_t frames) {
  return makeSoundBytes(SF_FORMAT_WAV | SF_FORMAT_PCM_16, sampleRate, channels, frames);
}

}  // namespace doridoraz
