/*
 * Plays a decoded sound on an AudioOutput, holding at most one sound id at a time, with 0 for
 * none. create decodes first and returns the decoder's failure unchanged. Every method holds mu_,
 * even across calls into the output, whose contract says it never calls back. After stop,
 * stoppedPlayTime_ keeps how long the last sound played, for playedTime.
 */
#include "platform/audio_player.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace doridoraz {

Expected<std::unique_ptr<AudioPlayer>> AudioPlayer::create(std::string_view data, std::shared_ptr<AudioOutput> output) {
  Expected<DecodedAudio> sound = decodeAudio(data);
  if (!sound.ok()) {
    return sound.result();
  }
  return std::unique_ptr<AudioPlayer>(new AudioPlayer(*sound, std::move(output)));
}

AudioPlayer::AudioPlayer(DecodedAudio sound, std::shared_ptr<AudioOutput> output)
    : sound_(sound), output_(std::move(output)) {}

AudioPlayer::~AudioPlayer() { stop(); }

int32_t AudioPlayer::numberOfLoops() const {
  std::lock_guard<std::mutex> lock(mu_);
  return numberOfLoops_;
}

void AudioPlayer::setNumberOfLoops(int32_t loops) {
  std::lock_guard<std::mutex> lock(mu_);
  numberOfLoops_ = loops;
}

float AudioPlayer::volume() const {
  std::lock_guard<std::mutex> lock(mu_);
  return volume_;
}

void AudioPlayer::setVolume(float volume) {
  std::lock_guard<std::mutex> lock(mu_);
  // NaN would pass through std::clamp unchanged, so it becomes silence; other values are held
  // within 0 to 1.
  volume_ = std::isnan(volume) ? 0.0f : std::clamp(volume, 0.0f, 1.0f);
}

bool AudioPlayer::play() {
  std::lock_guard<std::mutex> lock(mu_);
  if (soundId_ != 0) {
    if (output_->isSoundPlaying(soundId_)) {
      return true;
    }
    output_->stopSound(soundId_);  // ended by itself: forget it before starting again
  }
  // The loop count is read at each start, so setNumberOfLoops affects only the next play, not a
  // sound already playing.
  soundId_ = output_->startSound(sound_.duration(), numberOfLoops_);
  stoppedPlayTime_ = std::chrono::microseconds(0);
  return true;
}

void AudioPlayer::stop() {
  std::lock_guard<std::mutex> lock(mu_);
  if (soundId_ != 0) {
    stoppedPlayTime_ = output_->stopSound(soundId_);
    soundId_ = 0;
  }
}

bool AudioPlayer::isPlaying() const {
  std::lock_guard<std::mutex> lock(mu_);
  return soundId_ != 0 && output_->isSoundPlaying(soundId_);
}

std::chrono::microseconds AudioPlayer::playedTime() const {
  std::lock_guard<std::mutex> lock(mu_);
  return soundId_ != 0 ? output_->playedTime(soundId_) : stoppedPlayTime_;
}

}  // namespace doridoraz
