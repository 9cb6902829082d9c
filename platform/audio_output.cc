/*
 * Simulates the output by remembering when each sound started and, unless it loops forever, how
 * long all its loops last, then answering from the process clock's monotonic time. Public methods
 * take mu_; the Locked helpers expect it held. A finished sound stays in sounds_ until stopSound,
 * so its played time stays readable.
 */
#include "platform/audio_output.h"

#include <algorithm>
#include <limits>

namespace doridoraz {

namespace {

using std::chrono::microseconds;

// clip × (1 + loops), or the longest time there is when that does not fit.
microseconds lengthOfLoops(microseconds clip, int32_t numberOfLoops) {
  // Widened before adding one, so INT32_MAX loops give 2^31 plays instead of overflowing int32_t.
  const int64_t plays = int64_t{numberOfLoops} + 1;
  // A negative clip length counts as zero, so the product is never negative.
  const int64_t clipUs = std::max<int64_t>(clip.count(), 0);
  // Dividing tests the overflow without causing it; the zero check avoids dividing by zero.
  if (clipUs != 0 && plays > std::numeric_limits<int64_t>::max() / clipUs) {
    return microseconds::max();
  }
  return microseconds(clipUs * plays);
}

}  // namespace

AudioOutput::SoundId SimulatedAudioOutput::startSound(microseconds clipLength, int32_t numberOfLoops) {
  Sound sound{processClock().monotonicNow(), std::nullopt};
  if (numberOfLoops >= 0) {
    sound.totalLength = lengthOfLoops(clipLength, numberOfLoops);
  }
  std::lock_guard<std::mutex> lock(mu_);
  // Pre-increment makes the first id 1, so 0 is never handed out and callers can use it for no
  // sound.
  const SoundId id = ++lastId_;
  sounds_.emplace(id, sound);
  return id;
}

microseconds SimulatedAudioOutput::stopSound(SoundId id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto found = sounds_.find(id);
  if (found == sounds_.end()) {
    return microseconds(0);
  }
  const microseconds played = playedTimeLocked(found->second);
  sounds_.erase(found);
  return played;
}

bool SimulatedAudioOutput::isSoundPlaying(SoundId id) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto found = sounds_.find(id);
  return found != sounds_.end() && isPlayingLocked(found->second);
}

microseconds SimulatedAudioOutput::playedTime(SoundId id) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto found = sounds_.find(id);
  return found == sounds_.end() ? microseconds(0) : playedTimeLocked(found->second);
}

size_t SimulatedAudioOutput::playingSoundCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return static_cast<size_t>(std::count_if(sounds_.begin(), sounds_.end(),
                                           [this](const auto& entry) { return isPlayingLocked(entry.second); }));
}

microseconds SimulatedAudioOutput::playedTimeLocked(const Sound& sound) const {
  const microseconds elapsed =
      std::chrono::duration_cast<microseconds>(processClock().monotonicNow() - sound.startedAt);
  // Capping at the total length makes a finished sound report exactly its loops' length, however
  // late it is asked.
  return sound.totalLength ? std::min(elapsed, *sound.totalLength) : elapsed;
}

bool SimulatedAudioOutput::isPlayingLocked(const Sound& sound) const {
  return !sound.totalLength || playedTimeLocked(sound) < *sound.totalLength;
}

std::shared_ptr<AudioOutput> audioOutput() {
  // Kept for the life of the process: players may stop their sounds while statics are destroyed.
  static auto* const output = new std::shared_ptr<AudioOutput>(std::make_shared<SimulatedAudioOutput>());
  return *output;
}

}  // namespace doridoraz
