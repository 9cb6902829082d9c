#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/audio_decoder.h"
#include "platform/audio_output.h"
#include "platform/result.h"

namespace doridoraz {

// A player of one sound made from the bytes of an encoded sound (a ring tone), like the platform's audio player: it
// plays the sound once and then numberOfLoops more times, or until stopped, at a volume. It sends the sound to an
// audio output; the machine's output is simulated, so nothing is heard, but the output keeps the time played.
// Owned by its maker; stops its sound when destroyed. Any thread, guarded by mu_ (the output is called under it;
// outputs never call back).
class AudioPlayer {
 public:
  // A player of the sound in data, for output. Fails with the decoder's code and text, and gives no player, when
  // data holds no sound that decodes.
  static Expected<std::unique_ptr<AudioPlayer>> create(std::string_view data,
                                                       std::shared_ptr<AudioOutput> output = audioOutput());

  ~AudioPlayer();
  AudioPlayer(const AudioPlayer&) = delete;
  AudioPlayer& operator=(const AudioPlayer&) = delete;

  // The length of one play of the sound.
  std::chrono::microseconds duration() const { return sound_.duration(); }

  // The plays after the first, read when a play starts: 0 (the default) plays once, a negative count loops until
  // stop().
  int32_t numberOfLoops() const;
  void setNumberOfLoops(int32_t loops);

  // From 0.0 to 1.0; 1.0 until set. Values outside are brought to the nearer end, NaN to 0.0.
  float volume() const;
  void setVolume(float volume);

  // Readies the output for a quick start; true. The simulated output needs nothing.
  bool prepareToPlay() { return true; }
  // Starts playing from the start of the sound; while it plays already, it goes on. True.
  bool play();
  // Stops playing; nothing when it does not play.
  void stop();
  // Playing: started, not stopped, and not past its last loop.
  bool isPlaying() const;
  // How long the current play has played, or the last one once it stopped; zero before the first.
  std::chrono::microseconds playedTime() const;

 private:
  AudioPlayer(DecodedAudio sound, std::shared_ptr<AudioOutput> output);

  const DecodedAudio sound_;
  const std::shared_ptr<AudioOutput> output_;

  mutable std::mutex mu_;
  // Guarded by mu_.
  int32_t numberOfLoops_ = 0;
  float volume_ = 1.0f;
  // The sound of the current or last play on output_; 0 before the first and after stop().
  AudioOutput::SoundId soundId_ = 0;
  std::chrono::microseconds stoppedPlayTime_{0};
};

}  // namespace doridoraz
