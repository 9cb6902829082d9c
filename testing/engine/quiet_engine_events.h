/*
 * Lets a test derive a handler and override only the reports it checks. Every override here is
 * public, returns nothing and has an empty body, so no report changes state or keeps an argument.
 * A subclass replaces whichever it needs, and each one it leaves stays a no-op.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/vexo_native_engine_event_handler.h"

namespace doridoraz {

// Test support: takes every report of the engine and drops it; a test overrides the reports it wants.
class QuietEngineEvents : public VexoNativeEngineEventHandler {
 public:
  // Virtual, so a test's subclass deleted through a base pointer still runs its own destructor.
  virtual ~QuietEngineEvents() = default;

  // A test that waits for a join to succeed must override this, since nothing is recorded here.
  void onJoinChannelSuccess(const std::string&, int) override {}
  void onUserJoinedChannel(const std::string&, const std::string&) override {}
  void onUserLeftChannel(const std::string&, const std::string&, VexoUserLeftChannelReason,
                         const std::string&) override {}
  void onChannelClosed(const std::string&, const std::string&, int, const std::string&) override {}
  void onLeaveChannel(const std::string&, const std::string&) override {}
  void onWarning(VexoWarningEvent, int, const std::string&) override {}
  void onError(VexoErrorEvent, int, const std::string&, const std::string&) override {}
  void onLastmileQuality(int) override {}
  // The stats are taken by value and live only for the call.
  void onVexoStats(VexoStats) override {}
  void onConnectionInterrupted() override {}
  void onConnectionLost() override {}
  void onFirstRemoteVideoFrame(int, int, int) override {}
  // The speaker list is taken by value and dropped when the call returns.
  void onActiveSpeakerDetected(std::vector<std::string>) override {}
  void onCall(const std::string&, const std::string&, const std::string&, int, const std::string&,
              const std::string&) override {}
  void onCalled(const std::string&, const std::string&, const std::string&, bool, int, const std::string&) override {}
  void onInvite(const std::string&, const std::string&, const std::string&, int, const std::string&,
                const std::string&) override {}
  void onInvited(const std::string&, const std::string&, const std::string&, bool, const std::string&) override {}
  void onCallTimeout(const std::string&, const std::string&) override {}
  void onAnswer(const std::string&, const std::string&, int, const std::string&, const std::string&) override {}
  void onAnswered(const std::string&, const std::string&, const std::string&, int, int, const std::string&) override {}
  void onKick(const std::string&, const std::string&, int, const std::string&, const std::string&) override {}
  void onKicked(const std::string&, const std::string&, const std::string&) override {}
  void onCancelCall(const std::string&, const std::string&, int, const std::string&, const std::string&) override {}
  void onCanceledCall(const std::string&, const std::string&, int, const std::string&) override {}
  void onChannelUserList(const std::vector<VexoNativeEngineUserInfo>&) override {}
  void onUserInChannel(const std::vector<std::string>&) override {}
  void onRestart() override {}
  void onCpuOverload() override {}
  // The frame pointer is neither read nor kept, so the frame stays wholly the caller's.
  void onVideoFrameCaptured(void*, int) override {}
  // The sample buffer is left untouched, so the audio comes back exactly as it went in.
  void onAudioFrameProcess(bool, int16_t*, unsigned long, int, bool) override {}
  void onUseBackCamera(bool) override {}
  void onVideoResolutionChanged(int, int) override {}
  // The bytes are dropped; SentMessageRecorder records these calls on the mock handler, not on
  // this class.
  void onSendingSignalingMessage(const std::string&, const std::string&, const std::string&, const std::string&,
                                 const uint8_t*, int) override {}
  // The user id is taken by value, and the size and flag arguments are ignored.
  void onUserPublishVideo(std::string, int, int, int, int, int, int, int, bool) override {}
  void onUserUnpublishVideo(std::string) override {}
  // The three background-view reports do nothing, so no view is created, shown or hidden.
  void onShowBackgroundView() override {}
  void onHideBackgroundView() override {}
  void onCreateBackgroundView() override {}
  void onUserMutedLocal(const std::string&, const std::string&, int, bool, const std::string&) override {}
  void onRinging(const std::string&, const std::string&, const std::string&, const std::string&,
                 const std::string&) override {}
  void onUserSwitchedMedia(const std::string&, const std::string&, int, bool, const std::string&) override {}
  void onSwitchMedia(const std::string&, const std::string&, int, int) override {}
  // As with every report here, a test that checks disconnections must override it.
  void onUserDisconnected(const std::string&, const std::string&, const std::string&) override {}
};

}  // namespace doridoraz
