#pragma once

// Test support of the engine kit's tests: a recording native engine (what the manager drives), a recording
// delegate (the façade's place), and a fixture that sets the kit up around both with the real manager.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/VEXOEngineKit.h"
#include "bridge/VexoEngineDelegate.h"
#include "engine/vexo_native_engine.h"
#include "engine/vexo_native_engine_event_handler.h"
#include "engine/vexo_signaling_channel_config.h"
#include "testing/call_text.h"
#include "testing/mock_time.h"
#include "testing/thread_trace.h"

namespace doridoraz::kittest {

inline constexpr std::chrono::seconds kDeadline = kThreadWaitDeadline;

// Entries added on any thread, read on the test's thread.
class Trace {
 public:
  void add(std::string entry);
  std::vector<std::string> entries() const;
  void clear();
  // Waits (at most kDeadline) until an entry equals entry; true when it came.
  bool waitFor(const std::string& entry) const;
  bool contains(const std::string& entry) const;
  // Entries that begin with prefix, in order.
  std::vector<std::string> startingWith(const std::string& prefix) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::vector<std::string> entries_;
};

// A one-way signal between two threads.
using Signal = ThreadSignal;

// The number of threads of this process now.
size_t threadCount();

// The native engine as a recording fake: every operation adds "name(args)" to calls and answers the result set for
// its name (0 unless set). beforeAnswer, when set before the session starts, runs inside every operation before it
// answers (to hold an operation up). The handler the manager registered is kept for tests to raise events.
class RecordingNativeEngine final : public VexoNativeEngine {
 public:
  void setResult(const std::string& operation, int32_t result);
  VexoNativeEngineEventHandler* handler() const { return handler_.load(); }

  Trace calls;
  std::function<void(const std::string& operation)> beforeAnswer;
  std::string nextChannelId = "chan-1";
  // Guarded by recordMu: the last records handed over.
  mutable std::mutex recordMu;
  VexoSignalingChannelConfig lastConfig;
  VexoVideoLayout lastLayout;
  VexoCallDevicesInfo lastDevices;
  VexoBroadcastConfig lastBroadcast;

  std::string getVersion() override;
  int32_t initialize(VexoSignalingChannelConfig& config) override;
  int32_t initMediaEngine() override;
  void deInitMediaEngine() override;
  int32_t registerHandler(VexoNativeEngineEventHandler* handler) override;
  int32_t unRegisterHandler() override;
  void changeUserId(const std::string& userId) override;
  void setCallTimeout(int seconds) override;
  void setBroadcastRole(int role) override;
  int32_t setChannelProfile(VexoChannelProfile profile, bool isVideoCall, bool isAudioCall) override;
  int32_t setTransportProfile(VexoTransportProfile profile) override;
  void setCaptureVideoOrientation(int orientation) override;
  void setFrontCameraMirror(bool on) override;
  int32_t setVideoMinMaxBitrate(int minimum, int maximum) override;
  int32_t setVideoProfile(VexoVideoProfile profile, bool swapWidthAndHeight) override;
  void setAudioOutputVolume(double volume) override;
  std::string createChannel(const std::string& bizId) override;
  int32_t joinChannel(const std::string& channelId) override;
  int32_t leaveChannel(const std::string& exten) override;
  int32_t setLocalView(void* view) override;
  int32_t setRemoteView(void* view, const std::string& remoteUserId) override;
  int32_t setDisplayPixel(int width, int height) override;
  int32_t setBackgroundView(void* view) override;
  int32_t startPreview() override;
  int32_t stopPreview() override;
  int32_t muteLocalAudioStream(bool mute) override;
  int32_t muteRemoteAudioStream(bool mute) override;
  int32_t muteLocalVideoStream(bool mute) override;
  int32_t muteRemoteVideoStream(bool mute) override;
  int32_t switchMedia(const std::string& channelId, const std::string& userId, int type, int enable) override;
  int32_t switchCamera() override;
  int32_t setTorch(bool on) override;
  int32_t swapScreen() override;
  int32_t enableFaceBeauty(bool on) override;
  int32_t queryUserInChannel(bool on) override;
  int32_t setEnableSpeakerphone(bool on) override;
  bool isSpeakerphoneEnabled() override;
  void setAVCaptureCallbackSwitch(int type, bool enabled) override;
  int32_t sendVideoFrame(void* frame, int rotation) override;
  int32_t setBroadcastConfig(const VexoBroadcastConfig& config) override;
  int32_t setVideoLayout(const VexoVideoLayout& layout) override;
  int32_t call(const std::string& channelId, const std::string& remoteUserId, const std::string& exten) override;
  int32_t callDevices(VexoCallDevicesInfo& info) override;
  int32_t callPstn(const std::string& channelId, const std::string& phoneNumber, const std::string& mcuNumber,
                   const std::string& userId, const std::string& exten) override;
  int32_t answer(const std::string& channelId, const std::string& callId, const std::string& remoteUserId, int answer,
                 const std::string& exten) override;
  int32_t kick(const std::string& channelId, const std::string& remoteUserId, const std::string& exten) override;
  int32_t cancelCall(const std::string& channelId, const std::string& remoteUserId, const std::string& exten) override;
  int32_t cancelCallDevices(VexoCallDevicesInfo& info) override;
  int32_t cancelCallPstn(const std::string& channelId, const std::string& phoneNumber, const std::string& mcuNumber,
                         const std::string& userId, const std::string& exten) override;
  int32_t invite(const std::string& channelId, const std::string& remoteUserId, const std::string& exten) override;
  int32_t getChannelUserList(const std::string& channelId) override;
  void onRecvSignalingMessage(const std::string& message) override;

 private:
  // Records text and answers the result of operation.
  int32_t answerFor(const std::string& operation, std::string text);

  mutable std::mutex resultsMu_;
  // Guarded by resultsMu_.
  std::map<std::string, int32_t> results_;
  std::atomic<VexoNativeEngineEventHandler*> handler_{nullptr};
};

// The kit's delegate as the façade would be: every member records "name(args)" in calls, with the prefix
// "[loop] " when it runs on the manager's event-loop thread. The analytics records that reach it are kept apart:
// API records as "<cid>|<prm>" in apiRecords (their uid and did in apiIds as "<uid>|<did>"), state records as
// "<mtp>|<val>|<pid>|<time>" in stateRecords; engine log lines in logLines. Tests clear members to act as a delegate
// that does not implement them.
class RecordingDelegate {
 public:
  RecordingDelegate();

  std::shared_ptr<VexoEngineDelegate> delegate = std::make_shared<VexoEngineDelegate>();
  Trace calls;
  Trace apiRecords;
  Trace apiIds;
  Trace stateRecords;
  Trace logLines;

  // Empties every member that is not one of keep (by the member's name as recorded).
  void implementOnly(const std::vector<std::string>& keep);

 private:
  void record(std::string text);
  void bindCallEvents();
  void bindMediaEvents();
  std::map<std::string, std::function<void()>> clearers_;
};

// The kit around the real manager, a recording engine and a recording delegate, on mock time (the main queue runs
// on the test's thread). The kit is the process's one kit: each test runs in a process of its own, and the fixture
// tears the kit down when it goes.
class KitTest : public testing::Test {
 protected:
  KitTest();
  ~KitTest() override;

  // Sets the kit up for service with the fixture's delegate; the identity "user-1", "appkey-1", "device-1".
  void setUpKit(const std::string& service = "norvel");
  // The API records filed since the last clear, as "<cid>|<prm>".
  std::vector<std::string> apiRecords() const { return delegate_.apiRecords.entries(); }

  MockTimeEnvironment env_;
  RecordingNativeEngine engine_;
  RecordingDelegate delegate_;
  std::atomic<int> engineDeletes_{0};
  // Runs inside the manager's deletion of the engine (stopping the session), before it returns.
  std::function<void()> onEngineDelete_;
  VEXOEngineKit* const kit_;
};

}  // namespace doridoraz::kittest
