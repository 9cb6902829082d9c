#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/observer_list.h"
#include "platform/result.h"

namespace doridoraz {

// Output port types of an audio route, named as the platform names them.
inline constexpr const char* kAudioPortHeadphones = "Headphones";
inline constexpr const char* kAudioPortBluetoothA2DP = "BluetoothA2DPOutput";
inline constexpr const char* kAudioPortBluetoothHFP = "BluetoothHFP";
inline constexpr const char* kAudioPortBluetoothLE = "BluetoothLE";
inline constexpr const char* kAudioPortLineOut = "LineOut";
inline constexpr const char* kAudioPortBuiltInReceiver = "Receiver";
inline constexpr const char* kAudioPortBuiltInSpeaker = "Speaker";

// Audio session categories the library uses; any other text is accepted too.
inline constexpr const char* kAudioCategorySoloAmbient = "SoloAmbient";
inline constexpr const char* kAudioCategoryPlayAndRecord = "PlayAndRecord";

// Options of a category, numbered as the platform numbers them; they combine as bits.
using AudioCategoryOptions = uint64_t;
inline constexpr AudioCategoryOptions kAudioCategoryOptionMixWithOthers = 1;
inline constexpr AudioCategoryOptions kAudioCategoryOptionDuckOthers = 2;
inline constexpr AudioCategoryOptions kAudioCategoryOptionAllowBluetooth = 4;
inline constexpr AudioCategoryOptions kAudioCategoryOptionDefaultToSpeaker = 8;

// Why a route changed, numbered as the platform numbers it.
inline constexpr int64_t kAudioRouteChangeReasonUnknown = 0;
inline constexpr int64_t kAudioRouteChangeReasonNewDeviceAvailable = 1;
inline constexpr int64_t kAudioRouteChangeReasonOldDeviceUnavailable = 2;
inline constexpr int64_t kAudioRouteChangeReasonCategoryChange = 3;

// Where output goes besides the route's own choice.
enum class AudioPortOverride : int32_t {
  kNone = 0,     // the route's normal output: earpiece, headphones or another connected device
  kSpeaker = 1,  // the loudspeaker
};

// One route-change notification.
struct AudioRouteChangeNotification {
  // The reason; absent when the notification carries none.
  std::optional<int64_t> reason;
  // The route's outputs before the change.
  std::vector<std::string> previousOutputs;
};

// The application's audio session, simulated: its category, the loudspeaker override, the outputs of the current
// route, and route-change notifications. Tests and the example host plug devices in and out with connectOutput()
// and disconnectOutput() and can make the override fail. As on the phone, a route change or a category change
// drops the loudspeaker override.
//
// One object per process; any thread, guarded by mu_. Route changes are delivered synchronously on the thread
// that changes the route (the simulation's driver), which plays the part of the platform's notification thread;
// never under mu_.
class AudioSession {
 public:
  using RouteChangeObserver = std::function<void(const AudioRouteChangeNotification&)>;

  static AudioSession& shared();

  AudioSession() = default;
  AudioSession(const AudioSession&) = delete;
  AudioSession& operator=(const AudioSession&) = delete;

  // kAudioCategorySoloAmbient until set.
  std::string category() const;
  // Sets the category with no options. A different one drops the override and posts a route change with reason 3.
  void setCategory(std::string category);
  // Sets the category and its options; the category's change acts as in setCategory.
  void setCategory_withOptions(std::string category, AudioCategoryOptions options);
  // 0 until set.
  AudioCategoryOptions categoryOptions() const;

  // Sends output to the loudspeaker or back to the route's normal output. Fails with code -1, changing nothing,
  // while setOverrideFails(true) is in force.
  [[nodiscard]] Result overrideOutputAudioPort(AudioPortOverride portOverride);
  AudioPortOverride outputAudioPortOverride() const;

  // The output port types of the current route: the loudspeaker while overridden; else the device connected last
  // that is still connected; else the built-in receiver.
  std::vector<std::string> currentRouteOutputs() const;

  // Registers an observer of route changes; returns its id. removeRouteChangeObserver is final (see ObserverList).
  uint64_t addRouteChangeObserver(RouteChangeObserver observer);
  void removeRouteChangeObserver(uint64_t id);
  size_t routeChangeObserverCount() const { return observers_.size(); }

  // --- Simulation.

  // Connects an output device of portType (plug headphones in): drops the override and posts reason 1. Nothing
  // when such a device is connected already.
  void connectOutput(const std::string& portType);
  // Disconnects it (pull headphones out): posts reason 2. Nothing when none is connected.
  void disconnectOutput(const std::string& portType);
  void setOverrideFails(bool fails);
  // Delivers notification as it is, for notifications the simulation does not make itself.
  void postRouteChange(const AudioRouteChangeNotification& notification);

 private:
  std::vector<std::string> currentRouteOutputsLocked() const;

  mutable std::mutex mu_;
  // Guarded by mu_.
  std::string category_ = kAudioCategorySoloAmbient;
  AudioCategoryOptions categoryOptions_ = 0;
  AudioPortOverride override_ = AudioPortOverride::kNone;
  bool overrideFails_ = false;
  // Connected output devices, oldest first.
  std::vector<std::string> connectedOutputs_;

  ObserverList<AudioRouteChangeNotification> observers_;
};

}  // namespace doridoraz
