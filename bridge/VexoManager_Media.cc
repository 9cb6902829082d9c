// The manager's media pass-through and call operations: each forwards to the engine operation of the same name and
// logs the engine's answer. Without an engine each does nothing and reports success, except where it says
// otherwise.

#include "bridge/VexoManager.h"
#include "engine/log_redaction.h"
#include "engine/vexo_log.h"

namespace doridoraz {

namespace {

// Maps a flag to 1 or 0 so it fits the %d fields of the log lines below.
int boolText(bool value) { return value ? 1 : 0; }

}  // namespace

// The id is logged whether or not an engine is held. Nothing is returned, so the caller cannot
// tell whether the engine received it.
void VexoManager::changeUserId(const std::string& userId) {
  vexoLog(kVlogError, "VexoManager::changeUserId %s", userId.c_str());
  // EngineInUse is tested as a flag and then used through ->. The engine call sits inside this if,
  // so it is skipped entirely when the test fails.
  if (EngineInUse engine{*this}) {
    engine->changeUserId(userId);
  }
}

// Seconds go to the engine unchanged. Nothing here checks the range, so zero or negative values
// pass straight through.
void VexoManager::setCallTimeout(int32_t seconds) {
  vexoLog(kVlogError, "VexoManager::setCallTimeout %d", seconds);
  if (EngineInUse engine{*this}) {
    engine->setCallTimeout(seconds);
  }
}

// The role is forwarded as a raw int32 with no mapping or check.
void VexoManager::setBroadcastRole(int32_t role) {
  vexoLog(kVlogError, "VexoManager::setBroadcastRole %d", role);
  if (EngineInUse engine{*this}) {
    engine->setBroadcastRole(role);
  }
}

// engineAnswer runs the lambda on the engine and returns its int32 answer. Only 0 counts as
// success: any other value, positive or negative, makes this return false. The answer is logged
// even when it is 0.
bool VexoManager::setTransportProfile(VexoTransportProfile profile) {
  vexoLog(kVlogError, "VexoManager::setTransportProfile() profile:[%d]", static_cast<int>(profile));
  const int32_t result = engineAnswer([&](VexoNativeEngine& engine) { return engine.setTransportProfile(profile); });
  vexoLog(kVlogError, "VexoManager::setTransportProfile error:[%d]", result);
  return result == 0;
}

// Both call-kind flags are logged as 0 or 1 and forwarded unchanged. Nothing here rejects both
// being true or both being false.
bool VexoManager::setChannelProfile(VexoChannelProfile profile, bool isVideoCall, bool isAudioCall) {
  vexoLog(kVlogError, "VexoManager::setChannelProfile() profile:[%d], isVideoCall[%d], isAudioCall[%d]",
          static_cast<int>(profile), boolText(isVideoCall), boolText(isAudioCall));
  const int32_t result = engineAnswer(
      [&](VexoNativeEngine& engine) { return engine.setChannelProfile(profile, isVideoCall, isAudioCall); });
  vexoLog(kVlogError, "VexoManager::setChannelProfile error:[%d]", result);
  return result == 0;
}

// The swap flag is forwarded as given, and the answer maps to success only when it is 0.
bool VexoManager::setVideoProfile(VexoVideoProfile profile, bool swapWidthAndHeight) {
  vexoLog(kVlogError, "VexoManager::setVideoProfile profile:[%d] swapWidthAndHeight:[%d]", static_cast<int>(profile),
          boolText(swapWidthAndHeight));
  const int32_t result =
      engineAnswer([&](VexoNativeEngine& engine) { return engine.setVideoProfile(profile, swapWidthAndHeight); });
  vexoLog(kVlogError, "VexoManager::setVideoProfile error:[%d]", result);
  return result == 0;
}

// The volume is neither clamped nor checked before it is forwarded. Because it is printed with %f,
// a volume of 0.5 appears in the log as 0.500000.
void VexoManager::setAudioOutputVolume(double volume) {
  vexoLog(kVlogError, "VexoManager::setAudioOutputVolume volume:[%f]", volume);
  if (EngineInUse engine{*this}) {
    engine->setAudioOutputVolume(volume);
  }
}

// The type is forwarded as a raw int32, with the flag logged as 0 or 1.
void VexoManager::setAVCaptureCallbackSwitch(int32_t type, bool enabled) {
  vexoLog(kVlogError, "VexoManager::setAVCaptureCallbackSwitch type:[%d], enabled:[%d]", type, boolText(enabled));
  if (EngineInUse engine{*this}) {
    engine->setAVCaptureCallbackSwitch(type, enabled);
  }
}

// This is the per-frame path, and unlike the other operations it logs nothing. It returns false
// when no engine is held, and the && stops evaluation so the engine is not touched in that case.
// It returns true only when the engine answers 0.
bool VexoManager::sendVideoFrame(void* frame, int32_t rotation) {
  EngineInUse engine{*this};
  return engine && engine->sendVideoFrame(frame, rotation) == 0;
}

// Unlike the setters above, this logs only when the answer is nonzero. A 0 answer produces just
// the request line.
bool VexoManager::setDisplayPixel(int32_t width, int32_t height) {
  vexoLog(kVlogError, "VexoManager::setDisplayPixel width:[%d] height:[%d]", width, height);
  const int32_t result = engineAnswer([&](VexoNativeEngine& engine) { return engine.setDisplayPixel(width, height); });
  if (result != 0) {
    vexoLog(kVlogError, "VexoManager::setDisplayPixel fail error:[%d]", result);
  }
  return result == 0;
}

// The view is an opaque pointer, printed with %p and passed straight through. Like
// setDisplayPixel, it logs a second line only on a nonzero answer.
bool VexoManager::setBackgroundView(void* view) {
  vexoLog(kVlogError, "VexoManager::setBackgroundView width:[%p]", view);
  const int32_t result = engineAnswer([&](VexoNativeEngine& engine) { return engine.setBackgroundView(view); });
  if (result != 0) {
    vexoLog(kVlogError, "VexoManager::setBackgroundView fail error:[%d]", result);
  }
  return result == 0;
}

// The session mutex is held across both the preview check and the engine call. Another thread
// taking the same mutex therefore cannot change either in between. With no engine or with preview
// off, this returns true without calling the engine or logging.
bool VexoManager::swapScreen() {
  std::lock_guard<std::recursive_mutex> lock(m_sessionMutex);
  int32_t result = 0;
  {
    // The engine is held only inside this inner block, so it is released before the log line runs.
    // The answer is copied into result so it survives the block.
    EngineInUse engine{*this};
    if (!engine || !m_isPreviewON.load()) {
      return true;
    }
    result = engine->swapScreen();
  }
  vexoLog(kVlogError, "VexoManager::swapScreen error:[%d]", result);
  return result == 0;
}

// This follows the same steps as swapScreen: the lock, the preview check returning true, and
// releasing the engine before logging.
bool VexoManager::switchCamera() {
  std::lock_guard<std::recursive_mutex> lock(m_sessionMutex);
  int32_t result = 0;
  {
    EngineInUse engine{*this};
    if (!engine || !m_isPreviewON.load()) {
      return true;
    }
    result = engine->switchCamera();
  }
  vexoLog(kVlogError, "VexoManager::switchCamera error:[%d]", result);
  return result == 0;
}

// The session mutex is taken before logging. The return is false whenever no engine is held;
// otherwise it depends on the engine's answer.
bool VexoManager::setTorch(bool on) {
  std::lock_guard<std::recursive_mutex> lock(m_sessionMutex);
  vexoLog(kVlogError, "VexoManager::setTorch [%d]", boolText(on));
  EngineInUse engine{*this};
  return engine && engine->setTorch(on) != 0;
}

// The session mutex is recursive, so a thread already inside another session operation, or inside
// event delivery, can call this without deadlocking on itself. The mute flag is logged under the
// label isEnable.
bool VexoManager::muteLocalAudioStream(bool mute) {
  std::lock_guard<std::recursive_mutex> lock(m_sessionMutex);
  vexoLog(kVlogError, "VexoManager::muteLocalAudioStream isEnable:[%d]", boolText(mute));
  const int32_t result = engineAnswer([&](VexoNativeEngine& engine) { return engine.muteLocalAudioStream(mute); });
  vexoLog(kVlogError, "VexoManager::muteLocalAudioStream error:[%d]", result);
  return result == 0;
}

// This uses the same lock, logging and 0-is-success rule as muteLocalAudioStream; only the engine
// call differs.
bool VexoManager::muteLocalVideoStream(bool mute) {
  std::lock_guard<std::recursive_mutex> lock(m_sessionMutex);
  vexoLog(kVlogError, "VexoManager::muteLocalVideoStream isEnable:[%d]", boolText(mute));
  const int32_t result = engineAnswer([&](VexoNativeEngine& engine) { return engine.muteLocalVideoStream(mute); });
  vexoLog(kVlogError, "VexoManager::muteLocalVideoStream error:[%d]", result);
  return result == 0;
}

// This uses the same lock, logging and 0-is-success rule as muteLocalAudioStream, here for the
// remote audio stream.
bool VexoManager::muteRemoteAudioStream(bool mute) {
  std::lock_guard<std::recursive_mutex> lock(m_sessionMutex);
  vexoLog(kVlogError, "VexoManager::muteRemoteAudioStream isEnable:[%d]", boolText(mute));
  const int32_t result = engineAnswer([&](VexoNativeEngine& engine) { return engine.muteRemoteAudioStream(mute); });
  vexoLog(kVlogError, "VexoManager::muteRemoteAudioStream error:[%d]", result);
  return result == 0;
}

// This uses the same lock, logging and 0-is-success rule as muteLocalAudioStream, here for the
// remote video stream.
bool VexoManager::muteRemoteVideoStream(bool mute) {
  std::lock_guard<std::recursive_mutex> lock(m_sessionMutex);
  vexoLog(kVlogError, "VexoManager::muteRemoteVideoStream isEnable:[%d]", boolText(mute));
  const int32_t result = engineAnswer([&](VexoNativeEngine& engine) { return engine.muteRemoteVideoStream(mute); });
  vexoLog(kVlogError, "VexoManager::muteRemoteVideoStream error:[%d]", result);
  return result == 0;
}

// Only the user id and enable are logged; channelId and type go to the engine unlogged. enable is
// an int32, not a flag, so it is forwarded without being reduced to 0 or 1.
bool VexoManager::switchMedia(const std::string& channelId, const std::string& userId, int32_t type, int32_t enable) {
  std::lock_guard<std::recursive_mutex> lock(m_sessionMutex);
  vexoLog(kVlogError, "VexoManager::switchMedia userId:[%s], enable:[%d]", userId.c_str(), enable);
  const int32_t result =
      engineAnswer([&](VexoNativeEngine& engine) { return engine.switchMedia(channelId, userId, type, enable); });
  vexoLog(kVlogError, "VexoManager::switchMedia error:[%d]", result);
  return result == 0;
}

// The session mutex is held while the flag is logged and forwarded; success means an answer of 0.
bool VexoManager::enableFaceBeauty(bool enable) {
  std::lock_guard<std::recursive_mutex> lock(m_sessionMutex);
  vexoLog(kVlogError, "VexoManager::enableFaceBeauty isEnable:[%d]", boolText(enable));
  const int32_t result = engineAnswer([&](VexoNativeEngine& engine) { return engine.enableFaceBeauty(enable); });
  vexoLog(kVlogError, "VexoManager::enableFaceBeauty error:[%d]", result);
  return result == 0;
}

// The mode switches to broadcast before the engine is asked. It stays switched even if the engine
// answers nonzero or no engine is held. Unlike the session operations around it, this takes no
// session mutex.
bool VexoManager::setBroadcastConfig(const VexoBroadcastConfig& config) {
  m_mode.store(kBroadcastMode);
  // Only the push URL is logged, and only after redactPushUrlForLog has rewritten it. The other
  // fields of config are not logged.
  vexoLog(kVlogError, "VexoManager::setBroadcastConfig rtmpUrl(%s)", redactPushUrlForLog(config.rtmpUrl).c_str());
  const int32_t result = engineAnswer([&](VexoNativeEngine& engine) { return engine.setBroadcastConfig(config); });
  vexoLog(kVlogError, "VexoManager::setBroadcastConfig error:[%d]", result);
  return result == 0;
}

// There is no return value, so a missing engine goes unnoticed by the caller.
void VexoManager::setFrontCameraMirror(bool on) {
  vexoLog(kVlogError, "VexoManager::setFrontCameraMirror [%d]", boolText(on));
  if (EngineInUse engine{*this}) {
    engine->setFrontCameraMirror(on);
  }
}

// This returns the engine's raw answer, or -1 when no engine is held, so the caller sees a failure
// value rather than success in that case. Minimum and maximum are not checked against each other.
int32_t VexoManager::setVideoMinMaxBitrate(int32_t minimum, int32_t maximum) {
  vexoLog(kVlogError, "VexoManager::setVideoMinMaxBitrate min %d, max %d", minimum, maximum);
  EngineInUse engine{*this};
  return engine ? engine->setVideoMinMaxBitrate(minimum, maximum) : -1;
}

// No engine is needed: the process log level is set directly. The int is cast to vlog_level
// without a range check. The message is logged at info level before the change, so whether it
// appears depends on the previous level.
void VexoManager::setOutputLogLevel(int32_t level) {
  vexoLog(kVlogInfo, "VEXOEngineKit setOutputLogLevel level:[%d]", level);
  vexo_set_output_log_level(static_cast<vlog_level>(level));
}

// The flag is logged as 0 or 1 and forwarded under the session mutex, with 0 meaning success.
bool VexoManager::queryUserInChannel(bool query) {
  std::lock_guard<std::recursive_mutex> lock(m_sessionMutex);
  vexoLog(kVlogError, "VexoManager::queryUserInChannel [%d]", boolText(query));
  const int32_t result = engineAnswer([&](VexoNativeEngine& engine) { return engine.queryUserInChannel(query); });
  vexoLog(kVlogError, "VexoManager::queryUserInChannel error:[%d]", result);
  return result == 0;
}

// This returns true when no engine is held, and otherwise only when the engine answers 0. The bool
// reports only the engine's answer, not any user data.
bool VexoManager::getChannelUserList(const std::string& channelId) {
  std::lock_guard<std::recursive_mutex> lock(m_sessionMutex);
  vexoLog(kVlogError, "VexoManager::getChannelUserList channelId(%s)", channelId.c_str());
  EngineInUse engine{*this};
  return !engine || engine->getChannelUserList(channelId) == 0;
}

// The log shows only the item count, cast to int for %d. An empty layout logs size 0 and is still
// forwarded.
bool VexoManager::setVideoLayout(const VexoVideoLayout& layout) {
  std::lock_guard<std::recursive_mutex> lock(m_sessionMutex);
  vexoLog(kVlogError, "VexoManager::setVideoLayout size:[%d]", static_cast<int>(layout.items.size()));
  const int32_t result = engineAnswer([&](VexoNativeEngine& engine) { return engine.setVideoLayout(layout); });
  vexoLog(kVlogError, "VexoManager::setVideoLayout error:[%d]", result);
  return result == 0;
}

int32_t VexoManager::setCaptureVideoOrientation(int32_t orientation) {
  vexoLog(kVlogError, "VexoManager::setCaptureVideoOrientation [%d]", orientation);
  return 0;
}

// --- Call operations.

bool VexoManager::callTask(const std::string& channelId, const std::string& remoteUserId, const std::string& exten) {
  // The session mutex serialises call operations across threads. The ids are logged after the
  // engine call, together with its answer.
  std::lock_guard<std::recursive_mutex> lock(m_sessionMutex);
  const int32_t result =
      engineAnswer([&](VexoNativeEngine& engine) { return engine.call(channelId, remoteUserId, exten); });
  vexoLog(kVlogError, "VexoManager::callTask error:[%d], channelId:[%s], remoteUserId:[%s]", result, channelId.c_str(),
          remoteUserId.c_str());
  return result == 0;
}

// devices is taken by non-const reference. Its channelId is read for the log only after the engine
// call returns.
bool VexoManager::callDevicesTask(VexoCallDevicesInfo& devices) {
  std::lock_guard<std::recursive_mutex> lock(m_sessionMutex);
  const int32_t result = engineAnswer([&](VexoNativeEngine& engine) { return engine.callDevices(devices); });
  vexoLog(kVlogError, "VexoManager::callDevices error:[%d], channelId:[%s]", result, devices.channelId.c_str());
  return result == 0;
}

// The log shows channel, phone, MCU and user, but not exten; 0 is success.
bool VexoManager::callPstnTask(const std::string& channelId, const std::string& phoneNumber,
                               const std::string& mcuNumber, const std::string& userId, const std::string& exten) {
  std::lock_guard<std::recursive_mutex> lock(m_sessionMutex);
  const int32_t result = engineAnswer(
      [&](VexoNativeEngine& engine) { return engine.callPstn(channelId, phoneNumber, mcuNumber, userId, exten); });
  vexoLog(kVlogError, "VexoManager::callPstn error:[%d], channelId:[%s], phoneNumber:[%s], mcuNumber:[%s], userID:[%s]",
          result, channelId.c_str(), phoneNumber.c_str(), mcuNumber.c_str(), userId.c_str());
  return result == 0;
}

// This mirrors callDevicesTask: channelId is read for the log after the cancel call returns.
bool VexoManager::cancelCallDevicesTask(VexoCallDevicesInfo& devices) {
  std::lock_guard<std::recursive_mutex> lock(m_sessionMutex);
  const int32_t result = engineAnswer([&](VexoNativeEngine& engine) { return engine.cancelCallDevices(devices); });
  vexoLog(kVlogError, "VexoManager::cancelCallDevices error:[%d], channelId:[%s]", result, devices.channelId.c_str());
  return result == 0;
}

// This mirrors callPstnTask: the same four strings are logged after the answer, and exten is not.
bool VexoManager::cancelCallPstnTask(const std::string& channelId, const std::string& phoneNumber,
                                     const std::string& mcuNumber, const std::string& userId,
                                     const std::string& exten) {
  std::lock_guard<std::recursive_mutex> lock(m_sessionMutex);
  const int32_t result = engineAnswer([&](VexoNativeEngine& engine) {
    return engine.cancelCallPstn(channelId, phoneNumber, mcuNumber, userId, exten);
  });
  vexoLog(kVlogError,
          "VexoManager::cancelCallPstn error:[%d], channelId:[%s], phoneNumber:[%s], mcuNumber:[%s], userID:[%s]",
          result, channelId.c_str(), phoneNumber.c_str(), mcuNumber.c_str(), userId.c_str());
  return result == 0;
}

// This has the same lock and log shape as callTask, calling the engine's invite instead.
bool VexoManager::inviteTask(const std::string& channelId, const std::string& remoteUserId, const std::string& exten) {
  std::lock_guard<std::recursive_mutex> lock(m_sessionMutex);
  const int32_t result =
      engineAnswer([&](VexoNativeEngine& engine) { return engine.invite(channelId, remoteUserId, exten); });
  vexoLog(kVlogError, "VexoManager::inviteTask error:[%d], channelId:[%s], remoteUserId:[%s]", result,
          channelId.c_str(), remoteUserId.c_str());
  return result == 0;
}

// The answer code is an int32 forwarded as is. The call id goes to the API record, not to the log
// line.
bool VexoManager::answerTask(const std::string& channelId, const std::string& callId, const std::string& remoteUserId,
                             int32_t answer, const std::string& exten) {
  std::lock_guard<std::recursive_mutex> lock(m_sessionMutex);
  // The record is sent before the engine is asked, so it exists even when the answer fails or no
  // engine is held.
  sendApiRecord(channelId, "VexoManager answerTask callID:" + callId);
  const int32_t result = engineAnswer(
      [&](VexoNativeEngine& engine) { return engine.answer(channelId, callId, remoteUserId, answer, exten); });
  vexoLog(kVlogError, "VexoManager::answerTask error:[%d], channelId:[%s], remoteUserId:[%s]", result,
          channelId.c_str(), remoteUserId.c_str());
  return result == 0;
}

// This has the same lock, log and 0-is-success shape as callTask, with the engine's kick.
bool VexoManager::kickTask(const std::string& channelId, const std::string& remoteUserId, const std::string& exten) {
  std::lock_guard<std::recursive_mutex> lock(m_sessionMutex);
  const int32_t result =
      engineAnswer([&](VexoNativeEngine& engine) { return engine.kick(channelId, remoteUserId, exten); });
  vexoLog(kVlogError, "VexoManager::kickTask error:[%d], channelId:[%s], remoteUserId:[%s]", result, channelId.c_str(),
          remoteUserId.c_str());
  return result == 0;
}

// This has the same lock, log and 0-is-success shape as callTask, with the engine's cancelCall.
bool VexoManager::cancelCallTask(const std::string& channelId, const std::string& remoteUserId,
                                 const std::string& exten) {
  std::lock_guard<std::recursive_mutex> lock(m_sessionMutex);
  const int32_t result =
      engineAnswer([&](VexoNativeEngine& engine) { return engine.cancelCall(channelId, remoteUserId, exten); });
  vexoLog(kVlogError, "VexoManager::cancelCallTask error:[%d], channelId:[%s], remoteUserId:[%s]", result,
          channelId.c_str(), remoteUserId.c_str());
  return result == 0;
}

}  // namespace doridoraz
