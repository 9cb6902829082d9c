// The engine's media negotiation: local and remote SDP and candidates, the ICE connection state, the analytics of
// each connection step, and the relay speed tests.

#include "engine/vexo_native_engine_impl.h"

#include <cstdint>
#include <mutex>
#include <string>

#include "engine/engine_clock.h"
#include "engine/vexo_log.h"
#include "engine/vexo_media_engine.h"
#include "engine/vexo_message_mgr.h"
#include "engine/vexo_native_engine_event_handler.h"
#include "engine/vexo_platform.h"
#include "engine/vexo_qe_upload.h"

namespace doridoraz {

namespace {

// The mtp value that marks each record sendIceRecord builds as a connection-step timing record.
constexpr const char* kIceRecordType = "ice";
// The val of the record that gives the whole time from join start to the first ICE connection, set
// apart from the per-step vals "2", "3" and "4" sent below.
constexpr const char* kTotalCostVal = "0";

// Sends the "ice" analytics record: the connection step val of the user in the channel took cost milliseconds.
void sendIceRecord(const std::string& userId, const std::string& channelId, const char* val, uint64_t cost) {
  VexoQeRecord record;
  record["pid"] = userId;
  record["cid"] = channelId;
  record["mtp"] = kIceRecordType;
  record["val"] = val;
  // The cost goes as decimal text, e.g. 1250 becomes "1250"; the send's result is ignored, so a
  // failed upload is not retried.
  record["cost"] = std::to_string(cost);
  (void)VexoPlatform::VexoSendQeData(record);
}

}  // namespace

// Before initialisation the local SDP is dropped, not queued, and nothing sends it later.
void VexoNativeEngineImpl::onLocalSdpReady(const std::string& sdp, bool isOffer) {
  if (initialized_.load(std::memory_order_acquire)) {
    (void)messageMgr_->sendSdp(currentChannelId(), sdp, isOffer);
  }
}

// Trickled candidates follow the same rule as the SDP: sent to the current channel only once
// initialised, otherwise dropped.
void VexoNativeEngineImpl::onLocalCandidateReady(const std::string& mediaId, int lineIndex,
                                                 const std::string& candidate) {
  if (initialized_.load(std::memory_order_acquire)) {
    (void)messageMgr_->sendCandidate(currentChannelId(), mediaId, lineIndex, candidate);
  }
}

void VexoNativeEngineImpl::onLocalSdpCandidatesReady(const VexoSdpInfo& sdp,
                                                     const std::vector<VexoCandidateInfo>& candidates, int result) {
  vexoLog(kVlogError, "VexoNativeEngineImpl::onLocalSdpCandidatesReady result %d", result);
  // The step-2 timing record goes out whatever the result and even when not initialised, so
  // stepTimeMs_ moves on and step 3's cost is measured from here.
  uploadIceCostTimeQeData("2", "generate local sdp&candidate");
  if (!initialized_.load(std::memory_order_acquire)) {
    return;
  }
  // A result of 0 is success: the SDP and all candidates go to the server in one message. Any
  // other value is handled as a local SDP timeout.
  if (result == 0) {
    (void)messageMgr_->sendSdpCandidate(currentChannelId(), sdp, candidates);
    return;
  }
  // On failure the order is: a relay speed test (only if joined and automatic tests are on), then
  // the status to the server, then the app's onError with result as its code.
  pingRelaysAfterFailure();
  sendStatus(VexoMessageMgr::kStatusLocalSdpFailed);
  if (VexoNativeEngineEventHandler* eventHandler = handler()) {
    eventHandler->onError(VexoErrorEvent::kLocalSdpTimeout, result, kVexoLocalSdpTimeoutText, "");
  }
}

// Rejects when no channel is current, so messages that arrive before a join or after a leave are
// ignored; the mismatching id is logged.
bool VexoNativeEngineImpl::isForCurrentChannel(const std::string& channelId) {
  const std::string current = currentChannelId();
  if (current.empty() || channelId != current) {
    vexoLog(kVlogError, "channelId %s", channelId.c_str());
    return false;
  }
  return true;
}

bool VexoNativeEngineImpl::acceptRemoteSdp(const std::string& channelId) {
  // The message manager marks a remote SDP timeout with this reserved channel id instead of a real
  // one. It is reported to the app as an error with code -1 and nothing is applied.
  if (channelId == VexoMessageMgr::kSdpTimeoutChannelId) {
    if (VexoNativeEngineEventHandler* eventHandler = handler()) {
      eventHandler->onError(VexoErrorEvent::kRemoteSdpTimeout, -1, kVexoRemoteSdpTimeoutText, "");
    }
    return false;
  }
  return isForCurrentChannel(channelId);
}

void VexoNativeEngineImpl::onReceiveSdpCandidates(const std::string& channelId, const VexoSdpInfo& sdp,
                                                  const std::vector<VexoCandidateInfo>& candidates) {
  if (!acceptRemoteSdp(channelId)) {
    return;
  }
  // Step 3 is timed only for an accepted SDP, so its cost runs from the step-2 record (local
  // generation) to now.
  uploadIceCostTimeQeData("3", "receive sdp&candidate");
  // opMu_ orders applying the remote description against other operations that take it; being
  // recursive, code reached from here may take it again.
  std::lock_guard<std::recursive_mutex> lock(opMu_);
  withMedia([&](VexoMediaEngine& engine) { engine.setRemoteSdpCandidates(sdp, candidates); });
}

void VexoNativeEngineImpl::onReceiveSdp(const std::string& channelId, const VexoSdpInfo& sdp) {
  if (!acceptRemoteSdp(channelId)) {
    return;
  }
  uploadIceCostTimeQeData("3", "receive sdp");
  std::lock_guard<std::recursive_mutex> lock(opMu_);
  withMedia([&](VexoMediaEngine& engine) { engine.setRemoteSdp(sdp); });
}

void VexoNativeEngineImpl::onReceiveCandidate(const std::string& channelId, const VexoCandidateInfo& candidate) {
  // Candidates skip the timeout check and record no timing step: only an SDP marks step 3.
  if (!isForCurrentChannel(channelId)) {
    return;
  }
  std::lock_guard<std::recursive_mutex> lock(opMu_);
  withMedia([&](VexoMediaEngine& engine) { engine.addRemoteCandidate(candidate); });
}

void VexoNativeEngineImpl::OnIceConnectionChange(VEXO_ICE_CONNECTION_STATE state) {
  vexoLog(kVlogError, "VexoNativeEngineImpl::OnIceConnectionChange %d", static_cast<int>(state));
  // Only the disconnected, failed and connected states act; every other state is just logged.
  switch (state) {
    case VEXO_ICE_CONNECTION_STATE::kDisconnected:
      onIceDisconnected();
      break;
    case VEXO_ICE_CONNECTION_STATE::kFailed:
      onIceFailed();
      break;
    case VEXO_ICE_CONNECTION_STATE::kConnected:
      onIceConnected();
      break;
    default:
      break;
  }
}

void VexoNativeEngineImpl::onIceDisconnected() {
  // The stored state makes onRtcStats report poor quality while the connection stays disconnected.
  // The server hears first, then the app.
  lastIceState_.store(static_cast<int32_t>(VEXO_ICE_CONNECTION_STATE::kDisconnected));
  sendStatus(VexoMessageMgr::kStatusIceDisconnected);
  if (VexoNativeEngineEventHandler* eventHandler = handler()) {
    eventHandler->onConnectionInterrupted();
  }
}

void VexoNativeEngineImpl::onIceFailed() {
  lastIceState_.store(static_cast<int32_t>(VEXO_ICE_CONNECTION_STATE::kFailed));
  // Only the next join answer clears it: until then a reconnection reports nothing.
  iceFailed_.store(true);
  sendStatus(VexoMessageMgr::kStatusIceFailed);
  if (VexoNativeEngineEventHandler* eventHandler = handler()) {
    // Here the relay test runs only when an app handler is set, unlike onLocalSdpCandidatesReady,
    // which runs it whether or not there is a handler.
    pingRelaysAfterFailure();
    eventHandler->onConnectionLost();
  }
}

void VexoNativeEngineImpl::onIceConnected() {
  lastIceState_.store(static_cast<int32_t>(VEXO_ICE_CONNECTION_STATE::kConnected));
  // After a failure a reconnection updates lastIceState_ but reports no join success, timing or
  // status while iceFailed_ stays set.
  if (iceFailed_.load()) {
    return;
  }
  const uint64_t now = ATimeMillis();
  std::string channelId;
  uint64_t joinStart = 0;
  {
    std::lock_guard<std::mutex> state(stateMu_);
    channelId = channel_.channelId;
    joinStart = joinStartMs_;
    // Set only while still 0, so a later reconnection keeps the first connection time that
    // callDurationSeconds falls back on.
    if (iceConnectedMs_ == 0) {
      iceConnectedMs_ = now;
    }
  }
  if (VexoNativeEngineEventHandler* eventHandler = handler()) {
    // The join time is now minus joinStartMs_, e.g. join started at 10000 and connected at 11500
    // gives 1500. A reconnection reports it again, measured from the same start.
    eventHandler->onJoinChannelSuccess(channelId, static_cast<int>(now - joinStart));
  }
  // exchange lets only the first caller send the step-4 and total records, so reconnections add no
  // timing records while iceConnectedOnce_ stays set.
  if (!iceConnectedOnce_.exchange(true)) {
    uploadIceCostTimeQeData("4", "ice connection");
    uploadIceTotalCostQeData();
  }
  sendStatus(VexoMessageMgr::kStatusIceConnected);
}

void VexoNativeEngineImpl::uploadIceCostTimeQeData(const char* val, const char* step) {
  const uint64_t now = ATimeMillis();
  uint64_t cost = 0;
  std::string userId;
  std::string channelId;
  {
    std::lock_guard<std::mutex> state(stateMu_);
    // A step's cost is the time since the previous step's record, and stepTimeMs_ then moves to
    // now, e.g. stepTimeMs_ 5000 and now 5300 give 300. Steps must therefore be recorded in order.
    cost = now - stepTimeMs_;
    stepTimeMs_ = now;
    userId = config_.userId;
    channelId = channel_.channelId;
  }
  sendIceRecord(userId, channelId, val, cost);
  vexoLog(kVlogError, "VexoNativeEngineImpl::connection step %s cost time %lums", step,
          static_cast<unsigned long>(cost));
}

void VexoNativeEngineImpl::uploadIceTotalCostQeData() {
  const uint64_t now = ATimeMillis();
  uint64_t cost = 0;
  std::string userId;
  std::string channelId;
  {
    std::lock_guard<std::mutex> state(stateMu_);
    // The total is measured from joinStartMs_ and leaves stepTimeMs_ untouched, so it does not
    // disturb the per-step costs.
    cost = now - joinStartMs_;
    userId = config_.userId;
    channelId = channel_.channelId;
  }
  sendIceRecord(userId, channelId, kTotalCostVal, cost);
  vexoLog(kVlogError, "VexoNativeEngineImpl::connection total cost time %lums", static_cast<unsigned long>(cost));
}

void VexoNativeEngineImpl::sendStatus(int32_t userStatus) {
  if (initialized_.load(std::memory_order_acquire)) {
    (void)messageMgr_->sendStatus(currentChannelId(), userStatus);
  }
}

void VexoNativeEngineImpl::pingTurnSpeedTest(VEXO_PINGTEST_TURN_REASON reason, const VexoTestSpeedResults& list) {
  // An empty host list or an uninitialised engine starts nothing and logs nothing.
  if (list.items.empty() || !initialized_.load(std::memory_order_acquire)) {
    return;
  }
  int32_t interval = 0;
  {
    std::lock_guard<std::mutex> state(stateMu_);
    // The interval is read under stateMu_; the test itself runs on the worker's thread without
    // this lock.
    interval = speedTestInterval_;
  }
  // A busy worker drops the request: there is no queue.
  if (!pingWorkers_->start(reason, list, interval)) {
    vexoLog(kVlogWarn, "VexoNativeEngineImpl::pingTurnSpeedTest reason %d dropped", static_cast<int>(reason));
  }
}

void VexoNativeEngineImpl::pingRelaysAfterFailure() {
  // Runs only while joined and while automatic tests are on. The relay list is copied under
  // stateMu_, so the test works on a snapshot.
  if (!joined_.load() || autoSpeedTestOff_.load()) {
    return;
  }
  VexoTestSpeedResults relays;
  {
    std::lock_guard<std::mutex> state(stateMu_);
    relays = relayList_;
  }
  pingTurnSpeedTest(VEXO_PINGTEST_TURN_REASON::kAfterConnectionFailure, relays);
}

void VexoNativeEngineImpl::onPingTurnRequest(const VexoTestSpeedResults& request) {
  vexoLog(kVlogError, "VexoNativeEngineImpl::onPingTurnRequest size %d", static_cast<int>(request.items.size()));
  pingTurnSpeedTest(VEXO_PINGTEST_TURN_REASON::kServerRequest, request);
}

void VexoNativeEngineImpl::onPingResult(const VexoTestSpeedResults& results) {
  if (!initialized_.load(std::memory_order_acquire)) {
    return;
  }
  // Results that isVexoTurnSpeedResult accepts go only to the analytics upload and are not sent to
  // the server.
  if (isVexoTurnSpeedResult(results)) {
    qeUpload_->turnSpeedResultBuild(results);
    return;
  }
  // A result may have no item at all (no host could be tried). Then only the reason tells whose test it was: the
  // server hears of its own, while the engine's own tests have nothing to record.
  if (results.items.empty() && results.reason != static_cast<int32_t>(VEXO_PINGTEST_TURN_REASON::kServerRequest)) {
    vexoLog(kVlogWarn, "VexoNativeEngineImpl::onPingResult reason %d without results", results.reason);
    return;
  }
  (void)messageMgr_->sendPingTurnResult(results, currentChannelId());
}

}  // namespace doridoraz
