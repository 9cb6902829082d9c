#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/clock.h"

namespace doridoraz {

// The device's audio output, where players send their sounds. A sound is one clip played once and then
// numberOfLoops more times (a negative count: until it is stopped). Implementations are safe to call from any
// thread and never call back.
class AudioOutput {
 public:
  using SoundId = uint64_t;

  virtual ~AudioOutput() = default;

  // Starts playing a sound; returns its id (never 0).
  virtual SoundId startSound(std::chrono::microseconds clipLength, int32_t numberOfLoops) = 0;
  // Stops the sound and forgets it; returns how long it played. An unknown id is ignored (zero).
  virtual std::chrono::microseconds stopSound(SoundId id) = 0;
  // Whether the sound still plays: started, not stopped, and not past its last loop.
  virtual bool isSoundPlaying(SoundId id) const = 0;
  // How long the sound has played until now (until its last loop ended); zero for an unknown id.
  virtual std::chrono::microseconds playedTime(SoundId id) const = 0;
  // Sounds that play now.
  virtual size_t playingSoundCount() const = 0;
};

// The output of this machine, simulated: it plays nothing (no sound card is touched), but keeps the time each sound
// would have played by the process clock, so that under mock time a looped tone plays exactly until it is stopped.
// Any thread, guarded by mu_.
class SimulatedAudioOutput final : public AudioOutput {
 public:
  SimulatedAudioOutput() = default;
  SimulatedAudioOutput(const SimulatedAudioOutput&) = delete;
  SimulatedAudioOutput& operator=(const SimulatedAudioOutput&) = delete;

  SoundId startSound(std::chrono::microseconds clipLength, int32_t numberOfLoops) override;
  std::chrono::microseconds stopSound(SoundId id) override;
  bool isSoundPlaying(SoundId id) const override;
  std::chrono::microseconds playedTime(SoundId id) const override;
  size_t playingSoundCount() const override;

 private:
  struct Sound {
    MonoTime startedAt;
    // The whole length of all its loops; absent while it loops until stopped.
    std::optional<std::chrono::microseconds> totalLength;
  };

  std::chrono::microseconds playedTimeLocked(const Sound& sound) const;
  bool isPlayingLocked(const Sound& sound) const;

  mutable std::mutex mu_;
  // Guarded by mu_.
  SoundId lastId_ = 0;
  std::map<SoundId, Sound> sounds_;
};

// The machine's output, which players use unless given another: one SimulatedAudioOutput for the process. Tests
// read it to see what plays. Any thread.
std::shared_ptr<AudioOutput> audioOutput();

}  // namespace doridoraz
