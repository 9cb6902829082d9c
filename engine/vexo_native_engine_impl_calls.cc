// The engine's call operations: each runs under the operation lock and hands its request to the call manager (the
// channel manager for the user list), keeping the calling and kick flags as it goes.

#include "engine/vexo_native_engine_impl.h"

#include <mutex>
#include <string>

#include "engine/vexo_channel_mgr.h"
#include "engine/vexo_log.h"

namespace doridoraz {

// Marks the engine as busy with its own call before the call manager is asked, and clears the mark
// again if the request did not go out. The request carries the current channel's video flag, call
// kind and outer biz id, so a profile set earlier, or a kind taken over from an incoming call,
// ends up in it.
int32_t VexoNativeEngineImpl::call(const std::string& channelId, const std::string& remoteUserId,
                                   const std::string& exten) {
  vexoLog(kVlogError, "VexoNativeEngineImpl::call channelId %s, remoteUserId %s, exten %s", channelId.c_str(),
          remoteUserId.c_str(), exten.c_str());
  // Every operation in this file takes opMu_ before it checks initialisation; because the mutex is
  // recursive, a thread that already holds it can take it again.
  std::lock_guard<std::recursive_mutex> lock(opMu_);
  // Before initialisation each operation returns kNotInitialized and touches neither the flags nor
  // the managers; the tests expect -10 for this.
  if (!initialized_.load(std::memory_order_acquire)) {
    return kNotInitialized;
  }
  // Reset here and in callPstn, answer and cancelCallPstn; callDevices, cancelCall and
  // cancelCallDevices leave it as it is.
  firstRemoteFrameReported_.store(false);
  // Set before the request is sent, because onCalled answers every incoming call as busy while
  // this is true, so a call that arrives during the send is already turned away.
  calling_.store(true);
  sendApiRecord(channelId, "VexoNativeEngineImpl call");
  // A copy taken once under opMu_. onCalled and onInvited rewrite channel_ fields without opMu_,
  // so the three values are read here together and then used as one set.
  const VexoJoinChannelConfig current = channel();
  const int32_t result =
      callMgr_->call(channelId, remoteUserId, exten, current.allowVideo, current.callType, current.outerBizId);
  // Any failure, such as -3 when the call manager cannot start its guard thread, leaves no call in
  // flight.
  if (result != kOk) {
    // Nothing went out, so no answer is awaited: incoming calls must not be turned away as busy.
    calling_.store(false);
  }
  return result;
}

// Marks the engine busy the same way call does, but writes the channel's video flag, kind and biz
// id into the caller's info, so they are still there after return; the test reads callType back.
// firstRemoteFrameReported_ is not reset here.
int32_t VexoNativeEngineImpl::callDevices(VexoCallDevicesInfo& info) {
  vexoLog(kVlogError, "VexoNativeEngineImpl::callDevices channelId %s, devices %d", info.channelId.c_str(),
          static_cast<int>(info.devices.size()));
  std::lock_guard<std::recursive_mutex> lock(opMu_);
  if (!initialized_.load(std::memory_order_acquire)) {
    return kNotInitialized;
  }
  // A devices call counts as the engine's own call: incoming calls are answered busy until
  // calling_ is cleared by onAnswered, onCallTimeout or a cancel.
  calling_.store(true);
  sendApiRecord(info.channelId, "VexoNativeEngineImpl callDevices ");
  const VexoJoinChannelConfig current = channel();
  info.allowVideo = current.allowVideo;
  info.callType = current.callType;
  info.outerBizId = current.outerBizId;
  const int32_t result = callMgr_->callDevices(info);
  if (result != kOk) {
    calling_.store(false);
  }
  return result;
}

// Unlike call and callDevices, no channel settings go with this request; only the numbers, the
// user id and exten are handed on.
int32_t VexoNativeEngineImpl::callPstn(const std::string& channelId, const std::string& phoneNumber,
                                       const std::string& mcuNumber, const std::string& userId,
                                       const std::string& exten) {
  vexoLog(kVlogError, "VexoNativeEngineImpl::callPstn channelId %s, phoneNumber %s, mcuNumber %s, userId %s",
          channelId.c_str(), phoneNumber.c_str(), mcuNumber.c_str(), userId.c_str());
  std::lock_guard<std::recursive_mutex> lock(opMu_);
  if (!initialized_.load(std::memory_order_acquire)) {
    return kNotInitialized;
  }
  firstRemoteFrameReported_.store(false);
  calling_.store(true);
  sendApiRecord(channelId, "VexoNativeEngineImpl callPstn ");
  const int32_t result = callMgr_->callPstn(channelId, phoneNumber, mcuNumber, userId, exten);
  if (result != kOk) {
    calling_.store(false);
  }
  return result;
}

// Does not change calling_, so answering someone else's call neither starts nor ends the engine's
// own call.
int32_t VexoNativeEngineImpl::answer(const std::string& channelId, const std::string& callId,
                                     const std::string& remoteUserId, int answer, const std::string& exten) {
  vexoLog(kVlogError, "VexoNativeEngineImpl::answer channelId %s, callId %s, remoteUserId %s, answer %d",
          channelId.c_str(), callId.c_str(), remoteUserId.c_str(), answer);
  std::lock_guard<std::recursive_mutex> lock(opMu_);
  if (!initialized_.load(std::memory_order_acquire)) {
    return kNotInitialized;
  }
  firstRemoteFrameReported_.store(false);
  // Only an acceptance (1) grants a kick. Any other value leaves kickAllowed_ as it was, so a
  // refusal does not withdraw a kick granted earlier.
  if (answer == 1) {
    kickAllowed_.store(1);
  }
  sendApiRecord(channelId, "VexoNativeEngineImpl answer callID:" + callId);
  return callMgr_->answer(channelId, callId, remoteUserId, answer, exten);
}

// Sends at most one kick per grant and returns kOk even when nothing was sent, so the return value
// cannot tell a dropped kick from a sent one.
int32_t VexoNativeEngineImpl::kick(const std::string& channelId, const std::string& remoteUserId,
                                   const std::string& exten) {
  vexoLog(kVlogError, "VexoNativeEngineImpl::kick channelId %s, remoteUserId %s", channelId.c_str(),
          remoteUserId.c_str());
  std::lock_guard<std::recursive_mutex> lock(opMu_);
  if (!initialized_.load(std::memory_order_acquire)) {
    return kNotInitialized;
  }
  // One kick per accepted answer.
  int32_t allowed = 1;
  // Atomically swaps 1 for 0. Example: after answer(...,1) the flag is 1, so the first kick turns
  // it to 0 and is sent; a second kick finds 0, the exchange fails, and kOk is returned with
  // nothing sent.
  if (!kickAllowed_.compare_exchange_strong(allowed, 0)) {
    return kOk;
  }
  return callMgr_->kick(channelId, remoteUserId, exten);
}

// calling_ is cleared before the request and stays cleared even if the cancel fails; the failure
// comes back later as onError through onCancelCall. No API record is made for this cancel.
int32_t VexoNativeEngineImpl::cancelCall(const std::string& channelId, const std::string& remoteUserId,
                                         const std::string& exten) {
  vexoLog(kVlogError, "VexoNativeEngineImpl::cancelCall channelId %s, remoteUserId %s", channelId.c_str(),
          remoteUserId.c_str());
  std::lock_guard<std::recursive_mutex> lock(opMu_);
  if (!initialized_.load(std::memory_order_acquire)) {
    return kNotInitialized;
  }
  calling_.store(false);
  return callMgr_->cancelCall(channelId, remoteUserId, exten);
}

// Works like cancelCall for a devices call but does make an API record; the info is handed on
// unchanged.
int32_t VexoNativeEngineImpl::cancelCallDevices(VexoCallDevicesInfo& info) {
  vexoLog(kVlogError, "VexoNativeEngineImpl::cancelCallDevices channelId %s", info.channelId.c_str());
  std::lock_guard<std::recursive_mutex> lock(opMu_);
  if (!initialized_.load(std::memory_order_acquire)) {
    return kNotInitialized;
  }
  calling_.store(false);
  sendApiRecord(info.channelId, "VexoNativeEngineImpl cancelCallDevices ");
  return callMgr_->cancelCallDevices(info);
}

int32_t VexoNativeEngineImpl::cancelCallPstn(const std::string& channelId, const std::string& phoneNumber,
                                             const std::string& mcuNumber, const std::string& userId,
                                             const std::string& exten) {
  vexoLog(kVlogError, "VexoNativeEngineImpl::cancelCallPstn channelId %s, phoneNumber %s, mcuNumber %s, userId %s",
          channelId.c_str(), phoneNumber.c_str(), mcuNumber.c_str(), userId.c_str());
  std::lock_guard<std::recursive_mutex> lock(opMu_);
  if (!initialized_.load(std::memory_order_acquire)) {
    return kNotInitialized;
  }
  // The PSTN cancel also resets firstRemoteFrameReported_, which the other two cancels do not.
  firstRemoteFrameReported_.store(false);
  calling_.store(false);
  sendApiRecord(channelId, "VexoNativeEngineImpl cancelCallPstn");
  return callMgr_->cancelCallPstn(channelId, phoneNumber, mcuNumber, userId, exten);
}

// Does not set calling_, so incoming calls still reach the handler while an invitation is out.
// Only the channel's video flag and biz id go along, not its call kind.
int32_t VexoNativeEngineImpl::invite(const std::string& channelId, const std::string& remoteUserId,
                                     const std::string& exten) {
  vexoLog(kVlogError, "VexoNativeEngineImpl::invite channelId %s, remoteUserId %s", channelId.c_str(),
          remoteUserId.c_str());
  std::lock_guard<std::recursive_mutex> lock(opMu_);
  if (!initialized_.load(std::memory_order_acquire)) {
    return kNotInitialized;
  }
  const VexoJoinChannelConfig current = channel();
  return callMgr_->invite(channelId, remoteUserId, exten, current.allowVideo, current.outerBizId);
}

// Only asks for the list; the users arrive later through onChannelUserList, which does not need a
// current channel.
int32_t VexoNativeEngineImpl::getChannelUserList(const std::string& channelId) {
  vexoLog(kVlogError, "VexoNativeEngineImpl::getChannelUserList channelId %s", channelId.c_str());
  std::lock_guard<std::recursive_mutex> lock(opMu_);
  if (!initialized_.load(std::memory_order_acquire)) {
    return kNotInitialized;
  }
  return channelMgr_->getChannelUserList(channelId);
}

}  // namespace doridoraz
