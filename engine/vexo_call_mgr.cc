/*
 * Sets up and tears down the call manager and keeps its shared state. The configuration, handler,
 * role, call time-out and stored caller identities all sit behind mu_. Each accessor copies what
 * it needs out under the lock, so messages are built and sent with the lock released. The
 * constructor registers with the signaling channel, and the destructor leaves it before stopping
 * the guard thread. It stops the thread by joining it or, when running on that thread, by
 * detaching it and raising the shared destroyed flag.
 */
#include "engine/vexo_call_mgr.h"

#include <algorithm>
#include <utility>

#include "engine/outgoing_message.h"
#include "engine/vexo_log.h"
#include "engine/vexo_signaling_channel_mgr.h"

namespace doridoraz {

namespace {

// This is the starter used when the options give none: it starts a std::thread running body.
std::thread startPlainThread(std::function<void()> body) { return std::thread(std::move(body)); }

}  // namespace

VexoCallMgr::VexoCallMgr(VexoSignalingChannelMgr* signalingChannel, VexoCallMgrOptions options)
    : signalingChannel_(signalingChannel),
      startGuardThread_(options.startGuardThread ? std::move(options.startGuardThread) : startPlainThread),
      m_callTimeout(std::max(options.callTimeout, std::chrono::milliseconds(0))) {
  if (signalingChannel_ != nullptr) {
    (void)signalingChannel_->registerHandler(this);
  }
}

VexoCallMgr::~VexoCallMgr() {
  if (signalingChannel_ != nullptr) {
    (void)signalingChannel_->unRegisterHandler(this);
  }
  std::unique_lock<std::mutex> lock(mu_);
  if (onGuardThreadLocked()) {
    // Destroyed from inside its own time-out report: the thread cannot join itself. It learns through the flag it
    // shares that the manager is gone, and ends by itself once the report returns, without touching the manager.
    destroyed_->store(true);
    guardThread_.detach();
    return;
  }
  // Joining releases mu_ meanwhile, so the guard thread can take the lock and see that it was
  // stopped.
  joinGuardThreadLocked(lock);
}

int32_t VexoCallMgr::initialize(const VexoSignalingChannelConfig& config) {
  std::lock_guard<std::mutex> lock(mu_);
  config_ = config;
  // Clearing the callee and idling the status leaves a guard still waiting with nothing to report.
  m_timeoutCalleeId.clear();
  m_status = kGuardIdle;
  return 0;
}

int32_t VexoCallMgr::registerHandler(VexoCallMgrHandler* handler) {
  std::lock_guard<std::mutex> lock(mu_);
  handler_ = handler;
  return 0;
}

int32_t VexoCallMgr::unRegisterHandler() {
  std::lock_guard<std::mutex> lock(mu_);
  handler_ = nullptr;
  return 0;
}

void VexoCallMgr::changeUserId(const std::string& userId) {
  std::lock_guard<std::mutex> lock(mu_);
  config_.userId = userId;
}

void VexoCallMgr::setCallTimeout(int32_t seconds) {
  std::lock_guard<std::mutex> lock(mu_);
  m_callTimeout = std::chrono::seconds(std::max(seconds, 0));
}

void VexoCallMgr::setBroadcastRole(int32_t role) {
  std::lock_guard<std::mutex> lock(mu_);
  m_role = role;
}

VexoCallMgrHandler* VexoCallMgr::handler() {
  std::lock_guard<std::mutex> lock(mu_);
  return handler_;
}

VexoSignalingChannelConfig VexoCallMgr::config() {
  std::lock_guard<std::mutex> lock(mu_);
  return config_;
}

Json::Value VexoCallMgr::ownIdentity(bool withRole) {
  VexoSignalingChannelConfig own;
  int32_t role = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    own = config_;
    role = m_role;
  }
  Json::Value identity = senderIdentity(own);
  if (withRole) {
    identity["role"] = role;
  }
  return identity;
}

int32_t VexoCallMgr::send(const char* api, Json::Value data) {
  // config() copies the configuration under mu_, so the message is built and sent without holding
  // the lock.
  Json::Value message = outgoingMessage(api, std::move(data), config());
  if (signalingChannel_ == nullptr) {
    vexoLog(kVlogError, "VexoCallMgr no signaling channel, %s not sent", api);
    return VexoSignalingChannelMgr::kNotSent;
  }
  return signalingChannel_->sendMessage(message);
}

void VexoCallMgr::storeCallerInfo(const std::string& callId, const VexoSignalingChannelConfig& caller) {
  std::lock_guard<std::mutex> lock(mu_);
  // Calls that are cancelled or never answered leave their entry behind; the oldest makes room.
  if (m_callerInfos.find(callId) == m_callerInfos.end() && m_callerInfos.size() >= kMaxCallerInfos) {
    auto oldest = std::min_element(m_callerInfos.begin(), m_callerInfos.end(),
                                   [](const auto& a, const auto& b) { return a.second.arrival < b.second.arrival; });
    m_callerInfos.erase(oldest);
  }
  m_callerInfos[callId] = StoredCallerInfo{caller, nextCallerArrival_++};
}

bool VexoCallMgr::takeCallerInfo(const std::string& callId, VexoSignalingChannelConfig& caller) {
  std::lock_guard<std::mutex> lock(mu_);
  auto found = m_callerInfos.find(callId);
  if (found == m_callerInfos.end()) {
    return false;
  }
  // The identity is moved out before erase destroys the entry, so each stored identity can be
  // taken only once.
  caller = std::move(found->second.identity);
  m_callerInfos.erase(found);
  return true;
}

}  // namespace doridoraz
