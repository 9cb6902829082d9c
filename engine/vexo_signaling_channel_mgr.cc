#include "engine/vexo_signaling_channel_mgr.h"

#include <algorithm>
#include <condition_variable>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "engine/log_redaction.h"
#include "engine/log_redaction_shared.h"
#include "engine/safe_json.h"
#include "engine/styled_json.h"
#include "engine/vexo_get_4g_phonenumber_log.h"
#include "engine/vexo_log.h"
#include "engine/vexo_log_wanted.h"
#include "engine/vexo_native_engine_event_handler.h"
#include "engine/vexo_platform.h"
#include "engine/vexo_signaling_channel_mgr_handler.h"
#include "platform/clock.h"

namespace doridoraz {

namespace {

constexpr const char* kAnalyticsPrefix = "VexoSignalingChannelMgr ";

// The analytics text of a sent message; empty for the apis that file none.
std::string sentAnalyticsText(const std::string& api, const std::string& callId) {
  if (api == "answer") {
    return std::string(kAnalyticsPrefix) + "sendMessage answer callId: " + callId;
  }
  static constexpr std::string_view kFiled[] = {"cancelCall",   "call", "joinChannel", "leaveChannel",
                                                "sdpCandidate", "sdp",  "candidate",   "kick"};
  if (std::find(std::begin(kFiled), std::end(kFiled), api) != std::end(kFiled)) {
    return std::string(kAnalyticsPrefix) + "sendMessage " + api;
  }
  return {};
}

// The analytics text of a received message; empty for the apis that file none.
std::string receivedAnalyticsText(const std::string& api, const std::string& callId) {
  if (api == "called") {
    return std::string(kAnalyticsPrefix) + "recvMessage oncalled callId:" + callId;
  }
  if (api == "call") {
    return std::string(kAnalyticsPrefix) + "recvMessage call callId:" + callId;
  }
  static constexpr std::string_view kFiled[] = {"answer",      "answered",     "kicked", "kick",     "canceledCall",
                                                "joinChannel", "sdpCandidate", "sdp",    "candidate"};
  if (std::find(std::begin(kFiled), std::end(kFiled), api) != std::end(kFiled)) {
    return std::string(kAnalyticsPrefix) + "recvMessage " + api;
  }
  return {};
}

// The user a sent message is meant for: the callee of "call" and "cancelCall", the kicked user of "kick".
std::string targetUser(const std::string& api, const Json::Value& data) {
  if (api == "call" || api == "cancelCall") {
    return jsonMemberText(jsonObjectMember(data, "calleeUserInfo"), "userId");
  }
  if (api == "kick") {
    return jsonMemberText(jsonObjectMember(data, "kickUserInfo"), "userId");
  }
  return {};
}

}  // namespace

// The channel that VexoHuboRecvDataCallback reaches (the one made last, until it is deleted), and the deliveries
// into channels that the entry is making: a channel is deleted only once no other thread delivers into it.
struct VexoSignalingChannelMgr::LiveChannel {
  std::mutex mu;
  std::condition_variable delivered;
  // Guarded by mu.
  VexoSignalingChannelMgr* channel = nullptr;
  std::vector<std::pair<VexoSignalingChannelMgr*, std::thread::id>> deliveries;

  // Deliveries into channel on threads other than the calling one. Needs mu.
  size_t otherDeliveriesLocked(const VexoSignalingChannelMgr* into) const {
    const std::thread::id self = std::this_thread::get_id();
    return static_cast<size_t>(std::count_if(deliveries.begin(), deliveries.end(), [&](const auto& delivery) {
      return delivery.first == into && delivery.second != self;
    }));
  }
};

VexoSignalingChannelMgr::LiveChannel& VexoSignalingChannelMgr::liveChannel() {
  static LiveChannel* const live = new LiveChannel();  // never destroyed: deliveries may come during exit
  return *live;
}

bool VexoSignalingChannelMgr::isLive() {
  LiveChannel& live = liveChannel();
  std::lock_guard<std::mutex> lock(live.mu);
  return live.channel == this;
}

VexoSignalingChannelMgr::VexoSignalingChannelMgr(VexoNativeEngineEventHandler* eventHandler,
                                                 RecentSeqIds::Limits seqIdLimits)
    : eventHandler_(eventHandler), recentSeqIds_(seqIdLimits) {
  LiveChannel& live = liveChannel();
  std::lock_guard<std::mutex> lock(live.mu);
  live.channel = this;
}

VexoSignalingChannelMgr::~VexoSignalingChannelMgr() {
  {
    // Only this channel's own entry is cleared: a newer channel stays live. Deliveries into this channel on other
    // threads end first; one on this thread (the channel deleted from inside it) leaves once its handler returns.
    LiveChannel& live = liveChannel();
    std::unique_lock<std::mutex> lock(live.mu);
    if (live.channel == this) {
      live.channel = nullptr;
    }
    live.delivered.wait(lock, [&] { return live.otherDeliveriesLocked(this) == 0; });
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    recentSeqIds_.clear();
    handlers_.clear();
  }
  (void)cancelSending();
}

int32_t VexoSignalingChannelMgr::init(const std::string& serviceId, const std::string& deviceId,
                                      const std::string& userId) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    deviceId_ = deviceId;
    userId_ = userId;
  }
  vexoLog(kVlogWarn, "serviceId %s, deviceId%s, userId %s", serviceId.c_str(), deviceId.c_str(), userId.c_str());
  return 0;
}

void VexoSignalingChannelMgr::changeUserId(const std::string& userId) {
  std::lock_guard<std::mutex> lock(mu_);
  userId_ = userId;
}

int32_t VexoSignalingChannelMgr::registerHandler(VexoSignalingChannelMgrHandler* handler) {
  std::lock_guard<std::mutex> lock(mu_);
  if (std::find(handlers_.begin(), handlers_.end(), handler) == handlers_.end()) {
    handlers_.push_back(handler);
  }
  return 0;
}

int32_t VexoSignalingChannelMgr::unRegisterHandler(VexoSignalingChannelMgrHandler* handler) {
  std::lock_guard<std::mutex> lock(mu_);
  handlers_.erase(std::remove(handlers_.begin(), handlers_.end(), handler), handlers_.end());
  return 0;
}

int32_t VexoSignalingChannelMgr::cancelSending() { return 0; }

std::string VexoSignalingChannelMgr::userId() {
  std::lock_guard<std::mutex> lock(mu_);
  return userId_;
}

std::string VexoSignalingChannelMgr::deviceId() {
  std::lock_guard<std::mutex> lock(mu_);
  return deviceId_;
}

int32_t VexoSignalingChannelMgr::sendMessage(Json::Value& message) {
  if (!message.isObject()) {
    vexoLog(kVlogError, "vexo signaling message is not a JSON object, not sent");
    return kNotSent;
  }
  const int32_t counter = seqCounter_.fetch_add(1) + 1;
  const std::string seqId = std::to_string(processClock().nowMs()) + std::to_string(counter);
  message["seqId"] = seqId;

  const std::string api = jsonMemberText(message, "api");
  const Json::Value& data = jsonObjectMember(message, "data");
  const std::string channelId = jsonMemberText(data, "channelId");
  const std::string callId = jsonMemberText(data, "callId");
  const std::string fansId = targetUser(api, data);
  const std::string styled = styledJsonText(message);

  const uint8_t* bytes = nullptr;
  int32_t length = 0;
  VexoPlatform::dataUseZLibCompressWithDataCpp(styled, bytes, length);
  if (bytes == nullptr || length <= 0) {
    // Handing on an empty buffer would pass for a message that the peer can never read.
    vexoLog(kVlogError, "vexo signaling compress failed, message not sent, api %s, seqId %s", api.c_str(),
            seqId.c_str());
    return kNotSent;
  }
  vexoLog(kVlogError, "vexo extern signaling m_callback:[%p]", static_cast<void*>(eventHandler_));
  if (eventHandler_ != nullptr) {
    eventHandler_->onSendingSignalingMessage(api, channelId, seqId, fansId, bytes, length);
  }
  vexoLog(kVlogError, "vexo signaling message length %d", length);
  // The logged copy hides credentials (the application key, ICE passwords in SDP text, a push address's stream
  // key); the message handed out above is the text as written.
  if (const vlog_level level = api == "reportTestSpeed" ? kVlogInfo : kVlogError; vexoLogWanted(level)) {
    const std::optional<std::string> withoutPhoneNumber = vexoPhoneNumberHiddenForLog(api, message);
    vexoLog(level, "====sendMessage====:%s",
            redactCredentialsForLog(withoutPhoneNumber ? *withoutPhoneNumber : styled).c_str());
  }

  if (const std::string text = sentAnalyticsText(api, callId); !text.empty()) {
    VexoPlatform::sendVexoAPIQEData(userId(), deviceId(), channelId, text);
  }
  return kSent;
}

void VexoSignalingChannelMgr::recvMessage(const std::string& sourceTag, const std::string& message) {
  if (!isLive()) {
    vexoLog(kVlogError, "m_signalingChannel_ == NULL");
    return;
  }
  Json::Value root;
  if (!parseJsonObject(message, root)) {
    vexoLog(kVlogError, "vexo signaling received error json message");
    return;
  }
  const std::string api = jsonMemberText(root, "api");
  if (api.empty()) {
    return;
  }
  // The logged copy hides credentials (a join answer carries relay passwords); the handlers get the message as it
  // is. The copy is the one the engine's and the bridge's lines showed, when they did.
  if (const vlog_level level = api == "testSpeed" ? kVlogInfo : kVlogError; vexoLogWanted(level)) {
    SharedLogRedaction logged(message);
    vexoLog(level, "====recvMessage====: %s", logged.redacted().c_str());
  }

  const Json::Value& data = jsonObjectMember(root, "data");
  const std::string channelId = jsonMemberText(data, "channelId");
  const std::string callId = jsonMemberText(data, "callId");
  // Both records are filed before the repeat check: a resend is an arrival too.
  const std::string user = userId();
  if (const std::string text = receivedAnalyticsText(api, callId); !text.empty()) {
    VexoPlatform::sendVexoAPIQEData(user, deviceId(), channelId, text);
  }
  VexoPlatform::sendVexoHuboQEData(user, sourceTag, channelId, false);

  const std::string seqId = jsonMemberText(root, "seqId");
  if (seqId.empty()) {
    vexoLog(kVlogWarn, "vexo signaling received error message, no seqId");
  } else {
    bool isNew = false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      isNew = recentSeqIds_.insertIfNew(seqId);
    }
    if (!isNew) {
      vexoLog(kVlogWarn, "vexo signaling received repeated message, seqId %s", seqId.c_str());
      return;
    }
  }
  deliver(root);
}

bool VexoSignalingChannelMgr::handlerAt(size_t index, VexoSignalingChannelMgrHandler*& handler) {
  std::lock_guard<std::mutex> lock(mu_);
  if (index >= handlers_.size()) {
    return false;
  }
  handler = handlers_[index];
  return true;
}

void VexoSignalingChannelMgr::deliver(const Json::Value& message) {
  if (!isLive()) {
    vexoLog(kVlogError, "vexo signaling received error m_signalingChannel_ = NULL");
    return;
  }
  // A handler may register or unregister handlers, or delete the channel, so whether this channel is still live,
  // and its list, are read again after each call, and no lock is held while a handler runs.
  for (size_t index = 0;; ++index) {
    VexoSignalingChannelMgrHandler* handler = nullptr;
    if (!isLive() || !handlerAt(index, handler)) {
      return;
    }
    if (handler != nullptr) {
      handler->onReceiveMessage(message);
    }
  }
}

void VexoSignalingChannelMgr::signalingChannelRecvDataCallback(const std::string& /*unused*/,
                                                               const std::string& sourceTag,
                                                               const std::string& message) {
  LiveChannel& live = liveChannel();
  const std::thread::id self = std::this_thread::get_id();
  VexoSignalingChannelMgr* channel = nullptr;
  {
    std::lock_guard<std::mutex> lock(live.mu);
    channel = live.channel;
    if (channel == nullptr) {
      return;
    }
    live.deliveries.emplace_back(channel, self);
  }
  // The channel cannot be deleted on another thread until this delivery is taken off the list.
  channel->recvMessage(sourceTag, message);
  {
    std::lock_guard<std::mutex> lock(live.mu);
    live.deliveries.erase(std::find(live.deliveries.begin(), live.deliveries.end(), std::make_pair(channel, self)));
  }
  live.delivered.notify_all();
}

void VexoHuboRecvDataCallback(const std::string& unused, const std::string& sourceTag, const std::string& message) {
  VexoSignalingChannelMgr::signalingChannelRecvDataCallback(unused, sourceTag, message);
}

}  // namespace doridoraz
