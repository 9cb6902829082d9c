#pragma once

// Test support of the manager's tests: a gMock double of the wide engine interface, a recording engine kit (the
// callback object the manager talks to), and a harness that makes the manager around both.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "bridge/Looper.h"
#include "bridge/VEXOManagerProtocol.h"
#include "bridge/VexoEngineDelegate.h"
#include "bridge/VexoManager.h"
#include "engine/vexo_log.h"
#include "engine/vexo_native_engine.h"
#include "testing/call_text.h"
#include "testing/thread_trace.h"

namespace doridoraz::managertest {

// The engine, for tests where a few of its 52 operations matter: use NiceMock and set those.
class MockVexoNativeEngine : public VexoNativeEngine {
 public:
  MOCK_METHOD(std::string, getVersion, (), (override));
  MOCK_METHOD(int32_t, initialize, (VexoSignalingChannelConfig&), (override));
  MOCK_METHOD(int32_t, initMediaEngine, (), (override));
  MOCK_METHOD(void, deInitMediaEngine, (), (override));
  MOCK_METHOD(int32_t, registerHandler, (VexoNativeEngineEventHandler*), (override));
  MOCK_METHOD(int32_t, unRegisterHandler, (), (override));
  MOCK_METHOD(void, changeUserId, (const std::string&), (override));
  MOCK_METHOD(void, setCallTimeout, (int), (override));
  MOCK_METHOD(void, setBroadcastRole, (int), (override));
  MOCK_METHOD(int32_t, setChannelProfile, (VexoChannelProfile, bool, bool), (override));
  MOCK_METHOD(int32_t, setTransportProfile, (VexoTransportProfile), (override));
  MOCK_METHOD(void, setCaptureVideoOrientation, (int), (override));
  MOCK_METHOD(void, setFrontCameraMirror, (bool), (override));
  MOCK_METHOD(int32_t, setVideoMinMaxBitrate, (int, int), (override));
  MOCK_METHOD(int32_t, setVideoProfile, (VexoVideoProfile, bool), (override));
  MOCK_METHOD(void, setAudioOutputVolume, (double), (override));
  MOCK_METHOD(std::string, createChannel, (const std::string&), (override));
  MOCK_METHOD(int32_t, joinChannel, (const std::string&), (override));
  MOCK_METHOD(int32_t, leaveChannel, (const std::string&), (override));
  MOCK_METHOD(int32_t, setLocalView, (void*), (override));
  MOCK_METHOD(int32_t, setRemoteView, (void*, const std::string&), (override));
  MOCK_METHOD(int32_t, setDisplayPixel, (int, int), (override));
  MOCK_METHOD(int32_t, setBackgroundView, (void*), (override));
  MOCK_METHOD(int32_t, startPreview, (), (override));
  MOCK_METHOD(int32_t, stopPreview, (), (override));
  MOCK_METHOD(int32_t, muteLocalAudioStream, (bool), (override));
  MOCK_METHOD(int32_t, muteRemoteAudioStream, (bool), (override));
  MOCK_METHOD(int32_t, muteLocalVideoStream, (bool), (override));
  MOCK_METHOD(int32_t, muteRemoteVideoStream, (bool), (override));
  MOCK_METHOD(int32_t, switchMedia, (const std::string&, const std::string&, int, int), (override));
  MOCK_METHOD(int32_t, switchCamera, (), (override));
  MOCK_METHOD(int32_t, setTorch, (bool), (override));
  MOCK_METHOD(int32_t, swapScreen, (), (override));
  MOCK_METHOD(int32_t, enableFaceBeauty, (bool), (override));
  MOCK_METHOD(int32_t, queryUserInChannel, (bool), (override));
  MOCK_METHOD(int32_t, setEnableSpeakerphone, (bool), (override));
  MOCK_METHOD(bool, isSpeakerphoneEnabled, (), (override));
  MOCK_METHOD(void, setAVCaptureCallbackSwitch, (int, bool), (override));
  MOCK_METHOD(int32_t, sendVideoFrame, (void*, int), (override));
  MOCK_METHOD(int32_t, setBroadcastConfig, (const VexoBroadcastConfig&), (override));
  MOCK_METHOD(int32_t, setVideoLayout, (const VexoVideoLayout&), (override));
  MOCK_METHOD(int32_t, call, (const std::string&, const std::string&, const std::string&), (override));
  MOCK_METHOD(int32_t, callDevices, (VexoCallDevicesInfo&), (override));
  MOCK_METHOD(int32_t, callPstn,
              (const std::string&, const std::string&, const std::string&, const std::string&, const std::string&),
              (override));
  MOCK_METHOD(int32_t, answer, (const std::string&, const std::string&, const std::string&, int, const std::string&),
              (override));
  MOCK_METHOD(int32_t, kick, (const std::string&, const std::string&, const std::string&), (override));
  MOCK_METHOD(int32_t, cancelCall, (const std::string&, const std::string&, const std::string&), (override));
  MOCK_METHOD(int32_t, cancelCallDevices, (VexoCallDevicesInfo&), (override));
  MOCK_METHOD(int32_t, cancelCallPstn,
              (const std::string&, const std::string&, const std::string&, const std::string&, const std::string&),
              (override));
  MOCK_METHOD(int32_t, invite, (const std::string&, const std::string&, const std::string&), (override));
  MOCK_METHOD(int32_t, getChannelUserList, (const std::string&), (override));
  MOCK_METHOD(void, onRecvSignalingMessage, (const std::string&), (override));
};

// Entries added on any thread, read on the test's thread.
using Trace = ThreadTrace;
// A one-way signal between two threads.
using Signal = ThreadSignal;

// The engine kit as the manager sees it: a callback object whose members record each call in events (the ordered
// events and direct reports) or records (analytics). An entry made off the loop thread is marked "[off-loop] ".
// Tests clear a member to act as a kit that does not implement it.
class RecordingKit {
 public:
  RecordingKit();

  std::shared_ptr<VexoEngineDelegate> delegate = std::make_shared<VexoEngineDelegate>();
  std::shared_ptr<VEXOManagerProtocol> protocol = std::make_shared<VEXOManagerProtocol>();
  Trace events;
  // The "prm" texts of the API analytics records.
  Trace apiTexts;

 private:
  void record(std::string text) {
    events.add((Looper::currentThreadName().empty() ? "[off-loop] " : "") + std::move(text));
  }
};

// The manager around a NiceMock engine and a recording kit; the engine source is the mock, which the manager
// never deletes. Deletes the manager (after stopping its session) when it goes.
class ManagerHarness {
 public:
  explicit ManagerHarness(VexoManagerLiveOption option = {"user-1", "appkey-1", "norvel", "device-1"});
  ~ManagerHarness();
  ManagerHarness(const ManagerHarness&) = delete;
  ManagerHarness& operator=(const ManagerHarness&) = delete;

  // Starts the session on the mock engine; its initialize answers 0.
  void startSession();

  testing::NiceMock<MockVexoNativeEngine> engine;
  RecordingKit kit;
  VexoManager* manager = nullptr;
  std::atomic<int> engineDeletes{0};
};

}  // namespace doridoraz::managertest
