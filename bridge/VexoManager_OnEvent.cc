// Delivery of the manager's events on its loop thread: each event becomes one call of the engine kit, in the order
// in which the engine raised them.

#include <mutex>
#include <string>

#include "bridge/VexoManager.h"
#include "bridge/VexoManager_EventCodes.h"
#include "engine/vexo_log.h"
#include "engine/vexo_platform.h"

namespace doridoraz {

namespace {

// Kit error types that mean a failed join when they come before any join success.
constexpr int32_t kIceFailedErrorType = 8;
constexpr int32_t kSdpTimeoutErrorType = 4;
// An engine code that is a message for the kit, not an error.
constexpr int32_t kEngineMessageCode = 1000;
// The levels of onVexoMsg_level.
constexpr int32_t kWarningMessageLevel = 0;
constexpr int32_t kEngineMessageLevel = 1;
// The reason of a cancelled incoming call that the kit hears as onCanceledCallEX.
constexpr int32_t kCanceledCallExReason = 2;

// The payload's next value and next string, as the kit receives them.
int32_t nextInt(Param& payload) { return static_cast<int32_t>(payload.getUInt32()); }
// A null string from the payload becomes an empty string, so every text handed to the kit is a
// valid std::string; a non-null one goes through vexoKitText. nextInt above casts the unsigned
// value to int32_t, so 4294967295 arrives as -1 (guaranteed wrap since C++20).
std::string nextText(Param& payload) {
  const char* text = payload.getCString();
  return text != nullptr ? vexoKitText(text) : std::string();
}

}  // namespace

// Each code is routed by group to one of five delivery helpers. Each helper reads the payload in
// the exact order the engine wrote it, because each read advances the copy's cursor. A skipped or
// reordered read would shift every later field.
void VexoManager::onEvent(const Event& event) {
  // Held for the whole delivery; the kit may call session operations from here (the session mutex nests inside).
  std::lock_guard<std::recursive_mutex> lock(m_eventMutex);
  Param payload = event.param;  // reading moves a cursor, so read a copy
  switch (event.code) {
    case kEventJoinChannelSuccess:
    case kEventUserJoinedChannel:
    case kEventUserLeftChannel:
    case kEventLeaveChannel:
    case kEventChannelClosed:
    case kEventWarning:
    case kEventConnectionInterrupted:
    case kEventConnectionLost:
    case kEventLastmileQuality:
    case kEventFirstRemoteVideoFrame:
      deliverChannelEvent(event.code, payload);
      break;
    case kEventError:
      deliverErrorEvent(payload);
      break;
    case kEventCall:
    case kEventCalled:
    case kEventInvite:
    case kEventInvited:
    case kEventCallTimeout:
    case kEventAnswer:
    case kEventAnswered:
      deliverCallEvent(event.code, payload);
      break;
    case kEventKick:
    case kEventKicked:
    case kEventCancelCall:
    case kEventCanceledCall:
      deliverCallEndEvent(event.code, payload);
      break;
    case kEventUseBackCamera:
    case kEventRinging:
    case kEventUserMutedLocal:
    case kEventUserSwitchedMedia:
    case kEventSwitchMedia:
    case kEventUserDisconnected:
      deliverMediaEvent(event.code, payload);
      break;
    default:
      // 13, 23 to 26 and codes above 32 are consumed without effect.
      break;
  }
}

// Each case reads its fields into locals in payload order, then makes one kit call.
void VexoManager::deliverChannelEvent(uint32_t code, Param& payload) {
  switch (code) {
    case kEventJoinChannelSuccess: {
      const int32_t elapsed = nextInt(payload);
      const std::string channel = nextText(payload);
      // A join success resets the retry counter, whether it is a first join or a rejoin.
      m_vexoRetryCount.store(0);
      // The first success after a leave is a join; any later one while still joined is a rejoin.
      if (m_isJoined.load()) {
        sendToKit(&VexoEngineDelegate::onRejoinChannelSuccess, channel);
      } else {
        m_isJoined.store(true);
        sendToKit(&VexoEngineDelegate::onJoinChannelSuccess_time, channel, elapsed);
      }
      break;
    }
    case kEventUserJoinedChannel: {
      const std::string channel = nextText(payload);
      const std::string user = nextText(payload);
      sendToKit(&VexoEngineDelegate::onUserJoinedChannel_remoteUserId, channel, user);
      break;
    }
    case kEventUserLeftChannel: {
      const int32_t reason = nextInt(payload);
      const std::string channel = nextText(payload);
      const std::string user = nextText(payload);
      const std::string exten = nextText(payload);
      // The reason is read first but passed after the user, matching the callback's parameter
      // order rather than the payload's.
      sendToKit(&VexoEngineDelegate::onUserLeftChannel_remoteUserId_leftReason_exten, channel, user, reason, exten);
      break;
    }
    case kEventLeaveChannel: {
      const std::string channel = nextText(payload);
      const std::string exten = nextText(payload);
      sendToKit(&VexoEngineDelegate::onLeaveChannel_exten, channel, exten);
      break;
    }
    case kEventChannelClosed: {
      const std::string channel = nextText(payload);
      const std::string reason = nextText(payload);
      // reasonId is an int that sits between two strings, so it must be read third.
      const int32_t reasonId = nextInt(payload);
      const std::string exten = nextText(payload);
      sendToKit(&VexoEngineDelegate::onChannelClosed_reason_reasonId_exten, channel, reason, reasonId, exten);
      break;
    }
    case kEventWarning: {
      nextInt(payload);  // the warning event and its code stay with the engine
      nextInt(payload);
      // Level 0 marks a warning; engine messages from the error path use level 1.
      sendToKit(&VexoEngineDelegate::onVexoMsg_level, nextText(payload), kWarningMessageLevel);
      break;
    }
    case kEventConnectionInterrupted:
      sendToKit(&VexoEngineDelegate::onConnectionInterrupted);
      break;
    case kEventConnectionLost:
      sendToKit(&VexoEngineDelegate::onConnectionLost);
      break;
    case kEventLastmileQuality:
      sendToKit(&VexoEngineDelegate::onLastmileQuality, nextInt(payload));
      break;
    // Width, height and elapsed are read in that order and passed in the same order.
    case kEventFirstRemoteVideoFrame: {
      const int32_t width = nextInt(payload);
      const int32_t height = nextInt(payload);
      const int32_t elapsed = nextInt(payload);
      sendToKit(&VexoEngineDelegate::onFirstRemoteVideoFrame_height_time, width, height, elapsed);
      break;
    }
    default:
      break;
  }
}

// All four fields are read before any branch, so the payload is fully consumed whatever path
// follows.
void VexoManager::deliverErrorEvent(Param& payload) {
  const int32_t errorType = nextInt(payload);
  const int32_t code = nextInt(payload);
  const std::string text = nextText(payload);
  const std::string channelId = nextText(payload);
  // A failure before any join success goes to the remote-log hook (through the platform door, where the engine's
  // own failed joins go too).
  if (!m_isJoined.load()) {
    // Only types 8 and 4 upload, and only before a join. Every other type, and every type after a
    // join, goes to the kit alone. The upload carries the user and device ids held in
    // m_liveOption.
    if (errorType == kIceFailedErrorType) {
      VexoPlatform::uploadVexoQLog("join channel fail", "ICE connect failed", "VEXO", m_liveOption.userId,
                                   m_liveOption.deviceId);
    } else if (errorType == kSdpTimeoutErrorType) {
      VexoPlatform::uploadVexoQLog("join channel fail", "sdp&candidate generate timeout", "VEXO", m_liveOption.userId,
                                   m_liveOption.deviceId);
    }
  }
  // Code 1000 with any type goes to onVexoMsg_level at level 1 and returns, so the kit never sees
  // it through onError.
  if (code == kEngineMessageCode) {
    sendToKit(&VexoEngineDelegate::onVexoMsg_level, text, kEngineMessageLevel);
    return;
  }
  // The callback with channelId is tried first. When sendToKit reports false for it, the
  // three-argument one is sent instead, so the kit receives at most one of the two.
  if (!sendToKit(&VexoEngineDelegate::onError_code_errorMsg_channelId, errorType, code, text, channelId)) {
    sendToKit(&VexoEngineDelegate::onError_code_errorMsg, errorType, code, text);
  }
}

// Every call event begins with channel and call strings, read once here for all cases. For a
// timeout, the second string is the callee.
void VexoManager::deliverCallEvent(uint32_t code, Param& payload) {
  const std::string channel = nextText(payload);
  const std::string call = nextText(payload);
  switch (code) {
    case kEventCall:
    case kEventInvite: {
      const std::string user = nextText(payload);
      const int32_t result = nextInt(payload);
      const std::string resultMsg = nextText(payload);
      const std::string exten = nextText(payload);
      // Call and invite share one payload layout; only the callback differs.
      if (code == kEventCall) {
        sendToKit(&VexoEngineDelegate::onCall_callID_userID_result_resultMsg_exten, channel, call, user, result,
                  resultMsg, exten);
      } else {
        sendToKit(&VexoEngineDelegate::onInvite_callID_userID_result_resultMsg_exten, channel, call, user, result,
                  resultMsg, exten);
      }
      break;
    }
    case kEventCalled: {
      const std::string caller = nextText(payload);
      const int32_t isVideoCall = nextInt(payload);
      const int32_t role = nextInt(payload);
      const std::string exten = nextText(payload);
      // The call id is recorded before the kit hears of the call.
      sendApiRecord(channel, "VexoManager onEvent onCalled callID:" + call);
      vexoLog(kVlogError, "VexoManager::onEvent VEXO_STATUS_EVENT_CALLED isVideoCall:[%d]", isVideoCall);
      // isVideoCall is true for any nonzero value. Role becomes a flag that is false only for role
      // 1, so role 0 or 2 gives true.
      sendToKit(&VexoEngineDelegate::onCalled_callID_userID_result_role_exten, channel, call, caller, isVideoCall != 0,
                role != 1, exten);
      break;
    }
    case kEventInvited: {
      const std::string inviter = nextText(payload);
      const int32_t isVideoCall = nextInt(payload);
      const std::string exten = nextText(payload);
      vexoLog(kVlogError, "VexoManager::onEvent VEXO_STATUS_EVENT_INVITED isVideoCall:[%d]", isVideoCall);
      sendToKit(&VexoEngineDelegate::onInvited_callID_userID_result_exten, channel, call, inviter, isVideoCall != 0,
                exten);
      break;
    }
    case kEventCallTimeout:
      // The second value is the callee, not a call id.
      sendToKit(&VexoEngineDelegate::onCallTimeout_userID, channel, call);
      break;
    case kEventAnswer: {
      const int32_t result = nextInt(payload);
      const std::string resultMsg = nextText(payload);
      const std::string exten = nextText(payload);
      sendApiRecord(channel, "VexoManager onEvent Answer callID: " + call);
      sendToKit(&VexoEngineDelegate::onAnswer_callID_result_resultMsg_exten, channel, call, result, resultMsg, exten);
      break;
    }
    case kEventAnswered: {
      const std::string user = nextText(payload);
      const int32_t answer = nextInt(payload);
      const int32_t role = nextInt(payload);
      const std::string exten = nextText(payload);
      // This uses the same role mapping as a called event, while answer is passed on unchanged as
      // an int.
      sendToKit(&VexoEngineDelegate::onAnswered_callID_userID_result_role_exten, channel, call, user, answer, role != 1,
                exten);
      break;
    }
    default:
      break;
  }
}

// Every end event begins with channel and user strings, read here for all cases.
void VexoManager::deliverCallEndEvent(uint32_t code, Param& payload) {
  const std::string channel = nextText(payload);
  const std::string user = nextText(payload);
  switch (code) {
    case kEventKick:
    case kEventCancelCall: {
      const int32_t errCode = nextInt(payload);
      const std::string errMsg = nextText(payload);
      const std::string exten = nextText(payload);
      if (code == kEventKick) {
        // The call id in the record comes from the manager's callId(), not from the payload, which
        // carries none here.
        sendApiRecord(channel, "VexoManager onEvent onKicked callID: " + callId());
        sendToKit(&VexoEngineDelegate::onKick_remoteUserID_errCode_errMsg_exten, channel, user, errCode, errMsg, exten);
      } else {
        sendApiRecord(channel, "VexoManager onEvent onCancelCall callID: " + callId());
        sendToKit(&VexoEngineDelegate::onCancelCall_remoteUserID_errCode_errMsg_exten, channel, user, errCode, errMsg,
                  exten);
      }
      break;
    }
    case kEventKicked:
      sendApiRecord(channel, "VexoManager onEvent onKicked");
      // The payload read is inline only because it is the single read in this call. Where a call
      // needs several values they are read into locals first, since C++ leaves the order of
      // argument evaluation unspecified.
      sendToKit(&VexoEngineDelegate::onKicked_remoteUserID_exten, channel, user, nextText(payload));
      break;
    case kEventCanceledCall: {
      const int32_t reason = nextInt(payload);
      const std::string exten = nextText(payload);
      sendApiRecord(channel, "VexoManager onEvent onCanceledCall");
      // Reason 2 selects onCanceledCallEX; any other reason, including 0, goes to onCanceledCall.
      if (reason == kCanceledCallExReason) {
        sendToKit(&VexoEngineDelegate::onCanceledCallEX_remoteUserID_exten, channel, user, exten);
      } else {
        sendToKit(&VexoEngineDelegate::onCanceledCall_remoteUserID_exten, channel, user, exten);
      }
      break;
    }
    default:
      break;
  }
}

void VexoManager::deliverMediaEvent(uint32_t code, Param& payload) {
  // This event carries a single int and no channel, so it is handled before the shared channel
  // read. Reading the channel first would consume a field this event does not have.
  if (code == kEventUseBackCamera) {
    sendToKit(&VexoEngineDelegate::onUseBackCamera, nextInt(payload) != 0);
    return;
  }
  const std::string channel = nextText(payload);
  switch (code) {
    case kEventRinging: {
      const std::string call = nextText(payload);
      const std::string user = nextText(payload);
      const std::string device = nextText(payload);
      const std::string exten = nextText(payload);
      sendToKit(&VexoEngineDelegate::onRinging_callId_userId_deviceId_extension, channel, call, user, device, exten);
      break;
    }
    case kEventUserMutedLocal:
    case kEventUserSwitchedMedia: {
      const std::string user = nextText(payload);
      const int32_t type = nextInt(payload);
      // Any nonzero int becomes true; the flag means mute or enable depending on the event.
      const bool flag = nextInt(payload) != 0;
      const std::string exten = nextText(payload);
      if (code == kEventUserMutedLocal) {
        sendToKit(&VexoEngineDelegate::onUserMutedLocal_userId_muteType_mute_extension, channel, user, type, flag,
                  exten);
      } else {
        sendToKit(&VexoEngineDelegate::onUserSwitchedMedia_userId_type_enable_extension, channel, user, type, flag,
                  exten);
      }
      break;
    }
    // This payload has no extension string, unlike UserSwitchedMedia's, so it needs its own case.
    case kEventSwitchMedia: {
      const std::string user = nextText(payload);
      const int32_t type = nextInt(payload);
      const bool enable = nextInt(payload) != 0;
      sendToKit(&VexoEngineDelegate::onSwitchMedia_userId_type_enable, channel, user, type, enable);
      break;
    }
    case kEventUserDisconnected: {
      const std::string user = nextText(payload);
      // The user is read into a local first, keeping the single inline read last in payload order.
      sendToKit(&VexoEngineDelegate::onUserDisconnected_remoteUserId_extension, channel, user, nextText(payload));
      break;
    }
    default:
      break;
  }
}

}  // namespace doridoraz
