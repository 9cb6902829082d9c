/*
 * The manager's lifetime, configuration and handler: small accessors that read or write their
 * field under mu_.
 */
#include "engine/vexo_message_mgr.h"

#include <cassert>
#include <utility>

#include "engine/vexo_signaling_channel_mgr.h"

namespace doridoraz {

VexoMessageMgr::VexoMessageMgr(VexoSignalingChannelMgr* signalingChannel, VexoMessageMgrOptions options)
    : signalingChannel_(signalingChannel), options_(std::move(options)) {
  assert(signalingChannel_ != nullptr);
  (void)signalingChannel_->registerHandler(this);
}

VexoMessageMgr::~VexoMessageMgr() {
  // Unregistered first, so that no received message can restart anything while the guard winds down.
  (void)signalingChannel_->unRegisterHandler(this);
  // Taking guardThreadMu_ keeps a sending thread from starting a new guard thread while this one
  // is stopped and joined.
  std::lock_guard<std::mutex> threadLock(guardThreadMu_);
  stopAndJoinGuardLocked();
}

int32_t VexoMessageMgr::initialize(const VexoSignalingChannelConfig& config) {
  std::lock_guard<std::mutex> lock(mu_);
  config_ = config;
  return kOk;
}

int32_t VexoMessageMgr::registerHandler(VexoMessageMgrHandler* handler) {
  std::lock_guard<std::mutex> lock(mu_);
  handler_ = handler;
  return kOk;
}

int32_t VexoMessageMgr::unRegisterHandler() {
  std::lock_guard<std::mutex> lock(mu_);
  handler_ = nullptr;
  return kOk;
}

void VexoMessageMgr::changeUserId(const std::string& userId) {
  std::lock_guard<std::mutex> lock(mu_);
  config_.userId = userId;
}

// A copy taken under mu_ lets the caller build a message without holding mu_ while it sends.
VexoSignalingChannelConfig VexoMessageMgr::configSnapshot() {
  std::lock_guard<std::mutex> lock(mu_);
  return config_;
}

VexoMessageMgrHandler* VexoMessageMgr::currentHandler() {
  std::lock_guard<std::mutex> lock(mu_);
  return handler_;
}

// Stored under mu_ because received messages, which come on the delivery thread, are checked
// against it.
void VexoMessageMgr::rememberSdpChannelId(const std::string& channelId) {
  std::lock_guard<std::mutex> lock(mu_);
  m_sdpChannelId = channelId;
}

}  // namespace doridoraz
