/*
 * Keeps the simulated audio session's state under mu_ and turns category and device changes into
 * route-change notifications. Each changing method records the route's outputs before the change
 * with currentRouteOutputsLocked while holding mu_, then updates the state, and calls
 * observers_.notify only after releasing the lock. The route is chosen in order: the speaker
 * override, then the last connected device, then the built-in receiver.
 */
#include "platform/audio_session.h"

#include <algorithm>
#include <utility>

namespace doridoraz {

AudioSession& AudioSession::shared() {
  // Kept for the life of the process: observers may be removed while statics are destroyed.
  static AudioSession* const instance = new AudioSession();
  return *instance;
}

std::string AudioSession::category() const {
  std::lock_guard<std::mutex> lock(mu_);
  return category_;
}

void AudioSession::setCategory(std::string category) { setCategory_withOptions(std::move(category), 0); }

// Options are stored even when the category stays; only a new category clears the override and
// posts a notification. Setting PlayAndRecord with 5 and then with 13 leaves 13 and posts only
// once.
void AudioSession::setCategory_withOptions(std::string category, AudioCategoryOptions options) {
  AudioRouteChangeNotification notification{kAudioRouteChangeReasonCategoryChange, {}};
  {
    std::lock_guard<std::mutex> lock(mu_);
    categoryOptions_ = options;
    if (category == category_) {
      return;
    }
    // The previous outputs must be taken before override_ is cleared, since the route depends on
    // it.
    notification.previousOutputs = currentRouteOutputsLocked();
    category_ = std::move(category);
    override_ = AudioPortOverride::kNone;
  }
  // Outside the lock: an observer that reads the session would otherwise block on the
  // non-recursive mu_.
  observers_.notify(notification);
}

AudioCategoryOptions AudioSession::categoryOptions() const {
  std::lock_guard<std::mutex> lock(mu_);
  return categoryOptions_;
}

Result AudioSession::overrideOutputAudioPort(AudioPortOverride portOverride) {
  std::lock_guard<std::mutex> lock(mu_);
  // While overrides are set to fail, override_ keeps its value.
  if (overrideFails_) {
    return Result::failure(Result::kGeneric, "the audio session refused the output override");
  }
  override_ = portOverride;
  return Result::success();
}

AudioPortOverride AudioSession::outputAudioPortOverride() const {
  std::lock_guard<std::mutex> lock(mu_);
  return override_;
}

std::vector<std::string> AudioSession::currentRouteOutputs() const {
  std::lock_guard<std::mutex> lock(mu_);
  return currentRouteOutputsLocked();
}

// Caller holds mu_. The speaker override wins over any device; else the newest device still
// connected. With headphones then Bluetooth connected the route is Bluetooth, and after Bluetooth
// disconnects it is headphones again.
std::vector<std::string> AudioSession::currentRouteOutputsLocked() const {
  if (override_ == AudioPortOverride::kSpeaker) {
    return {kAudioPortBuiltInSpeaker};
  }
  if (!connectedOutputs_.empty()) {
    return {connectedOutputs_.back()};
  }
  return {kAudioPortBuiltInReceiver};
}

uint64_t AudioSession::addRouteChangeObserver(RouteChangeObserver observer) {
  return observers_.add(std::move(observer));
}

void AudioSession::removeRouteChangeObserver(uint64_t id) { observers_.remove(id); }

void AudioSession::connectOutput(const std::string& portType) {
  AudioRouteChangeNotification notification{kAudioRouteChangeReasonNewDeviceAvailable, {}};
  {
    std::lock_guard<std::mutex> lock(mu_);
    // A type already connected is ignored, so the list has no duplicates and no notification is
    // posted.
    if (std::find(connectedOutputs_.begin(), connectedOutputs_.end(), portType) != connectedOutputs_.end()) {
      return;
    }
    notification.previousOutputs = currentRouteOutputsLocked();
    connectedOutputs_.push_back(portType);
    // Connecting a device clears the speaker override, so the new device becomes the route.
    override_ = AudioPortOverride::kNone;
  }
  observers_.notify(notification);
}

void AudioSession::disconnectOutput(const std::string& portType) {
  AudioRouteChangeNotification notification{kAudioRouteChangeReasonOldDeviceUnavailable, {}};
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = std::find(connectedOutputs_.begin(), connectedOutputs_.end(), portType);
    if (it == connectedOutputs_.end()) {
      return;
    }
    notification.previousOutputs = currentRouteOutputsLocked();
    // erase keeps the remaining devices oldest first, so the route falls back to the one connected
    // before.
    connectedOutputs_.erase(it);
  }
  observers_.notify(notification);
}

void AudioSession::setOverrideFails(bool fails) {
  std::lock_guard<std::mutex> lock(mu_);
  overrideFails_ = fails;
}

// Touches neither state nor mu_: observers get the reason and outputs exactly as given.
void AudioSession::postRouteChange(const AudioRouteChangeNotification& notification) {
  observers_.notify(notification);
}

}  // namespace doridoraz
