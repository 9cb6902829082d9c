// The messages that VexoMessageMgr receives: the remote side's SDP and candidates and the service's media
// requests. They come from the network, so every member is read with a type check and every list is bounded.
#include "engine/vexo_message_mgr.h"

#include <cctype>
#include <vector>

#include "engine/safe_json.h"
#include "engine/vexo_log.h"
#include "engine/vexo_message_mgr_handler.h"

namespace doridoraz {

namespace {

VexoSdpInfo sdpInfoOf(const Json::Value& data) {
  const Json::Value& info = jsonObjectMember(data, "sdpInfo");
  VexoSdpInfo sdp;
  sdp.sdp = jsonMemberText(info, "sdp");
  // Exactly "offer": any other text, in any letter case, is an answer.
  sdp.isOffer = jsonMemberText(info, "type") == "offer";
  return sdp;
}

// True when text starts (after blanks, and an optional sign) with a decimal integer other than 0. A text without
// a leading integer counts as 0. Only the digits matter, so an integer too long for any type is still not 0.
bool leadingIntegerIsNonZero(const std::string& text) {
  size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])) != 0) {
    ++at;
  }
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    ++at;
  }
  for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) != 0; ++at) {
    if (text[at] != '0') {
      return true;
    }
  }
  return false;
}

}  // namespace

int32_t VexoMessageMgr::memberInt(const Json::Value& obj, const char* key) {
  return jsonMemberInt32(obj, key, Int32OutOfRange::kReadAsZero);
}

void VexoMessageMgr::onReceiveMessage(const Json::Value& message) { (void)receiveMessage(message); }

int32_t VexoMessageMgr::receiveMessage(const Json::Value& root) {
  // A message that is not an object, or has no "api" text, is refused.
  const std::string api = jsonMemberText(root, "api");
  if (api.empty()) {
    return kUnparsableMessage;
  }
  const Json::Value& data = jsonObjectMember(root, "data");
  const std::string channelId = jsonMemberText(data, "channelId");

  // The cellular number lookup belongs to no channel.
  if (api == "getMsisdn") {
    onPhoneNumberRequest(data);
    return kOk;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (channelId != m_sdpChannelId) {
      return kOtherChannel;
    }
  }
  if (api == "sdpCandidate") {
    onRemoteSdpCandidate(channelId, data);
  } else if (api == "sdp") {
    onRemoteSdp(channelId, data);
  } else if (api == "candidate") {
    onRemoteCandidate(channelId, data);
  } else if (api == "testSpeed") {
    onTestSpeedRequest(data);
  } else if (api == "restart" || api == "rtmpError") {
    if (VexoMessageMgrHandler* handler = currentHandler()) {
      handler->onRestart(channelId);
    }
  } else if (api == "setVideoLayout") {
    vexoLog(kVlogWarn, "setVideoLayout received");
  } else if (api == "updateSdkConfig") {
    onSdkConfigUpdate(data);
  } else if (api == "switchMedia") {
    onServerMediaSwitch(channelId, data);
  }
  return kOk;
}

void VexoMessageMgr::onRemoteSdpCandidate(const std::string& channelId, const Json::Value& data) {
  VexoMessageMgrHandler* handler = currentHandler();
  if (handler == nullptr) {
    return;
  }
  stopSdpGuard();
  std::vector<VexoCandidateInfo> candidates;
  const Json::Value* list = jsonMember(data, "candidateList");
  if (list != nullptr && list->isArray()) {
    const Json::ArrayIndex count = list->size();
    if (count > kMaxReceivedCandidates) {
      vexoLog(kVlogWarn, "VexoMessageMgr sdpCandidate with %u candidates, the first %u taken", count,
              static_cast<unsigned>(kMaxReceivedCandidates));
    }
    for (Json::ArrayIndex index = 0; index < count && candidates.size() < kMaxReceivedCandidates; ++index) {
      // An element that is not an object reads as one whose members are all missing.
      const Json::Value& item = (*list)[index];
      candidates.push_back({jsonMemberText(item, "id"), memberInt(item, "label"), jsonMemberText(item, "candidate")});
    }
  }
  handler->onReceiveSdpCandidates(channelId, sdpInfoOf(data), candidates);
}

void VexoMessageMgr::onRemoteSdp(const std::string& channelId, const Json::Value& data) {
  VexoMessageMgrHandler* handler = currentHandler();
  if (handler == nullptr) {
    return;
  }
  stopSdpGuard();
  handler->onReceiveSdp(channelId, sdpInfoOf(data));
}

void VexoMessageMgr::onRemoteCandidate(const std::string& channelId, const Json::Value& data) {
  VexoMessageMgrHandler* handler = currentHandler();
  if (handler == nullptr) {
    return;
  }
  const Json::Value& info = jsonObjectMember(data, "candidateInfo");
  handler->onReceiveCandidate(
      channelId, {jsonMemberText(info, "id"), memberInt(info, "label"), jsonMemberText(info, "candidate")});
}

void VexoMessageMgr::onSdkConfigUpdate(const Json::Value& data) {
  VexoMessageMgrHandler* handler = currentHandler();
  if (handler == nullptr) {
    return;
  }
  const Json::Value& config = jsonObjectMember(data, "dynamicConfig");
  // "0" turns a feature off and any other number on; an absent or empty value leaves it as it is.
  if (const std::string faceBeauty = jsonMemberText(config, "facebt"); !faceBeauty.empty()) {
    const bool enabled = leadingIntegerIsNonZero(faceBeauty);
    vexoLog(kVlogWarn, "updateSdkConfig with facebt:%d", enabled ? 1 : 0);
    handler->onDisableFaceBeauty(!enabled);
  }
  if (const std::string preProcess = jsonMemberText(config, "vpp"); !preProcess.empty()) {
    const bool enabled = leadingIntegerIsNonZero(preProcess);
    vexoLog(kVlogWarn, "updateSdkConfig with vpp:%d", enabled ? 1 : 0);
    handler->onDisableVideoPreProcess(!enabled);
  }
}

void VexoMessageMgr::onServerMediaSwitch(const std::string& channelId, const Json::Value& data) {
  vexoLog(kVlogWarn, "switchMedia received");
  if (VexoMessageMgrHandler* handler = currentHandler()) {
    handler->onSwitchMedia(channelId, jsonMemberText(data, "userId"), memberInt(data, "type"),
                           jsonMemberBool(data, "enable") ? 1 : 0);
  }
}

void VexoMessageMgr::onPhoneNumberRequest(const Json::Value& data) {
  vexoLog(kVlogWarn, "getMsisdn");
  if (VexoMessageMgrHandler* handler = currentHandler()) {
    handler->onRequest4gPhoneNumber(
        {jsonMemberText(data, "ip"), memberInt(data, "port"), jsonMemberText(data, "requestData")});
  }
}

}  // namespace doridoraz
