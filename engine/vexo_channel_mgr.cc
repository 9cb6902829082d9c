/*
 * Builds the JSON requests that take the local user into and out of a channel and ask for its
 * member list, sends each through the signaling channel, and runs the join and leave guards.
 * joinChannel and leaveChannel first copy the configuration under configMu_ and record the channel
 * id under idsMu_. They then start their guard and only after that send. When a guard's time
 * expires, the handler gets kTimeoutChannelId and -1. The guard keeps running when sendMessage
 * reports a failure, so the handler then hears of a time-out. The handler pointer is atomic, so a
 * time-out after unRegisterHandler calls nothing.
 */
#include "engine/vexo_channel_mgr.h"

#include <utility>

#include "engine/network_assurance.h"
#include "engine/outgoing_message.h"
#include "engine/vexo_channel_config.h"
#include "engine/vexo_channel_mgr_handler.h"
#include "engine/vexo_join_channel_config.h"
#include "engine/vexo_log.h"
#include "engine/vexo_platform.h"
#include "engine/vexo_signaling_channel_mgr.h"

namespace doridoraz {

namespace {

// The result the handler receives together with kTimeoutChannelId when a guard expires.
constexpr int32_t kTimeoutResult = -1;

// The "channelConfig" object of a join. queryUser is sent only when it is 1. rtmpUrl and bitrate
// are sent only for a broadcaster with a non-empty outerBizId, so a broadcaster without outerBizId
// sends neither.
Json::Value channelConfig(const VexoJoinChannelConfig& join) {
  Json::Value config(Json::objectValue);
  config["width"] = join.width;
  config["height"] = join.height;
  config["fps"] = join.fps;
  config["callType"] = join.callType;
  config["allowVideo"] = join.allowVideo;
  config["creator"] = join.creator;
  if (join.queryUser == 1) {
    config["queryUser"] = 1;
  }
  if (!join.outerBizId.empty()) {
    config["outerBizId"] = join.outerBizId;
    if (join.broadcaster) {
      config["rtmpUrl"] = join.rtmpUrl;
      config["bitrate"] = join.bitrate;
    }
  }
  return config;
}

}  // namespace

// Registers with the signaling channel at once; each guard takes its time-out from options, which
// is 15 seconds for both by default.
VexoChannelMgr::VexoChannelMgr(VexoSignalingChannelMgr* signalingChannel, VexoChannelMgrOptions options)
    : signalingChannel_(signalingChannel),
      joinGuard_("TimerJoinChannel", options.joinTimeout),
      leaveGuard_("TimerLeaveChannel", options.leaveTimeout) {
  (void)signalingChannel_->registerHandler(this);
}

VexoChannelMgr::~VexoChannelMgr() {
  vexoLog(kVlogError, "VexoChannelMgr::~VexoChannelMgr");
  (void)signalingChannel_->unRegisterHandler(this);
  joinGuard_.stop();
  leaveGuard_.stop();
}

// Replaces the whole configuration; changeUserId later changes only userId.
int32_t VexoChannelMgr::initialize(const VexoSignalingChannelConfig& config) {
  std::lock_guard<std::mutex> lock(configMu_);
  config_ = config;
  return 0;
}

void VexoChannelMgr::changeUserId(const std::string& userId) {
  std::lock_guard<std::mutex> lock(configMu_);
  config_.userId = userId;
}

int32_t VexoChannelMgr::registerHandler(VexoChannelMgrHandler* handler) {
  handler_.store(handler);
  return 0;
}

int32_t VexoChannelMgr::unRegisterHandler() {
  handler_.store(nullptr);
  return 0;
}

// Returns a copy, so callers build their messages without holding configMu_.
VexoSignalingChannelConfig VexoChannelMgr::config() {
  std::lock_guard<std::mutex> lock(configMu_);
  return config_;
}

Json::Value VexoChannelMgr::joinChannelData(const VexoJoinChannelConfig& join,
                                            const VexoSignalingChannelConfig& config) {
  // The join's userInfo is the sender identity plus the address NetworkAssurance reports and an
  // "ipv6" of "0".
  Json::Value info = senderIdentity(config);
  info["intranetIp"] = NetworkAssurance::get4GNetWorkIPAddress(true);
  info["ipv6"] = "0";
  Json::Value data(Json::objectValue);
  data["userInfo"] = std::move(info);
  data["channelId"] = join.channelId;
  // The layout list and its background colour are sent only when layout items are given.
  if (!join.layoutItems.empty()) {
    vexoLog(kVlogWarn, "set video layout");
    data["videoLayoutList"] = videoLayoutList(join.layoutItems, "uid");
    data["videoLayoutBGColor"] = join.videoLayoutBGColor;
  }
  data["channelConfig"] = channelConfig(join);
  return data;
}

int32_t VexoChannelMgr::joinChannel(const VexoJoinChannelConfig& join) {
  vexoLog(kVlogError, "VexoChannelMgr::joinChannel");
  // One copy serves both the remote-log report and the message, so both carry the same ids even if
  // changeUserId runs meanwhile.
  const VexoSignalingChannelConfig config = this->config();
  // A true result means an earlier join was still waiting for its answer; it ends without its
  // time-out call and is reported to the remote log.
  if (joinGuard_.stop()) {
    VexoPlatform::uploadVexoQLog("join channel abnormal", "joinChannel second time too quickly", "VEXO", config.userId,
                                 config.deviceId);
  }
  {
    // The id is recorded before the request is sent, so an answer that arrives right after the
    // send is checked against this channel.
    std::lock_guard<std::mutex> lock(idsMu_);
    m_joinChannelId = join.channelId;
  }
  // If the guard thread cannot start, nothing is sent, but the id recorded above stays.
  if (!joinGuard_.start([this] { onJoinTimeout(); })) {
    return kGuardNotStarted;
  }
  Json::Value request = outgoingMessage("joinChannel", joinChannelData(join, config), config);
  return signalingChannel_->sendMessage(request);
}

int32_t VexoChannelMgr::leaveChannel(const std::string& channelId, const std::string& ext) {
  vexoLog(kVlogError, "VexoChannelMgr::leaveChannel %s", channelId.c_str());
  // A leave ends any pending join without its time-out call, and a repeated leave restarts the
  // leave guard.
  joinGuard_.stop();
  leaveGuard_.stop();
  {
    std::lock_guard<std::mutex> lock(idsMu_);
    m_leaveChannelId = channelId;
    // A late answer to the join of the channel being left must be refused.
    if (m_joinChannelId == channelId) {
      m_joinChannelId.clear();
    }
  }
  if (!leaveGuard_.start([this] { onLeaveTimeout(); })) {
    return kGuardNotStarted;
  }
  const VexoSignalingChannelConfig config = this->config();
  Json::Value data(Json::objectValue);
  data["userInfo"] = senderIdentity(config);
  data["channelId"] = channelId;
  data["ext"] = ext;
  Json::Value request = outgoingMessage("leaveChannel", std::move(data), config);
  return signalingChannel_->sendMessage(request);
}

int32_t VexoChannelMgr::getChannelUserList(const std::string& channelId) {
  vexoLog(kVlogError, "VexoChannelMgr::getChannelUserList");
  const VexoSignalingChannelConfig config = this->config();
  Json::Value data(Json::objectValue);
  data["userInfo"] = senderIdentity(config);
  data["channelId"] = channelId;
  data["queryType"] = 1;
  Json::Value request = outgoingMessage("queryChannelUserList", std::move(data), config);
  return signalingChannel_->sendMessage(request);
}

// Runs on the guard's thread. The handler is loaded once, so an unregister between the check and
// the call cannot turn it null.
void VexoChannelMgr::onJoinTimeout() {
  if (VexoChannelMgrHandler* target = handler()) {
    VexoChannelConfig timedOut;
    timedOut.errorMsg = "joinChannel timeout";
    target->onJoinChannel(kTimeoutChannelId, kTimeoutResult, timedOut);
  }
}

void VexoChannelMgr::onLeaveTimeout() {
  if (VexoChannelMgrHandler* target = handler()) {
    // The time-out carries an empty ext, whatever ext the leave sent.
    target->onLeaveChannel(kTimeoutChannelId, kTimeoutResult, "");
  }
}

}  // namespace doridoraz
