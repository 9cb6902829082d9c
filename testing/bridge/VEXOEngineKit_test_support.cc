#include "testing/bridge/VEXOEngineKit_test_support.h"

#include <json/value.h>

#include <algorithm>
#include <filesystem>
#include <utility>

#include "bridge/Looper.h"
#include "bridge/VexoManager.h"
#include "engine/safe_json.h"
#include "engine/vexo_log.h"
#include "platform/app_lifecycle.h"
#include "platform/audio_session.h"

namespace doridoraz::kittest {

// --- Trace.

void Trace::add(std::string entry) {
  std::lock_guard<std::mutex> lock(mu_);
  entries_.push_back(std::move(entry));
  // Notifying every waiter lets each `waitFor` recheck the whole list for its own entry.
  changed_.notify_all();
}

std::vector<std::string> Trace::entries() const {
  std::lock_guard<std::mutex> lock(mu_);
  return entries_;
}

// Does not notify. Removing entries can never satisfy a `waitFor`, which only looks for presence.
void Trace::clear() {
  std::lock_guard<std::mutex> lock(mu_);
  entries_.clear();
}

bool Trace::waitFor(const std::string& entry) const {
  std::unique_lock<std::mutex> lock(mu_);
  // An entry added before the call counts, so this returns true at once. It returns false only
  // after `kDeadline` passes without the entry appearing.
  return changed_.wait_for(lock, kDeadline,
                           [&] { return std::find(entries_.begin(), entries_.end(), entry) != entries_.end(); });
}

// Checks the list once without waiting, for asserting that something did not happen.
bool Trace::contains(const std::string& entry) const {
  std::lock_guard<std::mutex> lock(mu_);
  return std::find(entries_.begin(), entries_.end(), entry) != entries_.end();
}

// Returns matches in the order they were added.
std::vector<std::string> Trace::startingWith(const std::string& prefix) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> out;
  for (const std::string& entry : entries_) {
    // `rfind` from position 0 only tests the start. For example, prefix "task:" matches "task:a"
    // but not "x task:a", and an empty prefix matches every entry.
    if (entry.rfind(prefix, 0) == 0) {
      out.push_back(entry);
    }
  }
  return out;
}

size_t threadCount() {
  size_t count = 0;
  // Each entry under `/proc/self/task` is one thread of this process, and `directory_iterator`
  // skips "." and "..". The result is a snapshot and can change as soon as it is read.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++count;
  }
  return count;
}

// --- RecordingNativeEngine.

void RecordingNativeEngine::setResult(const std::string& operation, int32_t result) {
  std::lock_guard<std::mutex> lock(resultsMu_);
  // A later call for the same operation replaces the earlier result. The result applies to every
  // later call of that operation, not just the next one.
  results_[operation] = result;
}

int32_t RecordingNativeEngine::answerFor(const std::string& operation, std::string text) {
  // The call is recorded before the hook runs, so a hook that waits on `calls` already sees this
  // call.
  calls.add(std::move(text));
  if (beforeAnswer) {
    // The hook runs on the caller's thread and before `resultsMu_` is taken. It can therefore call
    // `setResult` without deadlock and change this very answer: a hook that sets "joinChannel" to
    // -1 makes this `joinChannel` return -1.
    beforeAnswer(operation);
  }
  std::lock_guard<std::mutex> lock(resultsMu_);
  auto it = results_.find(operation);
  // An operation with no result set answers 0.
  return it == results_.end() ? 0 : it->second;
}

// A fixed version, with nothing recorded in `calls`.
std::string RecordingNativeEngine::getVersion() { return "2.0.4"; }

int32_t RecordingNativeEngine::initialize(VexoSignalingChannelConfig& config) {
  {
    std::lock_guard<std::mutex> lock(recordMu);
    // The config is stored before the call enters `calls`. A test that waits for "initialize()"
    // and then reads `lastConfig` therefore sees this config.
    lastConfig = config;
  }
  // The operation key and the recorded text differ: the key selects the result, while the text is
  // what `calls` holds.
  return answerFor("initialize", "initialize()");
}

int32_t RecordingNativeEngine::initMediaEngine() { return answerFor("initMediaEngine", "initMediaEngine()"); }
// The answer is computed but dropped, since this call returns nothing. A result set for it only
// matters to the hook.
void RecordingNativeEngine::deInitMediaEngine() { answerFor("deInitMediaEngine", "deInitMediaEngine()"); }

int32_t RecordingNativeEngine::registerHandler(VexoNativeEngineEventHandler* handler) {
  // Stored before the answer, so a hook running inside this call already sees the new handler.
  handler_.store(handler);
  return answerFor("registerHandler", "registerHandler()");
}

int32_t RecordingNativeEngine::unRegisterHandler() {
  // Cleared before the answer, so events sent after this point find no handler even if the result
  // is an error.
  handler_.store(nullptr);
  return answerFor("unRegisterHandler", "unRegisterHandler()");
}

void RecordingNativeEngine::changeUserId(const std::string& userId) {
  // Void calls still go through `answerFor`, so they are recorded and run the hook. Their result
  // is discarded.
  answerFor("changeUserId", callText("changeUserId", userId));
}
void RecordingNativeEngine::setCallTimeout(int seconds) {
  answerFor("setCallTimeout", callText("setCallTimeout", seconds));
}
void RecordingNativeEngine::setBroadcastRole(int role) {
  answerFor("setBroadcastRole", callText("setBroadcastRole", role));
}
int32_t RecordingNativeEngine::setChannelProfile(VexoChannelProfile profile, bool isVideoCall, bool isAudioCall) {
  return answerFor("setChannelProfile",
                   callText("setChannelProfile", static_cast<int32_t>(profile), isVideoCall, isAudioCall));
}
int32_t RecordingNativeEngine::setTransportProfile(VexoTransportProfile profile) {
  return answerFor("setTransportProfile", callText("setTransportProfile", static_cast<int32_t>(profile)));
}
void RecordingNativeEngine::setCaptureVideoOrientation(int orientation) {
  answerFor("setCaptureVideoOrientation", callText("setCaptureVideoOrientation", orientation));
}
void RecordingNativeEngine::setFrontCameraMirror(bool on) {
  answerFor("setFrontCameraMirror", callText("setFrontCameraMirror", on));
}
int32_t RecordingNativeEngine::setVideoMinMaxBitrate(int minimum, int maximum) {
  return answerFor("setVideoMinMaxBitrate", callText("setVideoMinMaxBitrate", minimum, maximum));
}
int32_t RecordingNativeEngine::setVideoProfile(VexoVideoProfile profile, bool swapWidthAndHeight) {
  return answerFor("setVideoProfile", callText("setVideoProfile", static_cast<int32_t>(profile), swapWidthAndHeight));
}
void RecordingNativeEngine::setAudioOutputVolume(double volume) {
  // Formatted with `to_string` instead of `callText`, which prints six decimals: a volume of 0.5
  // is recorded as "setAudioOutputVolume(0.500000)".
  answerFor("setAudioOutputVolume", "setAudioOutputVolume(" + std::to_string(volume) + ")");
}
std::string RecordingNativeEngine::createChannel(const std::string& bizId) {
  // The answer is discarded: whatever result is set, the caller always gets `nextChannelId`.
  answerFor("createChannel", callText("createChannel", bizId));
  return nextChannelId;
}
int32_t RecordingNativeEngine::joinChannel(const std::string& channelId) {
  return answerFor("joinChannel", callText("joinChannel", channelId));
}
int32_t RecordingNativeEngine::leaveChannel(const std::string& exten) {
  return answerFor("leaveChannel", callText("leaveChannel", exten));
}
int32_t RecordingNativeEngine::setLocalView(void* view) {
  // Only whether a view was given is recorded, not the pointer, so the text is the same from run
  // to run.
  return answerFor("setLocalView", callText("setLocalView", view != nullptr));
}
int32_t RecordingNativeEngine::setRemoteView(void* view, const std::string& remoteUserId) {
  return answerFor("setRemoteView", callText("setRemoteView", view != nullptr, remoteUserId));
}
int32_t RecordingNativeEngine::setDisplayPixel(int width, int height) {
  return answerFor("setDisplayPixel", callText("setDisplayPixel", width, height));
}
int32_t RecordingNativeEngine::setBackgroundView(void* view) {
  return answerFor("setBackgroundView", callText("setBackgroundView", view != nullptr));
}
int32_t RecordingNativeEngine::startPreview() { return answerFor("startPreview", "startPreview()"); }
int32_t RecordingNativeEngine::stopPreview() { return answerFor("stopPreview", "stopPreview()"); }
int32_t RecordingNativeEngine::muteLocalAudioStream(bool mute) {
  return answerFor("muteLocalAudioStream", callText("muteLocalAudioStream", mute));
}
int32_t RecordingNativeEngine::muteRemoteAudioStream(bool mute) {
  return answerFor("muteRemoteAudioStream", callText("muteRemoteAudioStream", mute));
}
int32_t RecordingNativeEngine::muteLocalVideoStream(bool mute) {
  return answerFor("muteLocalVideoStream", callText("muteLocalVideoStream", mute));
}
int32_t RecordingNativeEngine::muteRemoteVideoStream(bool mute) {
  return answerFor("muteRemoteVideoStream", callText("muteRemoteVideoStream", mute));
}
int32_t RecordingNativeEngine::switchMedia(const std::string& channelId, const std::string& userId, int type,
                                           int enable) {
  return answerFor("switchMedia", callText("switchMedia", channelId, userId, type, enable));
}
int32_t RecordingNativeEngine::switchCamera() { return answerFor("switchCamera", "switchCamera()"); }
int32_t RecordingNativeEngine::setTorch(bool on) { return answerFor("setTorch", callText("setTorch", on)); }
int32_t RecordingNativeEngine::swapScreen() { return answerFor("swapScreen", "swapScreen()"); }
int32_t RecordingNativeEngine::enableFaceBeauty(bool on) {
  return answerFor("enableFaceBeauty", callText("enableFaceBeauty", on));
}
int32_t RecordingNativeEngine::queryUserInChannel(bool on) {
  return answerFor("queryUserInChannel", callText("queryUserInChannel", on));
}
int32_t RecordingNativeEngine::setEnableSpeakerphone(bool on) {
  return answerFor("setEnableSpeakerphone", callText("setEnableSpeakerphone", on));
}
bool RecordingNativeEngine::isSpeakerphoneEnabled() {
  // Any nonzero result means enabled. With no result set the answer is 0, so the speakerphone
  // reads as off until a test sets "isSpeakerphoneEnabled" to 1.
  return answerFor("isSpeakerphoneEnabled", "isSpeakerphoneEnabled()") != 0;
}
void RecordingNativeEngine::setAVCaptureCallbackSwitch(int type, bool enabled) {
  answerFor("setAVCaptureCallbackSwitch", callText("setAVCaptureCallbackSwitch", type, enabled));
}
int32_t RecordingNativeEngine::sendVideoFrame(void* frame, int rotation) {
  // As with views, the frame is recorded only as present or null, alongside the rotation.
  return answerFor("sendVideoFrame", callText("sendVideoFrame", frame != nullptr, rotation));
}
int32_t RecordingNativeEngine::setBroadcastConfig(const VexoBroadcastConfig& config) {
  {
    std::lock_guard<std::mutex> lock(recordMu);
    // The whole config is kept, but the text records only the URL and bitrate. Other fields must
    // be checked through `lastBroadcast`.
    lastBroadcast = config;
  }
  return answerFor("setBroadcastConfig", callText("setBroadcastConfig", config.rtmpUrl, config.bitrate));
}
int32_t RecordingNativeEngine::setVideoLayout(const VexoVideoLayout& layout) {
  {
    std::lock_guard<std::mutex> lock(recordMu);
    // The text carries only the item count, while `lastLayout` keeps the items themselves.
    lastLayout = layout;
  }
  return answerFor("setVideoLayout", callText("setVideoLayout", static_cast<int32_t>(layout.items.size())));
}
int32_t RecordingNativeEngine::call(const std::string& channelId, const std::string& remoteUserId,
                                    const std::string& exten) {
  return answerFor("call", callText("call", channelId, remoteUserId, exten));
}
int32_t RecordingNativeEngine::callDevices(VexoCallDevicesInfo& info) {
  {
    std::lock_guard<std::mutex> lock(recordMu);
    // Shares `lastDevices` with `cancelCallDevices`, so whichever of the two ran last is what a
    // test reads.
    lastDevices = info;
  }
  return answerFor("callDevices", callText("callDevices", info.channelId, info.ext));
}
int32_t RecordingNativeEngine::callPstn(const std::string& channelId, const std::string& phoneNumber,
                                        const std::string& mcuNumber, const std::string& userId,
                                        const std::string& exten) {
  return answerFor("callPstn", callText("callPstn", channelId, phoneNumber, mcuNumber, userId, exten));
}
int32_t RecordingNativeEngine::answer(const std::string& channelId, const std::string& callId,
                                      const std::string& remoteUserId, int answer, const std::string& exten) {
  return answerFor("answer", callText("answer", channelId, callId, remoteUserId, answer, exten));
}
int32_t RecordingNativeEngine::kick(const std::string& channelId, const std::string& remoteUserId,
                                    const std::string& exten) {
  return answerFor("kick", callText("kick", channelId, remoteUserId, exten));
}
int32_t RecordingNativeEngine::cancelCall(const std::string& channelId, const std::string& remoteUserId,
                                          const std::string& exten) {
  return answerFor("cancelCall", callText("cancelCall", channelId, remoteUserId, exten));
}
int32_t RecordingNativeEngine::cancelCallDevices(VexoCallDevicesInfo& info) {
  {
    std::lock_guard<std::mutex> lock(recordMu);
    lastDevices = info;
  }
  return answerFor("cancelCallDevices", callText("cancelCallDevices", info.channelId, info.ext));
}
int32_t RecordingNativeEngine::cancelCallPstn(const std::string& channelId, const std::string& phoneNumber,
                                              const std::string& mcuNumber, const std::string& userId,
                                              const std::string& exten) {
  return answerFor("cancelCallPstn", callText("cancelCallPstn", channelId, phoneNumber, mcuNumber, userId, exten));
}
int32_t RecordingNativeEngine::invite(const std::string& channelId, const std::string& remoteUserId,
                                      const std::string& exten) {
  return answerFor("invite", callText("invite", channelId, remoteUserId, exten));
}
int32_t RecordingNativeEngine::getChannelUserList(const std::string& channelId) {
  return answerFor("getChannelUserList", callText("getChannelUserList", channelId));
}
void RecordingNativeEngine::onRecvSignalingMessage(const std::string& message) {
  // An incoming signaling message is recorded whole in the text, so it can be matched exactly in
  // `calls`.
  answerFor("onRecvSignalingMessage", callText("onRecvSignalingMessage", message));
}

// --- RecordingDelegate.

namespace {

// Binds slot to a recorder and remembers how to empty it again.
template <typename Slot, typename Recorder>
void bindSlot(std::map<std::string, std::function<void()>>& clearers, const std::string& name, Slot& slot,
              Recorder recorder) {
  // Replaces whatever the slot held, including a default set by the delegate.
  slot = std::move(recorder);
  // The clearer holds a reference to the slot, so it is only valid while the delegate owning that
  // slot lives. A second binding under the same name replaces the earlier clearer.
  clearers[name] = [&slot] { slot = nullptr; };
}

}  // namespace

RecordingDelegate::RecordingDelegate() {
  // The delegate is dereferenced here, so it must already be set by member initialization before
  // this body runs.
  VexoEngineDelegate& d = *delegate;
  auto& c = clearers_;
  bindSlot(c, "onInitializeSuccess", d.onInitializeSuccess, [this] { record("onInitializeSuccess()"); });
  bindSlot(c, "onCreateChannelSuccess", d.onCreateChannelSuccess,
           [this](const std::string& ch) { record(callText("onCreateChannelSuccess", ch)); });
  bindSlot(c, "onJoinChannelSuccess_time", d.onJoinChannelSuccess_time,
           [this](const std::string& ch, int32_t ms) { record(callText("onJoinChannelSuccess_time", ch, ms)); });
  bindSlot(c, "onRejoinChannelSuccess", d.onRejoinChannelSuccess,
           [this](const std::string& ch) { record(callText("onRejoinChannelSuccess", ch)); });
  bindSlot(c, "onChannelIdUpdated", d.onChannelIdUpdated,
           [this](const std::string& ch) { record(callText("onChannelIdUpdated", ch)); });
  bindSlot(c, "onError_code_errorMsg", d.onError_code_errorMsg, [this](int32_t e, int32_t code, const std::string& m) {
    record(callText("onError_code_errorMsg", e, code, m));
  });
  bindSlot(c, "onError_code_errorMsg_channelId", d.onError_code_errorMsg_channelId,
           [this](int32_t e, int32_t code, const std::string& m, const std::string& ch) {
             record(callText("onError_code_errorMsg_channelId", e, code, m, ch));
           });
  bindSlot(c, "onConnectionInterrupted", d.onConnectionInterrupted, [this] { record("onConnectionInterrupted()"); });
  bindSlot(c, "onConnectionLost", d.onConnectionLost, [this] { record("onConnectionLost()"); });
  bindSlot(
      c, "onFirstRemoteVideoFrame_height_time", d.onFirstRemoteVideoFrame_height_time,
      [this](int32_t w, int32_t h, int32_t ms) { record(callText("onFirstRemoteVideoFrame_height_time", w, h, ms)); });
  bindSlot(c, "onUserJoinedChannel", d.onUserJoinedChannel,
           [this](const std::string& u) { record(callText("onUserJoinedChannel", u)); });
  bindSlot(c, "onUserJoinedChannel_remoteUserId", d.onUserJoinedChannel_remoteUserId,
           [this](const std::string& ch, const std::string& u) {
             record(callText("onUserJoinedChannel_remoteUserId", ch, u));
           });
  bindSlot(c, "onUserLeftChannel_leftReason", d.onUserLeftChannel_leftReason,
           [this](const std::string& u, int32_t r) { record(callText("onUserLeftChannel_leftReason", u, r)); });
  bindSlot(c, "onUserLeftChannel_leftReason_exten", d.onUserLeftChannel_leftReason_exten,
           [this](const std::string& u, int32_t r, const std::string& x) {
             record(callText("onUserLeftChannel_leftReason_exten", u, r, x));
           });
  bindSlot(c, "onUserLeftChannel_remoteUserId_leftReason_exten", d.onUserLeftChannel_remoteUserId_leftReason_exten,
           [this](const std::string& ch, const std::string& u, int32_t r, const std::string& x) {
             record(callText("onUserLeftChannel_remoteUserId_leftReason_exten", ch, u, r, x));
           });
  bindSlot(c, "onLeaveChannel", d.onLeaveChannel, [this] { record("onLeaveChannel()"); });
  bindSlot(c, "onLeaveChannel_exten", d.onLeaveChannel_exten,
           [this](const std::string& ch, const std::string& x) { record(callText("onLeaveChannel_exten", ch, x)); });
  bindSlot(c, "onLeaveChannel_", d.onLeaveChannel_,
           [this](const std::string& x) { record(callText("onLeaveChannel_", x)); });
  bindSlot(c, "onVexoMsg_level", d.onVexoMsg_level,
           [this](const std::string& m, int32_t level) { record(callText("onVexoMsg_level", m, level)); });
  bindSlot(c, "onVexoStats", d.onVexoStats, [this](const VEXOEngineKitStatsInfo& s) {
    record(callText("onVexoStats", static_cast<int32_t>(s.duration)));
  });
  bindSlot(c, "onCpuOverload", d.onCpuOverload, [this] { record("onCpuOverload()"); });
  bindSlot(c, "onLastmileQuality", d.onLastmileQuality,
           [this](int32_t q) { record(callText("onLastmileQuality", q)); });
  // Answers every query with "4G" and records nothing, so network lookups never appear in `calls`.
  bindSlot(c, "onGetNetworkType", d.onGetNetworkType, [] { return std::optional<std::string>("4G"); });
  bindSlot(c, "onVexoLog_logInfo", d.onVexoLog_logInfo,
           [this](int32_t, const std::string& line) { logLines.add(line); });
  bindSlot(c, "onVexoAppMonitorcommit_monitorPoint_arg", d.onVexoAppMonitorcommit_monitorPoint_arg,
           [this](const std::string&, const std::string&, const std::string& arg) {
             Json::Value parsed;
             // An argument that does not parse as a JSON object is ignored, with no entry in any
             // trace.
             if (!parseJsonObject(arg, parsed)) {
               return;
             }
             const std::string mtp = jsonMemberText(parsed, "mtp");
             // An "api" monitor point is split across two traces: user and device in `apiIds`, and
             // command and parameters in `apiRecords`. Every other kind goes to `stateRecords` as
             // kind, value, id and time, joined by "|".
             if (mtp == "api") {
               apiIds.add(jsonMemberText(parsed, "uid") + "|" + jsonMemberText(parsed, "did"));
               apiRecords.add(jsonMemberText(parsed, "cid") + "|" + jsonMemberText(parsed, "prm"));
             } else {
               stateRecords.add(mtp + "|" + jsonMemberText(parsed, "val") + "|" + jsonMemberText(parsed, "pid") + "|" +
                                jsonMemberText(parsed, "time"));
             }
           });
  // These fill the remaining slots. They register clearers in the same map, so `implementOnly`
  // covers them too.
  bindCallEvents();
  bindMediaEvents();
}

void RecordingDelegate::bindCallEvents() {
  VexoEngineDelegate& d = *delegate;
  auto& c = clearers_;
  using S = const std::string&;
  bindSlot(c, "onCall_callID_userID_result_resultMsg", d.onCall_callID_userID_result_resultMsg,
           [this](S ch, S k, S u, int32_t r, S m) {
             record(callText("onCall_callID_userID_result_resultMsg", ch, k, u, r, m));
           });
  bindSlot(c, "onCall_callID_userID_result_resultMsg_exten", d.onCall_callID_userID_result_resultMsg_exten,
           [this](S ch, S k, S u, int32_t r, S m, S x) {
             record(callText("onCall_callID_userID_result_resultMsg_exten", ch, k, u, r, m, x));
           });
  bindSlot(c, "onCalled_callID_userID_result_role", d.onCalled_callID_userID_result_role,
           [this](S ch, S k, S u, bool v, bool role) {
             record(callText("onCalled_callID_userID_result_role", ch, k, u, v, role));
           });
  bindSlot(c, "onCalled_callID_userID_result_role_exten", d.onCalled_callID_userID_result_role_exten,
           [this](S ch, S k, S u, bool v, bool role, S x) {
             record(callText("onCalled_callID_userID_result_role_exten", ch, k, u, v, role, x));
           });
  bindSlot(c, "onInvite_callID_userID_result_resultMsg_exten", d.onInvite_callID_userID_result_resultMsg_exten,
           [this](S ch, S k, S u, int32_t r, S m, S x) {
             record(callText("onInvite_callID_userID_result_resultMsg_exten", ch, k, u, r, m, x));
           });
  bindSlot(c, "onInvited_callID_userID_result_exten", d.onInvited_callID_userID_result_exten,
           [this](S ch, S k, S u, bool v, S x) {
             record(callText("onInvited_callID_userID_result_exten", ch, k, u, v, x));
           });
  bindSlot(c, "onCallTimeout_userID", d.onCallTimeout_userID,
           [this](S ch, S u) { record(callText("onCallTimeout_userID", ch, u)); });
  bindSlot(c, "onAnswer_callID_result_resultMsg", d.onAnswer_callID_result_resultMsg,
           [this](S ch, S k, int32_t r, S m) { record(callText("onAnswer_callID_result_resultMsg", ch, k, r, m)); });
  bindSlot(c, "onAnswer_callID_result_resultMsg_exten", d.onAnswer_callID_result_resultMsg_exten,
           [this](S ch, S k, int32_t r, S m, S x) {
             record(callText("onAnswer_callID_result_resultMsg_exten", ch, k, r, m, x));
           });
  bindSlot(c, "onAnswered_callID_userID_result_role", d.onAnswered_callID_userID_result_role,
           [this](S ch, S k, S u, int32_t r, bool role) {
             record(callText("onAnswered_callID_userID_result_role", ch, k, u, r, role));
           });
  bindSlot(c, "onAnswered_callID_userID_result_role_exten", d.onAnswered_callID_userID_result_role_exten,
           [this](S ch, S k, S u, int32_t r, bool role, S x) {
             record(callText("onAnswered_callID_userID_result_role_exten", ch, k, u, r, role, x));
           });
  bindSlot(c, "onKick_remoteUserID", d.onKick_remoteUserID,
           [this](S ch, S u) { record(callText("onKick_remoteUserID", ch, u)); });
  bindSlot(c, "onKick_remoteUserID_errCode_errMsg_exten", d.onKick_remoteUserID_errCode_errMsg_exten,
           [this](S ch, S u, int32_t e, S m, S x) {
             record(callText("onKick_remoteUserID_errCode_errMsg_exten", ch, u, e, m, x));
           });
  bindSlot(c, "onKicked_remoteUserID_exten", d.onKicked_remoteUserID_exten,
           [this](S ch, S u, S x) { record(callText("onKicked_remoteUserID_exten", ch, u, x)); });
  bindSlot(c, "onCancelCall_remoteUserID", d.onCancelCall_remoteUserID,
           [this](S ch, S u) { record(callText("onCancelCall_remoteUserID", ch, u)); });
  bindSlot(c, "onCancelCall_remoteUserID_errCode_errMsg_exten", d.onCancelCall_remoteUserID_errCode_errMsg_exten,
           [this](S ch, S u, int32_t e, S m, S x) {
             record(callText("onCancelCall_remoteUserID_errCode_errMsg_exten", ch, u, e, m, x));
           });
  bindSlot(c, "onCanceledCall_remoteUserID_exten", d.onCanceledCall_remoteUserID_exten,
           [this](S ch, S u, S x) { record(callText("onCanceledCall_remoteUserID_exten", ch, u, x)); });
  bindSlot(c, "onCanceledCallEX_remoteUserID_exten", d.onCanceledCallEX_remoteUserID_exten,
           [this](S ch, S u, S x) { record(callText("onCanceledCallEX_remoteUserID_exten", ch, u, x)); });
  bindSlot(c, "onChannelClosed_reason_reasonId", d.onChannelClosed_reason_reasonId,
           [this](S ch, S r, int32_t id) { record(callText("onChannelClosed_reason_reasonId", ch, r, id)); });
  bindSlot(
      c, "onChannelClosed_reason_reasonId_exten", d.onChannelClosed_reason_reasonId_exten,
      [this](S ch, S r, int32_t id, S x) { record(callText("onChannelClosed_reason_reasonId_exten", ch, r, id, x)); });
  bindSlot(c, "onRinging_callId_userId_deviceId_extension", d.onRinging_callId_userId_deviceId_extension,
           [this](S ch, S k, S u, S dev, S x) {
             record(callText("onRinging_callId_userId_deviceId_extension", ch, k, u, dev, x));
           });
  bindSlot(c, "onUserDisconnected_remoteUserId_extension", d.onUserDisconnected_remoteUserId_extension,
           [this](S ch, S u, S x) { record(callText("onUserDisconnected_remoteUserId_extension", ch, u, x)); });
}

void RecordingDelegate::bindMediaEvents() {
  VexoEngineDelegate& d = *delegate;
  auto& c = clearers_;
  using S = const std::string&;
  bindSlot(c, "onVideoFrameCaptured_rotation", d.onVideoFrameCaptured_rotation,
           [this](void*, int32_t rotation) { record(callText("onVideoFrameCaptured_rotation", rotation)); });
  bindSlot(c, "onChannelUserList", d.onChannelUserList,
           [this](const std::map<std::string, VexoEngineKitUserInfo>& users) {
             record(callText("onChannelUserList", static_cast<int32_t>(users.size())));
           });
  bindSlot(c, "onUseBackCamera", d.onUseBackCamera, [this](bool back) { record(callText("onUseBackCamera", back)); });
  bindSlot(c, "onSendingSignalingMessage_param_onSuccess_onError", d.onSendingSignalingMessage_param_onSuccess_onError,
           [this](S cmd, std::shared_ptr<const VexoSignalingHandOff> param, VexoSignalingSuccessBlock,
                  VexoSignalingErrorBlock) {
             // A null hand-off is recorded with "-" in place of the request id, so it can still be
             // told apart in `calls`.
             record(callText("onSendingSignalingMessage", cmd, param ? param->requestId : std::string("-")));
           });
  bindSlot(c, "onUserInChannel", d.onUserInChannel, [this](const std::vector<std::string>& ids) {
    record(callText("onUserInChannel", static_cast<int32_t>(ids.size())));
  });
  bindSlot(c, "onActiveSpeakerDetected", d.onActiveSpeakerDetected, [this](const std::vector<std::string>& ids) {
    record(callText("onActiveSpeakerDetected", static_cast<int32_t>(ids.size())));
  });
  bindSlot(c, "onVideoResolutionChanged_height", d.onVideoResolutionChanged_height,
           [this](int32_t w, int32_t h) { record(callText("onVideoResolutionChanged_height", w, h)); });
  bindSlot(c, "onUserUnpublishVideo", d.onUserUnpublishVideo,
           [this](S u) { record(callText("onUserUnpublishVideo", u)); });
  bindSlot(c, "onShowBackgroundView", d.onShowBackgroundView, [this] { record("onShowBackgroundView()"); });
  bindSlot(c, "onHideBackgroundView", d.onHideBackgroundView, [this] { record("onHideBackgroundView()"); });
  bindSlot(c, "onCreateBackgroundView", d.onCreateBackgroundView, [this] { record("onCreateBackgroundView()"); });
  bindSlot(c, "onUserMutedLocal_userId_muteType_mute_extension", d.onUserMutedLocal_userId_muteType_mute_extension,
           [this](S ch, S u, int32_t t, bool mute, S x) {
             record(callText("onUserMutedLocal_userId_muteType_mute_extension", ch, u, t, mute, x));
           });
}

void RecordingDelegate::implementOnly(const std::vector<std::string>& keep) {
  // Clears every bound slot whose name is not in `keep` and leaves kept slots bound. Names in
  // `keep` that were never bound are ignored. An empty `keep` clears every slot, and clearing is
  // never undone by a later call.
  for (const auto& [name, clear] : clearers_) {
    if (std::find(keep.begin(), keep.end(), name) == keep.end()) {
      clear();
    }
  }
}

void RecordingDelegate::record(std::string text) {
  // A callback made on the loop thread gets a prefix, so "onLeaveChannel()" recorded there reads
  // "[loop] onLeaveChannel()".
  calls.add((Looper::currentThreadName().empty() ? "" : "[loop] ") + std::move(text));
}

// --- KitTest.

KitTest::KitTest() : kit_((VexoSetConsoleLogSwitch(false), VEXOEngineKit::getInstance())) {
  // The initializer's comma expression turns the console log off before the kit instance is
  // fetched. The manager then obtains `engine_`'s address from the first function. The second
  // function only counts and runs the optional hook, so `engine_` itself is never freed.
  VexoManager::setNativeEngineSource({[this] { return &engine_; },
                                      [this] {
                                        ++engineDeletes_;
                                        if (onEngineDelete_) {
                                          onEngineDelete_();
                                        }
                                      }});
}

KitTest::~KitTest() {
  // `destroy()` runs while the recording source is still installed, so a delete it triggers still
  // reaches the counter. The source is cleared afterwards so a later test does not get this
  // fixture's engine.
  kit_->destroy();
  VexoManager::setNativeEngineSource({});
}

void KitTest::setUpKit(const std::string& service) {
  VEXOEngineKitOptions options;
  options.serviceName = service;
  options.userId = "user-1";
  options.appKey = "appkey-1";
  options.deviceId = "device-1";
  // The delegate is handed over together with the options, so slots cleared by `implementOnly`
  // before this call are already empty when the kit first sees it.
  kit_->sharedEngineWithOption_delegate(options, delegate_.delegate);
}

}  // namespace doridoraz::kittest
