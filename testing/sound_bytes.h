#pragma once

#include <cstdint>
#include <string>

namespace doridoraz {

// Test support: the bytes of a sound file holding a 440 Hz tone of frames frames, made with the sound file library
// in memory, so that no sound file is committed. format is the library's major and minor format together
// (SF_FORMAT_WAV | SF_FORMAT_PCM_16). Empty when the library cannot write it.
std::string makeSoundBytes(int format, int sampleRate, int channels, int64_t frames);

// A WAV file of 16-bit samples: the plainest ring tone.
std::string makeWavBytes(int sampleRate, int channels, int64_t frames);

}  // namespace doridoraz
