#pragma once

#include <gmock/gmock.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/vexo_native_engine_event_handler.h"

namespace doridoraz {

// A gMock double of the engine's event handler, for tests where one or two of its 43 callbacks matter:
// use NiceMock<MockVexoNativeEngineEventHandler> and expect those. Calls may come from any thread.
// The constructor and destructor are defined in the .cc, so that the mock's members are built once, not in every
// test that includes this.
class MockVexoNativeEngineEventHandler : public VexoNativeEngineEventHandler {
 public:
  MockVexoNativeEngineEventHandler();
  virtual ~MockVexoNativeEngineEventHandler();

  // Parameters are matched by position, as in EXPECT_CALL(mock, onJoinChannelSuccess(_, 0)).
  MOCK_METHOD(void, onJoinChannelSuccess, (const std::string&, int), (override));
  MOCK_METHOD(void, onUserJoinedChannel, (const std::string&, const std::string&), (override));
  MOCK_METHOD(void, onUserLeftChannel,
              (const std::string&, const std::string&, VexoUserLeftChannelReason, const std::string&), (override));
  MOCK_METHOD(void, onChannelClosed, (const std::string&, const std::string&, int, const std::string&), (override));
  MOCK_METHOD(void, onLeaveChannel, (const std::string&, const std::string&), (override));
  MOCK_METHOD(void, onWarning, (VexoWarningEvent, int, const std::string&), (override));
  MOCK_METHOD(void, onError, (VexoErrorEvent, int, const std::string&, const std::string&), (override));
  MOCK_METHOD(void, onLastmileQuality, (int), (override));
  // Taken by value, so a matcher sees the copy made for the call.
  MOCK_METHOD(void, onVexoStats, (VexoStats), (override));
  MOCK_METHOD(void, onConnectionInterrupted, (), (override));
  MOCK_METHOD(void, onConnectionLost, (), (override));
  MOCK_METHOD(void, onFirstRemoteVideoFrame, (int, int, int), (override));
  // By value as well; ElementsAre or UnorderedElementsAre match the speaker list.
  MOCK_METHOD(void, onActiveSpeakerDetected, (std::vector<std::string>), (override));
  MOCK_METHOD(void, onCall,
              (const std::string&, const std::string&, const std::string&, int, const std::string&, const std::string&),
              (override));
  MOCK_METHOD(void, onCalled,
              (const std::string&, const std::string&, const std::string&, bool, int, const std::string&), (override));
  MOCK_METHOD(void, onInvite,
              (const std::string&, const std::string&, const std::string&, int, const std::string&, const std::string&),
              (override));
  MOCK_METHOD(void, onInvited, (const std::string&, const std::string&, const std::string&, bool, const std::string&),
              (override));
  MOCK_METHOD(void, onCallTimeout, (const std::string&, const std::string&), (override));
  MOCK_METHOD(void, onAnswer, (const std::string&, const std::string&, int, const std::string&, const std::string&),
              (override));
  MOCK_METHOD(void, onAnswered,
              (const std::string&, const std::string&, const std::string&, int, int, const std::string&), (override));
  MOCK_METHOD(void, onKick, (const std::string&, const std::string&, int, const std::string&, const std::string&),
              (override));
  MOCK_METHOD(void, onKicked, (const std::string&, const std::string&, const std::string&), (override));
  MOCK_METHOD(void, onCancelCall, (const std::string&, const std::string&, int, const std::string&, const std::string&),
              (override));
  MOCK_METHOD(void, onCanceledCall, (const std::string&, const std::string&, int, const std::string&), (override));
  MOCK_METHOD(void, onChannelUserList, (const std::vector<VexoNativeEngineUserInfo>&), (override));
  MOCK_METHOD(void, onUserInChannel, (const std::vector<std::string>&), (override));
  MOCK_METHOD(void, onRestart, (), (override));
  MOCK_METHOD(void, onCpuOverload, (), (override));
  // gMock keeps only the pointer, so any check of the frame's bytes belongs in a matcher or action
  // run during the call.
  MOCK_METHOD(void, onVideoFrameCaptured, (void*, int), (override));
  // The buffer is not const, so an action given through Invoke may write into it; the length and
  // flags that follow match by position.
  MOCK_METHOD(void, onAudioFrameProcess, (bool, int16_t*, unsigned long, int, bool), (override));
  MOCK_METHOD(void, onUseBackCamera, (bool), (override));
  MOCK_METHOD(void, onVideoResolutionChanged, (int, int), (override));
  // The byte pointer and its int length arrive together; compare content inside the call, for
  // example in an Invoke action that copies the bytes.
  MOCK_METHOD(void, onSendingSignalingMessage,
              (const std::string&, const std::string&, const std::string&, const std::string&, const uint8_t*, int),
              (override));
  // The ints after the user id are matched in order; Args<> can pick a subset for one matcher.
  MOCK_METHOD(void, onUserPublishVideo, (std::string, int, int, int, int, int, int, int, bool), (override));
  MOCK_METHOD(void, onUserUnpublishVideo, (std::string), (override));
  MOCK_METHOD(void, onShowBackgroundView, (), (override));
  MOCK_METHOD(void, onHideBackgroundView, (), (override));
  MOCK_METHOD(void, onCreateBackgroundView, (), (override));
  MOCK_METHOD(void, onUserMutedLocal, (const std::string&, const std::string&, int, bool, const std::string&),
              (override));
  MOCK_METHOD(void, onRinging,
              (const std::string&, const std::string&, const std::string&, const std::string&, const std::string&),
              (override));
  MOCK_METHOD(void, onUserSwitchedMedia, (const std::string&, const std::string&, int, bool, const std::string&),
              (override));
  MOCK_METHOD(void, onSwitchMedia, (const std::string&, const std::string&, int, int), (override));
  MOCK_METHOD(void, onUserDisconnected, (const std::string&, const std::string&, const std::string&), (override));
};

}  // namespace doridoraz
