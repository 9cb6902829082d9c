#pragma once

// Test support of the bridge's end-to-end tests: the application folder with the media engine bundle, the engine
// options that keep every wait short, and the courier that carries engine messages between the bridge and the
// scripted service the way the façade does.

#include <json/value.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "bridge/VexoEngineDelegate.h"
#include "engine/vexo_native_engine_impl.h"
#include "mediaengine/standin_control.h"
#include "testing/scoped_temp_dir.h"
#include "testing/scripted_engine_service.h"

namespace doridoraz::e2etest {

// Long enough for any loaded machine; a passing test never sits through it.
inline constexpr std::chrono::seconds kOutcomeDeadline{20};

// The engine's waits, short enough that a test in which nothing answers fails within seconds, long enough that a
// slow machine never reaches them while everything is answered.
VexoNativeEngineOptions shortEngineOptions();

// A fresh application folder holding "Frameworks/VexoMediaEngine.framework" with the stand-in media engine module
// built by mediaengine/; it is the application folder while the object lives. One thread.
class MediaEngineBundle {
 public:
  MediaEngineBundle();
  ~MediaEngineBundle();
  MediaEngineBundle(const MediaEngineBundle&) = delete;
  MediaEngineBundle& operator=(const MediaEngineBundle&) = delete;

  const std::string& appFolder() const { return app_.path(); }
  // The bundle folder under the application folder.
  std::string bundlePath() const;
  // The file of the module loaded from the bundle; empty when it does not load.
  std::string loadedModulePath() const;
  // The control of the module loaded from the bundle (the library's loader finds the same loaded module); null
  // when it does not load.
  StandinMediaEngineControl* moduleControl() const;

 private:
  ScopedTempDir app_;
};

// Waits until the process has wanted threads (at most kOutcomeDeadline, looking again every millisecond) and
// returns the last count.
size_t waitForThreadCount(size_t wanted);

// One outgoing engine message as the kit's delegate received it.
struct HandOff {
  std::string cmd;
  std::shared_ptr<const VexoSignalingHandOff> record;
  // The message the record's data inflates to; null when it does not.
  Json::Value message;
  std::thread::id thread;
  // It came on the manager's event-loop thread.
  bool onLoopThread = false;
};

// Carries engine messages between the bridge and the scripted service, as the façade does: each hand-off that the
// delegate receives (bind handOffSlot() to its onSendingSignalingMessage_param_onSuccess_onError) is recorded and its
// data given to the service; each message the service sends is compressed with the bridge's codec and given to
// receive (the kit's or the manager's receive entry) on the service's delivery thread, one at a time. Like the
// façade it never calls the completion blocks.
//
// close() stops the receive road (waiting for a delivery under way) before the bridge is torn down; the destructor
// closes and detaches the service. Any thread, except close() and the destructor (not from a delivery).
class SignalingCourier {
 public:
  using Receive = std::function<void(std::span<const uint8_t> bytes)>;

  explicit SignalingCourier(Receive receive);
  ~SignalingCourier();
  SignalingCourier(const SignalingCourier&) = delete;
  SignalingCourier& operator=(const SignalingCourier&) = delete;

  // The delegate member that takes the hand-offs.
  std::function<void(const std::string&, std::shared_ptr<const VexoSignalingHandOff>, VexoSignalingSuccessBlock,
                     VexoSignalingErrorBlock)>
  handOffSlot();

  std::vector<HandOff> handOffs() const;
  // The hand-offs of cmd, in the order they came.
  std::vector<HandOff> handOffs(const std::string& cmd) const;
  // The command names of the hand-offs, in the order they came.
  std::vector<std::string> commands() const;
  // Waits until count hand-offs of cmd came; false after kOutcomeDeadline.
  bool waitForHandOffs(const std::string& cmd, size_t count) const;
  // The api names of the service's messages given to the bridge so far, in order (each recorded just before it is
  // given).
  std::vector<std::string> delivered() const;
  // Waits until count of the service's messages have been given to the bridge (or are being given); false after
  // kOutcomeDeadline.
  bool waitForDeliveries(size_t count) const;

  void close();

  ScriptedEngineService& service() { return service_; }

 private:
  void handOff(const std::string& cmd, std::shared_ptr<const VexoSignalingHandOff> record);
  void deliver(const std::string& message);

  const Receive receive_;

  // Held for a whole delivery, so that close() waits for one under way.
  std::mutex gateMu_;
  // Guarded by gateMu_.
  bool open_ = true;

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  // Guarded by mu_.
  std::vector<HandOff> handOffs_;
  std::vector<std::string> delivered_;

  // Last: its delivery thread starts after, and ends before, everything it uses.
  ScriptedEngineService service_;
};

}  // namespace doridoraz::e2etest
