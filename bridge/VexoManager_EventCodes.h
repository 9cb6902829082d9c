#pragma once

#include <cstdint>

namespace doridoraz {

// The codes of the events into which the manager turns the engine's channel and call callbacks. The numbers are
// fixed; 13 and 23 to 26 are not used.
enum VexoManagerEventCode : uint32_t {
  kEventJoinChannelSuccess = 0,
  kEventUserJoinedChannel = 1,
  kEventUserLeftChannel = 2,
  kEventLeaveChannel = 3,
  kEventChannelClosed = 4,
  kEventError = 5,
  kEventWarning = 6,
  kEventConnectionInterrupted = 7,
  kEventConnectionLost = 8,
  kEventLastmileQuality = 9,
  kEventFirstRemoteVideoFrame = 10,
  kEventCall = 11,
  kEventCalled = 12,
  kEventInvite = 14,
  kEventInvited = 15,
  kEventCallTimeout = 16,
  kEventAnswer = 17,
  kEventAnswered = 18,
  kEventKick = 19,
  kEventKicked = 20,
  kEventCancelCall = 21,
  kEventCanceledCall = 22,
  kEventUseBackCamera = 27,
  kEventRinging = 28,
  kEventUserMutedLocal = 29,
  kEventUserSwitchedMedia = 30,
  kEventSwitchMedia = 31,
  kEventUserDisconnected = 32,
};

}  // namespace doridoraz
