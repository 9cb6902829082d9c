// The engine's callbacks as they reach the manager on the engine's threads: channel and call callbacks become
// ordered events on the loop thread (delivered by VexoManager_OnEvent.cc); statistics, frames, user lists and view
// requests go straight to the kit on the calling thread.

#include <array>
#include <map>
#include <utility>

#include "bridge/VexoManager.h"
#include "bridge/VexoManager_EventCodes.h"
#include "engine/vexo_log.h"

namespace doridoraz {

namespace {

// The kit's error type of the engine's error events 1 to 16.
constexpr std::array<int32_t, 16> kKitErrorTypes = {2, 2, 3, 3, 4, 5, 8, 9, 9, 8, 8, 8, 8, 8, 8, 10};
// The kit error type for any error event outside 1 to 16, such as 0, 17 or a negative value.
constexpr int32_t kOtherKitErrorType = 8;

// A payload under construction: the strings stay the caller's until postEvent duplicates them.
class Payload {
 public:
  // Appends one 32-bit field. Chained calls add fields in call order, so reordering the calls in a
  // callback changes that payload's layout.
  Payload& u(uint32_t value) {
    param_.putUInt32(value);
    return *this;
  }
  // Stores the signed value's bit pattern, so -3 goes in as 0xFFFFFFFD and comes out as -3 when
  // read as signed, which is what the route test expects for onInvite.
  Payload& i(int32_t value) { return u(static_cast<uint32_t>(value)); }
  // The string stays the caller's, so each callback builds its payload and posts it in one full
  // expression, while the argument strings are still alive.
  Payload& s(const std::string& text) {
    param_.putCString(const_cast<char*>(text.c_str()));
    return *this;
  }
  // Moves the built Param out; the Payload is a temporary and is not used after this.
  Param take() { return std::move(param_); }

 private:
  // The fields added so far, in the order they were added.
  Param param_;
};

}  // namespace

// Values 1 to 16 index the table at errorEvent - 1; anything else gives the fallback. For example,
// 3 reads index 2 and gives 3, 16 reads index 15 and gives 10, and 0 or 17 fail the range check
// and give 8.
int32_t VexoManager::kitErrorType(int32_t errorEvent) {
  // The range check comes before the subtraction, so the index can never leave the table. Casting
  // the size to int32_t keeps the comparison signed, so negative events are caught too.
  if (errorEvent < 1 || errorEvent > static_cast<int32_t>(kKitErrorTypes.size())) {
    return kOtherKitErrorType;
  }
  return kKitErrorTypes[static_cast<size_t>(errorEvent - 1)];
}

void VexoManager::postEvent(uint32_t code, Param payload) {
  // When the loop is not running, the callback is dropped and nothing is duplicated or posted.
  if (!running_.load()) {
    return;
  }
  // Each event starts from the manager's event template; only the code and the payload differ
  // between callbacks.
  Event event = m_eventTemplate.dup();
  event.code = code;
  event.param = payload;
  // From here the event owns copies of the strings, which outlive the caller's.
  event.param.dupString();
  event.post(0);
}

// --- Posting callbacks.

void VexoManager::onJoinChannelSuccess(const std::string& channelId, int elapsedMs) {
  vexoLog(kVlogError, "VexoManager::onJoinChannelSuccess channelId(%s) elapsed(%d)", channelId.c_str(), elapsedMs);
  // The payload's field order (elapsed time, then channel) is set by these calls, not by the kit
  // method's parameter order.
  postEvent(kEventJoinChannelSuccess, Payload().i(elapsedMs).s(channelId).take());
}

void VexoManager::onUserJoinedChannel(const std::string& channelId, const std::string& userId) {
  vexoLog(kVlogError, "VexoManager::onUserJoinedChannel remoteUserId(%s)", userId.c_str());
  postEvent(kEventUserJoinedChannel, Payload().s(channelId).s(userId).take());
}

void VexoManager::onUserLeftChannel(const std::string& channelId, const std::string& userId,
                                    VexoUserLeftChannelReason reason, const std::string& exten) {
  const auto reasonValue = static_cast<int32_t>(reason);
  vexoLog(kVlogError, "VexoManager::onUserLeftChannel remoteUserId:[%s]:[%d]", userId.c_str(), reasonValue);
  // Any non-zero reason is sent as 1 and zero as 0. The route test expects kOther to reach the kit
  // as 1 and kStatusLeft as 0.
  postEvent(kEventUserLeftChannel, Payload().u(reasonValue != 0 ? 1 : 0).s(channelId).s(userId).s(exten).take());
}

void VexoManager::onChannelClosed(const std::string& channelId, const std::string& reason, int status,
                                  const std::string& exten) {
  vexoLog(kVlogError, "VexoManager::onChannelClosed channelId(%s) reason(%s)", channelId.c_str(), reason.c_str());
  // status is a signed field between strings; the route test sees 7 arrive as the kit's reason id.
  postEvent(kEventChannelClosed, Payload().s(channelId).s(reason).i(status).s(exten).take());
}

void VexoManager::onLeaveChannel(const std::string& channelId, const std::string& exten) {
  vexoLog(kVlogError, "VexoManager::onLeaveChannel");
  // A leave during a session retry is the retry's own and stays hidden from the kit.
  if (m_vexoRetryCount.load() == 0) {
    postEvent(kEventLeaveChannel, Payload().s(channelId).s(exten).take());
  }
}

void VexoManager::onWarning(VexoWarningEvent warning, int code, const std::string& text) {
  vexoLog(kVlogError, "VexoManager::onWarning code:[%d], message:%s", code, text.c_str());
  // The warning's type goes first, then its code and text. The route test shows a warning reaching
  // the kit as a message call rather than an error call.
  postEvent(kEventWarning, Payload().i(static_cast<int32_t>(warning)).i(code).s(text).take());
}

void VexoManager::onError(VexoErrorEvent error, int code, const std::string& text, const std::string& channelId) {
  const auto errorEvent = static_cast<int32_t>(error);
  vexoLog(kVlogError, "VexoManager::onError event(%d) code:[%d]", errorEvent, code);
  // Only the kit's error type is posted, not the engine's event. The channel id rides last, so
  // delivery can hand it to a kit method that takes a channel, or leave it off.
  postEvent(kEventError, Payload().i(kitErrorType(errorEvent)).i(code).s(text).s(channelId).take());
}

// Unlike the other posting callbacks, this one writes no log line.
void VexoManager::onLastmileQuality(int quality) { postEvent(kEventLastmileQuality, Payload().i(quality).take()); }

void VexoManager::onConnectionInterrupted() {
  vexoLog(kVlogError, "VexoManager::onConnectionInterrupted");
  // An empty Param, so the event carries its code alone.
  postEvent(kEventConnectionInterrupted, Param());
}

void VexoManager::onConnectionLost() {
  vexoLog(kVlogError, "VexoManager::onConnectionLost");
  postEvent(kEventConnectionLost, Param());
}

void VexoManager::onFirstRemoteVideoFrame(int width, int height, int elapsedMs) {
  vexoLog(kVlogError, "VexoManager::onFirstRemoteVideoFrame width(%d) height(%d)", width, height);
  postEvent(kEventFirstRemoteVideoFrame, Payload().i(width).i(height).i(elapsedMs).take());
}

void VexoManager::onCall(const std::string& channelId, const std::string& callId, const std::string& calleeUserId,
                         int errorCode, const std::string& errorMessage, const std::string& exten) {
  vexoLog(kVlogError, "VexoManager::onCall channelId(%s) remoteUserId(%s) result(%d) errorMsg(%s)", channelId.c_str(),
          calleeUserId.c_str(), errorCode, errorMessage.c_str());
  // The call id is stored before posting, so later callbacks that file records with callId(), such
  // as onKick, name this call.
  setCallId(callId);
  postEvent(kEventCall, Payload().s(channelId).s(callId).s(calleeUserId).i(errorCode).s(errorMessage).s(exten).take());
}

void VexoManager::onCalled(const std::string& channelId, const std::string& callId, const std::string& callerUserId,
                           bool isVideoCall, int role, const std::string& exten) {
  vexoLog(kVlogError, "VexoManager::onCalled channelId(%s) remoteUserId(%s) isVideoCall(%d) role(%d)",
          channelId.c_str(), callerUserId.c_str(), isVideoCall ? 1 : 0, role);
  // The record uses the callback's own channel id and is filed on the engine's thread before the
  // stored channel and call ids are replaced.
  sendApiRecord(channelId, "VexoManager onCalled callID:" + callId);
  setChannelId(channelId);
  setCallId(callId);
  postEvent(kEventCalled,
            Payload().s(channelId).s(callId).s(callerUserId).u(isVideoCall ? 1 : 0).i(role).s(exten).take());
}

void VexoManager::onInvite(const std::string& channelId, const std::string& callId, const std::string& calleeUserId,
                           int errorCode, const std::string& errorMessage, const std::string& exten) {
  vexoLog(kVlogError, "VexoManager::onInvite channelId(%s) remoteUserId(%s) result(%d) errorMsg(%s)", channelId.c_str(),
          calleeUserId.c_str(), errorCode, errorMessage.c_str());
  // onInvite and onInvited store the call id the same way onCall does.
  setCallId(callId);
  postEvent(kEventInvite,
            Payload().s(channelId).s(callId).s(calleeUserId).i(errorCode).s(errorMessage).s(exten).take());
}

void VexoManager::onInvited(const std::string& channelId, const std::string& callId, const std::string& callerUserId,
                            bool isVideoCall, const std::string& exten) {
  vexoLog(kVlogError, "VexoManager::onInvited channelId(%s) remoteUserId(%s) isVideoCall(%d)", channelId.c_str(),
          callerUserId.c_str(), isVideoCall ? 1 : 0);
  setCallId(callId);
  postEvent(kEventInvited, Payload().s(channelId).s(callId).s(callerUserId).u(isVideoCall ? 1 : 0).s(exten).take());
}

void VexoManager::onCallTimeout(const std::string& channelId, const std::string& calleeUserId) {
  vexoLog(kVlogError, "VexoManager::onCallTimeout channelId:[%s]  remoteUserId:[%s] ", channelId.c_str(),
          calleeUserId.c_str());
  postEvent(kEventCallTimeout, Payload().s(channelId).s(calleeUserId).take());
}

void VexoManager::onAnswer(const std::string& channelId, const std::string& callId, int errorCode,
                           const std::string& errorMessage, const std::string& exten) {
  vexoLog(kVlogError, "VexoManager::onAnswer channelId(%s) callId(%s) errorCode(%d) errorMsg(%s)", channelId.c_str(),
          callId.c_str(), errorCode, errorMessage.c_str());
  // Uses its own callId argument and leaves the stored id unchanged.
  sendApiRecord(channelId, "VexoManager onAnswer callID:" + callId);
  postEvent(kEventAnswer, Payload().s(channelId).s(callId).i(errorCode).s(errorMessage).s(exten).take());
}

void VexoManager::onAnswered(const std::string& channelId, const std::string& callId, const std::string& calleeUserId,
                             int answer, int role, const std::string& exten) {
  vexoLog(kVlogError, "VexoManager::onAnswered channelId(%s) callId(%s) userId(%s) answer(%d) role(%d)",
          channelId.c_str(), callId.c_str(), calleeUserId.c_str(), answer, role);
  postEvent(kEventAnswered, Payload().s(channelId).s(callId).s(calleeUserId).i(answer).i(role).s(exten).take());
}

void VexoManager::onKick(const std::string& channelId, const std::string& kickedUserId, int errorCode,
                         const std::string& errorMessage, const std::string& exten) {
  vexoLog(kVlogError, "VexoManager::onKick channelId(%s) userId(%s)", channelId.c_str(), kickedUserId.c_str());
  // The kick and cancel callbacks take no call id, so they name the most recently stored one. The
  // exact text, including the space after the colon, is what the test compares.
  sendApiRecord(channelId, "VexoManager onKick callID: " + callId());
  postEvent(kEventKick, Payload().s(channelId).s(kickedUserId).i(errorCode).s(errorMessage).s(exten).take());
}

void VexoManager::onKicked(const std::string& channelId, const std::string& kickingUserId, const std::string& exten) {
  vexoLog(kVlogError, "VexoManager::onKicked channelId(%s) userId(%s)", channelId.c_str(), kickingUserId.c_str());
  // Same stored id as onKick; this text has no space after the colon.
  sendApiRecord(channelId, "VexoManager onKicked callID:" + callId());
  postEvent(kEventKicked, Payload().s(channelId).s(kickingUserId).s(exten).take());
}

void VexoManager::onCancelCall(const std::string& channelId, const std::string& calleeUserId, int errorCode,
                               const std::string& errorMessage, const std::string& exten) {
  vexoLog(kVlogError, "VexoManager::onCancelCall channelId(%s) remoteUserId(%s)", channelId.c_str(),
          calleeUserId.c_str());
  sendApiRecord(channelId, "VexoManager onCancelCall callID: " + callId());
  postEvent(kEventCancelCall, Payload().s(channelId).s(calleeUserId).i(errorCode).s(errorMessage).s(exten).take());
}

void VexoManager::onCanceledCall(const std::string& channelId, const std::string& callerUserId, int reason,
                                 const std::string& exten) {
  vexoLog(kVlogError, "VexoManager::onCanceledCall channelId(%s) remoteUserId(%s)", channelId.c_str(),
          callerUserId.c_str());
  sendApiRecord(channelId, "VexoManager onCanceledCall callID:" + callId());
  // The reason travels unchanged as a signed field. In the route test, 2 and 1 reach different kit
  // methods, so that choice is made on delivery.
  postEvent(kEventCanceledCall, Payload().s(channelId).s(callerUserId).i(reason).s(exten).take());
}

void VexoManager::onUseBackCamera(bool back) {
  vexoLog(kVlogError, "VexoManager::onUseBackCamera:[%d]", back ? 1 : 0);
  // Booleans travel as unsigned 1 or 0.
  postEvent(kEventUseBackCamera, Payload().u(back ? 1 : 0).take());
}

void VexoManager::onUserMutedLocal(const std::string& channelId, const std::string& userId, int muteType, bool mute,
                                   const std::string& exten) {
  vexoLog(kVlogError, "VexoManager::onUserMutedLocal channelId(%s) userId(%s) muteType(%d) mute(%d)", channelId.c_str(),
          userId.c_str(), muteType, mute ? 1 : 0);
  postEvent(kEventUserMutedLocal, Payload().s(channelId).s(userId).i(muteType).u(mute ? 1 : 0).s(exten).take());
}

void VexoManager::onRinging(const std::string& channelId, const std::string& callId, const std::string& userId,
                            const std::string& deviceId, const std::string& exten) {
  vexoLog(kVlogError, "VexoManager::onRinging channelId(%s) callId(%s) userId(%s) deviceId(%s)", channelId.c_str(),
          callId.c_str(), userId.c_str(), deviceId.c_str());
  postEvent(kEventRinging, Payload().s(channelId).s(callId).s(userId).s(deviceId).s(exten).take());
}

void VexoManager::onUserSwitchedMedia(const std::string& channelId, const std::string& userId, int type, bool enable,
                                      const std::string& exten) {
  vexoLog(kVlogError, "VexoManager::onUserSwitchedMedia channelId(%s) userId(%s) type(%d) enable(%d)",
          channelId.c_str(), userId.c_str(), type, enable ? 1 : 0);
  postEvent(kEventUserSwitchedMedia, Payload().s(channelId).s(userId).i(type).u(enable ? 1 : 0).s(exten).take());
}

void VexoManager::onSwitchMedia(const std::string& channelId, const std::string& userId, int type, int enable) {
  vexoLog(kVlogError, "VexoManager::onSwitchMedia channelId(%s) userId(%s) type(%d) enable(%d)", channelId.c_str(),
          userId.c_str(), type, enable);
  // enable is posted as given, unlike the booleans in the other callbacks; the route test expects
  // 5 to reach the kit as 1.
  postEvent(kEventSwitchMedia, Payload().s(channelId).s(userId).i(type).i(enable).take());
}

void VexoManager::onUserDisconnected(const std::string& channelId, const std::string& userId,
                                     const std::string& exten) {
  vexoLog(kVlogError, "VexoManager::onUserDisconnected channelId(%s) userId(%s)", channelId.c_str(), userId.c_str());
  postEvent(kEventUserDisconnected, Payload().s(channelId).s(userId).s(exten).take());
}

// --- Direct callbacks, on the calling thread.

void VexoManager::onVexoStats(VexoStats stats) {
  // Built on the engine's thread and handed to the kit directly, without going through the loop.
  VEXOEngineKitStatsInfo info;
  info.duration = stats.duration;
  info.txBytes = stats.txBytes;
  info.rxBytes = stats.rxBytes;
  info.txKBitRate = stats.txKBitRate;
  info.rxKBitRate = stats.rxKBitRate;
  // Each brace list fills the kit struct's members in declaration order, so reordering the fields
  // of either struct would silently swap values. The field-by-field test checks that order.
  info.localVideoStats = {stats.localVideo.sentBitrate, stats.localVideo.sentFrameRate, stats.localVideo.width,
                          stats.localVideo.height};
  info.remoteVideoStats = {stats.remoteVideo.delay, stats.remoteVideo.width, stats.remoteVideo.height,
                           stats.remoteVideo.receivedBitrate, stats.remoteVideo.receivedFrameRate};
  info.audioLevelStats = {stats.audioLevel.levelBeforeProcess, stats.audioLevel.levelAfterProcess,
                          stats.audioLevel.levelOutput};
  info.networkStats = {stats.network.audioSentLostRate, stats.network.audioRecvLostRate, stats.network.audioRtt,
                       stats.network.videoSentLostRate, stats.network.videoRecvLostRate, stats.network.videoRtt};
  // The direct reports below all use this same sendToKit call shape with a member pointer.
  sendToKit(&VexoEngineDelegate::onVexoStats, info);
}

// userIds is taken by value, so the ids can be converted in place and the converted vector passed
// on.
void VexoManager::onActiveSpeakerDetected(std::vector<std::string> userIds) {
  for (std::string& userId : userIds) {
    // The tests show that text which is not UTF-8 comes out of vexoKitText empty, and valid text
    // comes out unchanged.
    userId = vexoKitText(userId);
  }
  sendToKit(&VexoEngineDelegate::onActiveSpeakerDetected, userIds);
}

void VexoManager::onChannelUserList(const std::vector<VexoNativeEngineUserInfo>& users) {
  vexoLog(kVlogError, "VexoManager::onChannelUserList size %d", static_cast<int>(users.size()));
  // Keyed by the converted id, so the kit gets one entry per id, sorted (amy before bob). Ids that
  // both convert to an empty string share one entry.
  std::map<std::string, VexoEngineKitUserInfo> byUserId;
  for (const VexoNativeEngineUserInfo& user : users) {
    // A later record of the same user replaces an earlier one.
    byUserId[vexoKitText(user.userId)] =
        VexoEngineKitUserInfo{vexoKitText(user.appkey), vexoKitText(user.deviceId), vexoKitText(user.networkType),
                              vexoKitText(user.os), vexoKitText(user.osVersion)};
  }
  sendToKit(&VexoEngineDelegate::onChannelUserList, byUserId);
}

void VexoManager::onUserInChannel(const std::vector<std::string>& userIds) {
  vexoLog(kVlogError, "VexoManager::onUserInChannel size %d", static_cast<int>(userIds.size()));
  // Reserved to the input size, since each id yields exactly one text.
  std::vector<std::string> texts;
  texts.reserve(userIds.size());
  for (const std::string& userId : userIds) {
    texts.push_back(vexoKitText(userId));
  }
  sendToKit(&VexoEngineDelegate::onUserInChannel, texts);
}

void VexoManager::onCpuOverload() {
  vexoLog(kVlogError, "VexoManager::onCpuOverload");
  sendToKit(&VexoEngineDelegate::onCpuOverload);
}

void VexoManager::onVideoFrameCaptured(void* frame, int rotation) {
  // The frame pointer passes through untouched; nothing is converted.
  sendToKit(&VexoEngineDelegate::onVideoFrameCaptured_rotation, frame, rotation);
}

void VexoManager::onAudioFrameProcess(bool flag, int16_t* samples, unsigned long sampleCount, int samplingFrequency,
                                      bool isStereo) {
  // The sample count is widened to 64 bits for the kit's signature, and the samples pointer passes
  // through.
  sendToKit(&VexoEngineDelegate::onAudioFrameProcess_audio10ms_length_samplingFreq_isStereo, flag, samples,
            static_cast<uint64_t>(sampleCount), samplingFrequency, isStereo);
}

void VexoManager::onVideoResolutionChanged(int width, int height) {
  sendToKit(&VexoEngineDelegate::onVideoResolutionChanged_height, width, height);
}

void VexoManager::onUserPublishVideo(std::string userId, int positionX, int positionY, int positionZ, int width,
                                     int height, int bgWidth, int bgHeight, bool requestView) {
  vexoLog(kVlogError, "VexoManager::onUserPublishVideo");
  // Only the user id is converted; the position and size values pass through as given.
  sendToKit(
      &VexoEngineDelegate::onUserPublishVideo_positionX_positionY_positionZ_width_heigth_bgWidth_bgHeight_requestView,
      vexoKitText(userId), positionX, positionY, positionZ, width, height, bgWidth, bgHeight, requestView);
}

void VexoManager::onUserUnpublishVideo(std::string userId) {
  vexoLog(kVlogError, "VexoManager::onUserUnpublishVideo");
  sendToKit(&VexoEngineDelegate::onUserUnpublishVideo, vexoKitText(userId));
}

void VexoManager::onShowBackgroundView() {
  vexoLog(kVlogError, "VexoManager::onShowBackgroundView");
  // This and the next two view requests carry no payload; they only notify the kit.
  sendToKit(&VexoEngineDelegate::onShowBackgroundView);
}

void VexoManager::onHideBackgroundView() {
  vexoLog(kVlogError, "VexoManager::onHideBackgroundView");
  sendToKit(&VexoEngineDelegate::onHideBackgroundView);
}

void VexoManager::onCreateBackgroundView() {
  vexoLog(kVlogError, "VexoManager::onCreateBackgroundView");
  sendToKit(&VexoEngineDelegate::onCreateBackgroundView);
}

}  // namespace doridoraz
