// The engine's channel: naming it, joining it, turning the join answer into a peer connection, and leaving it.

#include "engine/vexo_native_engine_impl.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

#include "engine/engine_clock.h"
#include "engine/vexo_channel_config.h"
#include "engine/vexo_channel_mgr.h"
#include "engine/vexo_ice_server.h"
#include "engine/vexo_log.h"
#include "engine/vexo_media_engine.h"
#include "engine/vexo_message_mgr.h"
#include "engine/vexo_native_engine_event_handler.h"
#include "engine/vexo_peer_connection_config.h"
#include "engine/vexo_ping_targets.h"
#include "engine/vexo_qe_config.h"
#include "engine/vexo_qe_upload.h"
#include "engine/vexo_signaling_channel_mgr.h"
#include "platform/clock.h"
#include "platform/digest.h"
#include "platform/hex.h"

namespace doridoraz {

namespace {

// Names, joins and leaves the engine's one current channel, and turns the service's join answer
// into a running peer connection. createChannel hashes the identity with the clock into an id and
// remembers the latest ids it made, so that joinChannel can mark this engine as the creator;
// joinChannel claims the channel under stateMu_ and hands a copy of its config to the channel
// manager. onJoinChannel takes the manager's answer and either refuses it through refuseJoin or
// goes through acceptJoin and then startPeerConnection. leaveChannel clears the channel, stops
// local work, sends the leave and then waits, without the operation lock, until onLeaveChannel
// marks the answer or leaveAnswerWait runs out.
constexpr const char* kConferenceCallType = "conference";

// Builds the text of an API record with the manager's address printed by %p; snprintf cuts the
// text at 64 bytes rather than writing past the buffer.
std::string channelMgrText(const char* operation, const void* channelMgr) {
  char pointer[64];
  std::snprintf(pointer, sizeof(pointer), "m_channelMgr:[%p]", channelMgr);
  return std::string("VexoNativeEngineImpl ") + operation + " " + pointer;
}

}  // namespace

std::string VexoNativeEngineImpl::createChannel(const std::string& bizId) {
  // Read once, so every part of the seed comes from the same copy of the identity.
  const VexoSignalingChannelConfig identity = config();
  // Device, app key, service name and the wall-clock milliseconds, without separators.
  const std::string seed =
      identity.deviceId + identity.appkey + identity.serviceName + std::to_string(processClock().nowMs());
  // If hashing fails the id is empty: nothing is remembered, the empty string is returned, and a
  // later join of it is refused by joinChannel's empty-id check.
  const Expected<std::string> digest = md5(seed);
  const std::string channelId = digest.ok() ? hexLower(*digest) : std::string();
  if (channelId.empty()) {
    vexoLog(kVlogError, "VexoNativeEngineImpl::createChannel failed: %s", digest.result().message().c_str());
  } else {
    std::lock_guard<std::mutex> state(stateMu_);
    // Only the latest channel made sets the business id, and it goes out with whichever channel is
    // joined next.
    channel_.outerBizId = bizId;
    createdChannels_.push_back(channelId);
    // At most kRememberedCreatedChannels ids are kept, the oldest dropped first; a channel made
    // before those is joined with creator 0.
    if (createdChannels_.size() > kRememberedCreatedChannels) {
      createdChannels_.pop_front();
    }
  }
  vexoLog(kVlogError, "VexoNativeEngineImpl::createChannel %s", channelId.c_str());
  return channelId;
}

int32_t VexoNativeEngineImpl::joinChannel(const std::string& channelId) {
  // The recursive operation lock is held for the whole join, so no leave or other operation runs
  // in between; stateMu_ guards only the field updates.
  std::lock_guard<std::recursive_mutex> lock(opMu_);
  vexoLog(kVlogError, "VexoNativeEngineImpl::joinChannel %s", channelId.c_str());
  VexoJoinChannelConfig join;
  {
    std::lock_guard<std::mutex> state(stateMu_);
    // The channel is claimed only when none is current and the id is not empty; otherwise join
    // keeps an empty id and the refusal below runs, for an empty request id as well.
    if (channel_.channelId.empty() && !channelId.empty()) {
      const uint64_t now = ATimeMillis();
      joinStartMs_ = now;
      stepTimeMs_ = now;
      // The media times of an earlier call must not be taken for this one's.
      firstRemoteFrameMs_ = 0;
      iceConnectedMs_ = 0;
      channel_.channelId = channelId;
      relayList_.items.clear();
      frameRateWindow_.clear();
      // Creator is 1 only when the id is still among the remembered created ids.
      channel_.creator = std::ranges::find(createdChannels_, channelId) != createdChannels_.end() ? 1 : 0;
      // Copied under the lock, so the manager gets a snapshot that later changes to channel_ do
      // not reach.
      join = channel_;
    }
  }
  // The error names the current channel, which is empty when the refusal came from an empty
  // request id.
  if (join.channelId.empty()) {
    const std::string current = currentChannelId();
    vexoLog(kVlogError, "VexoNativeEngineImpl::joinChannel %s, should leaveChannel %s first", channelId.c_str(),
            current.c_str());
    if (VexoNativeEngineEventHandler* eventHandler = handler()) {
      eventHandler->onError(VexoErrorEvent::kJoinWhileInChannel, -1, vexoJoinWhileInChannelText(current), "");
    }
    return kWrongChannelState;
  }
  sendApiRecord(channelId, channelMgrText("joinChannel", channelMgr_.get()));
  // Without initialization nothing is sent and kFailed is returned.
  const int32_t result = initialized_.load(std::memory_order_acquire) ? channelMgr_->joinChannel(join) : kFailed;
  // A conference call with video asks the handler for a background view whatever the manager
  // returned.
  if (join.callType == kConferenceCallType && join.allowVideo != 0) {
    if (VexoNativeEngineEventHandler* eventHandler = handler()) {
      vexoLog(kVlogWarn, "create a background view");
      eventHandler->onCreateBackgroundView();
    }
  }
  return result;
}

int32_t VexoNativeEngineImpl::leaveChannel(const std::string& exten) {
  // A unique_lock rather than a lock_guard, so that the lock can be released before the wait for
  // the answer.
  std::unique_lock<std::recursive_mutex> lock(opMu_);
  vexoLog(kVlogError, "VexoNativeEngineImpl::leaveChannel %s", exten.c_str());
  std::string channelId;
  {
    std::lock_guard<std::mutex> state(stateMu_);
    // Taking and clearing the id in one step makes a second leave see no channel and return
    // kWrongChannelState.
    channelId = channel_.channelId;
    channel_.channelId.clear();
    if (!channelId.empty()) {
      // Kept for onLeaveChannel, which needs it to name the channel when the manager reports only
      // a time-out.
      leftChannelId_ = channelId;
    }
  }
  if (channelId.empty()) {
    return kWrongChannelState;
  }
  joined_.store(false);
  calling_.store(false);
  if (initialized_.load(std::memory_order_acquire)) {
    messageMgr_->dismissTimer();
    (void)signaling_->cancelSending();
    // The channel's speed tests would otherwise run on, and report to a channel that is gone.
    pingWorkers_->cancelAll();
  }
  // The peer connection is closed whether or not the engine was initialized.
  withMedia([](VexoMediaEngine& engine) { engine.closePeerConnection(); });
  iceConnectedOnce_.store(false);
  sendApiRecord(channelId, channelMgrText("leaveChannel", channelMgr_.get()));
  // The local teardown is already done; without initialization no leave goes out, and kFailed is
  // returned after the record.
  if (!initialized_.load(std::memory_order_acquire)) {
    return kFailed;
  }
  vexoLog(kVlogError, "VexoNativeEngineImpl::leaveChannel 1");
  {
    std::lock_guard<std::mutex> leave(leaveMu_);
    // Cleared before the leave goes out, so a flag still set by an earlier answer cannot end this
    // wait, and an answer that arrives right after the send is not overwritten.
    leaveAnsweredFlag_ = false;
  }
  const int32_t result = channelMgr_->leaveChannel(channelId, exten);
  // The leave has gone out and the channel is no longer current: the wait for its answer holds back no other
  // operation (the next join among them), or anything that waits for one, such as the queue that must deliver this
  // very answer. The answer comes on the thread that delivers received messages, which does not need the operation
  // lock. Nothing was sent when the manager failed, so no answer can come.
  lock.unlock();
  if (result == kOk) {
    std::unique_lock<std::mutex> leave(leaveMu_);
    // Ends when the answer flag is set or leaveAnswerWait has passed; the manager's result is
    // returned either way, and a later answer still reaches onLeaveChannel.
    leaveAnswered_.wait_for(leave, options_.leaveAnswerWait, [this] { return leaveAnsweredFlag_; });
  }
  vexoLog(kVlogError, "VexoNativeEngineImpl::leaveChannel 2");
  return result;
}

void VexoNativeEngineImpl::onLeaveChannel(const std::string& channelId, int result, const std::string& exten) {
  vexoLog(kVlogError, "VexoNativeEngineImpl::onLeaveChannel %s, result %d", channelId.c_str(), result);
  {
    std::lock_guard<std::mutex> leave(leaveMu_);
    // Set for error answers too, so any answer ends the wait in leaveChannel.
    leaveAnsweredFlag_ = true;
  }
  leaveAnswered_.notify_all();
  VexoNativeEngineEventHandler* eventHandler = handler();
  if (eventHandler == nullptr) {
    return;
  }
  if (result != 0) {
    // The channel manager reports only the answer to its latest leave, or that leave's time-out, which names no
    // channel: the leave that failed is of the channel left last, not of one joined since.
    std::string failedChannelId = channelId;
    // Example: channel A is left with no answer, B is joined, then the guard fires; the error's
    // last field names A from leftChannelId_, not B.
    if (channelId == VexoChannelMgr::kTimeoutChannelId) {
      std::lock_guard<std::mutex> state(stateMu_);
      failedChannelId = leftChannelId_;
    }
    eventHandler->onError(VexoErrorEvent::kLeaveFailed, result, channelId, failedChannelId);
    vexoLog(kVlogError, "result %d, return", result);
    return;
  }
  eventHandler->onLeaveChannel(channelId, exten);
}

void VexoNativeEngineImpl::onJoinChannel(const std::string& channelId, int result, const VexoChannelConfig& config) {
  vexoLog(kVlogError, "VexoNativeEngineImpl::onJoinChannel %s, result %d", channelId.c_str(), result);
  // An answer that arrives after the channel was left is dropped.
  if (!hasCurrentChannel()) {
    return;
  }
  // Any code other than 0 or kVexoJoinWarningCode refuses the join; the warning code is told to
  // the handler, and the join then goes on as on success.
  if (result != 0 && result != kVexoJoinWarningCode) {
    refuseJoin(result, config);
    return;
  }
  if (result == kVexoJoinWarningCode) {
    if (VexoNativeEngineEventHandler* eventHandler = handler()) {
      eventHandler->onWarning(VexoWarningEvent::kJoinWarning, kVexoJoinWarningCode, config.errorMsg);
    }
  }
  // Connection step 1 is recorded as soon as the join is accepted, before any peer connection
  // exists.
  uploadIceCostTimeQeData("1", "joinChannel");
  joined_.store(true);
  iceFailed_.store(false);
  const VexoPeerConnectionConfig pcConfig = acceptJoin(config);

  std::lock_guard<std::recursive_mutex> lock(opMu_);
  // On failure startPeerConnection has already told the handler, and the user list and the QE
  // config are skipped.
  if (!startPeerConnection(pcConfig)) {
    return;
  }
  const VexoJoinChannelConfig joined = channel();
  VexoNativeEngineEventHandler* eventHandler = handler();
  if (eventHandler != nullptr && joined.queryUser == 1) {
    vexoLog(kVlogError, "onUserInChannel size:[%d]", static_cast<int>(config.userList.size()));
    eventHandler->onUserInChannel(config.userList);
  }
  qeUpload_->setConfig(VexoQeConfig{config.outerBizId, channelId, this->config().userId});
}

void VexoNativeEngineImpl::refuseJoin(int result, const VexoChannelConfig& config) {
  VexoNativeEngineEventHandler* eventHandler = handler();
  if (eventHandler == nullptr) {
    vexoLog(kVlogError, "result %d, return", result);
    return;
  }
  // Only with a handler: status kStatusJoinRefused goes out first, then the error.
  sendStatus(VexoMessageMgr::kStatusJoinRefused);
  eventHandler->onError(VexoErrorEvent::kJoinRefused, result, config.errorMsg, "");
  vexoLog(kVlogError, "result %d, return", result);
}

VexoPeerConnectionConfig VexoNativeEngineImpl::acceptJoin(const VexoChannelConfig& config) {
  VexoPeerConnectionConfig pcConfig;
  pcConfig.media = config.media;
  VexoTestSpeedResults relays;
  // Each relay becomes an ICE server with its credentials and a speed-test item; only its address
  // is logged.
  for (const VexoTurnServer& server : config.turnServers) {
    vexoLog(kVlogError, "turn server:%s", server.address.c_str());
    pcConfig.iceServers.push_back(VexoIceServer{server.address, server.username, server.password});
    relays.items.push_back(vexoRelaySpeedTestItem(server.address));
  }
  {
    std::lock_guard<std::mutex> state(stateMu_);
    relayList_ = relays;
    speedTestInterval_ = config.vmi;
    // The bitrates from the answer replace those the join was sent with.
    channel_.minBitrate = config.media.minBitrate;
    channel_.maxBitrate = config.media.maxBitrate;
    channel_.startBitrate = config.media.startBitrate;
  }
  // A true dapt turns the automatic relay test off, so none starts after the join.
  autoSpeedTestOff_.store(config.dapt);
  enss_.store(config.enss);
  if (!config.dapt) {
    pingTurnSpeedTest(VEXO_PINGTEST_TURN_REASON::kAfterJoin, relays);
  }
  return pcConfig;
}

bool VexoNativeEngineImpl::startPeerConnection(const VexoPeerConnectionConfig& pcConfig) {
  // Starts true: if withMedia never runs the callback, the result still reports success.
  bool created = true;
  withMedia([&](VexoMediaEngine& engine) {
    created = engine.createPeerConnection(pcConfig);
    if (created) {
      engine.startPeerConnection();
    }
  });
  if (!created) {
    vexoLog(kVlogError, "createPeerConnection error, callback and return");
    if (VexoNativeEngineEventHandler* eventHandler = handler()) {
      eventHandler->onError(VexoErrorEvent::kPeerConnectionFailed, -1, kVexoPeerConnectionFailedText, "");
    }
  }
  return created;
}

}  // namespace doridoraz
