/*
 * Tests decodeAudio on sounds built in memory by makeSoundBytes and makeWavBytes, each test
 * walking a table of named cases with SCOPED_TRACE naming the failing one. Every format must give
 * back its exact rate, channels and frame count. Bytes holding no sound must fail with code -1 and
 * the common prefix. A cut WAV must give its whole frames. duration() is checked on chosen
 * numbers, including the overflow and zero-rate ends.
 */
#include "platform/audio_decoder.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <string>

#include "testing/sound_bytes.h"

// The sound file library (1.2.0) leaks its Vorbis decoder's state, some 6 KiB, when an Ogg Vorbis stream fails to
// open; the leak is the library's own, so the leak checker is told to pass over it and nothing else.
extern "C" const char* __lsan_default_suppressions() { return "leak:vorbis_info_init\n"; }

namespace doridoraz {
namespace {

using std::chrono::microseconds;

TEST(AudioDecoderTest, DecodesEveryFrameOfTheFormatsRingTonesComeIn) {
  struct Case {
    const char* name;
    int format;
    int sampleRate;
    int channels;
    int64_t frames;
  };
  // Counts run from a single 8-bit frame to 100000 stereo FLAC frames, many 8192-frame chunks, so
  // only reading the whole stream gives the right count.
  const Case cases[] = {
      {"WAV 16-bit mono", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, 8000},
      {"WAV float stereo", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 2, 22050},
      {"WAV 8-bit", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 11025, 1, 1},
      {"AIFF 24-bit", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 48000, 2, 4800},
      {"CAF 16-bit", SF_FORMAT_CAF | SF_FORMAT_PCM_16, 16000, 1, 40000},
      {"FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2, 100000},
      {"Ogg Vorbis", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 1, 44100},
      {"Ogg Opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000, 2, 24000},
      {"MP3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100, 1, 44100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = makeSoundBytes(c.format, c.sampleRate, c.channels, c.frames);
    ASSERT_FALSE(bytes.empty());
    Expected<DecodedAudio> decoded = decodeAudio(bytes);
    // ASSERT rather than EXPECT returns from the whole test, not just this case, since decoded->
    // below needs a value.
    ASSERT_TRUE(decoded.ok()) << decoded.result().message();
    EXPECT_EQ(c.sampleRate, decoded->sampleRate);
    EXPECT_EQ(c.channels, decoded->channels);
    EXPECT_EQ(c.frames, decoded->frames);
  }
}

TEST(AudioDecoderTest, BytesThatHoldNoSoundDoNotDecode) {
  const std::string wav = makeWavBytes(8000, 1, 800);
  const std::string flac = makeSoundBytes(SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 8000, 1, 8000);
  const std::string vorbis = makeSoundBytes(SF_FORMAT_OGG | SF_FORMAT_VORBIS, 8000, 1, 8000);
  ASSERT_FALSE(wav.empty() || flac.empty() || vorbis.empty());
  const std::string headerWithoutData = makeWavBytes(8000, 1, 0);
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The cut FLAC and Ogg Vorbis streams must fail outright, unlike the cut WAV in the next test,
  // which still decodes its leading frames.
  const Case cases[] = {
      {"empty", ""},
      {"text", "This is not a ring tone.\n"},
      {"garbage", std::string(4096, '\xa5')},
      {"a header cut short", wav.substr(0, 20)},
      {"a header without frames", headerWithoutData},
      {"a WAV tag alone", "RIFF"},
      {"FLAC cut inside its first frame", flac.substr(0, 100)},
      {"Ogg Vorbis cut in half", vorbis.substr(0, vorbis.size() / 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Expected<DecodedAudio> decoded = decodeAudio(c.bytes);
    ASSERT_FALSE(decoded.ok());
    // Every failure is checked for -1, the code decodeAudio's header gives for all of them.
    EXPECT_EQ(-1, decoded.result().code());
    EXPECT_EQ(0u, decoded.result().message().find("cannot decode the sound: ")) << decoded.result().message();
  }
}

TEST(AudioDecoderTest, BytesThatEndEarlyGiveTheFramesBeforeTheEnd) {
  const std::string wav = makeWavBytes(8000, 1, 800);
  // A 44-byte header, then two bytes a frame: the data of 100 frames and half of one more.
  Expected<DecodedAudio> decoded = decodeAudio(wav.substr(0, 44 + 201));
  // A WAV cut inside a frame must still succeed, so the short read must not leave the library in
  // an error state.
  ASSERT_TRUE(decoded.ok()) << decoded.result().message();
  EXPECT_EQ(100, decoded->frames);
}

TEST(AudioDecoderTest, DurationIsTheFramesAtTheSampleRate) {
  struct Case {
    int32_t sampleRate;
    int64_t frames;
    microseconds duration;
  };
  // 1 frame at 44100 Hz gives 22 because 22.67 µs is cut, not rounded. INT64_MAX frames at 1 Hz
  // pass the overflow guard and give max. A zero rate gives zero.
  const Case cases[] = {
      {8000, 8000, microseconds(1'000'000)},   {44100, 1, microseconds(22)},
      {44100, 66150, microseconds(1'500'000)}, {3, 10, microseconds(3'333'333)},
      {1, INT64_MAX, microseconds::max()},     {0, 10, microseconds(0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.sampleRate) + "/" + std::to_string(c.frames));
    // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(c.duration, (DecodedAudio{c.sampleRate, 1, c.frames}.duration()));
  }
}

}  // namespace
}  // namespace doridoraz
