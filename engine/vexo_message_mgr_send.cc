// The messages that VexoMessageMgr sends: local SDP and candidates, statuses, media switches, mute notices, the
// mixed-video layout and the cellular number.
#include "engine/vexo_message_mgr.h"

#include <string>
#include <utility>

#include "engine/outgoing_message.h"
#include "engine/vexo_log.h"
#include "engine/vexo_signaling_channel_mgr.h"
#include "platform/clock.h"

namespace doridoraz {

namespace {

// The short identity of "sdpCandidate".
Json::Value shortUserInfo(const VexoSignalingChannelConfig& config) {
  // Copies only appkey, userId and deviceId; the full identity from senderIdentity carries more,
  // such as networkType, and sendSdpCandidate uses this one instead.
  Json::Value info(Json::objectValue);
  info["appkey"] = config.appkey;
  info["userId"] = config.userId;
  info["deviceId"] = config.deviceId;
  return info;
}

// isOffer picks the type text, and the sdp goes in unchanged, line breaks included, so the
// receiver gets the exact description.
Json::Value sdpInfo(const std::string& sdp, bool isOffer) {
  Json::Value info(Json::objectValue);
  info["sdp"] = sdp;
  info["type"] = isOffer ? "offer" : "answer";
  return info;
}

}  // namespace

// The base body of each channel-scoped message is the full sender identity and the channel id.
// Callers add their own keys and then move the result into outgoingMessage.
Json::Value VexoMessageMgr::channelData(const std::string& channelId, const VexoSignalingChannelConfig& config) {
  Json::Value data(Json::objectValue);
  data["userInfo"] = senderIdentity(config);
  data["channelId"] = channelId;
  return data;
}

// Every sender ends here, so each one returns the signaling channel's result unchanged; the tests
// expect 0 when the message was handed out.
int32_t VexoMessageMgr::send(Json::Value& message) { return signalingChannel_->sendMessage(message); }

int32_t VexoMessageMgr::sendStatus(const std::string& channelId, int32_t userStatus) {
  // One snapshot feeds both the body and the envelope, so a changeUserId on another thread cannot
  // leave the two with different identities.
  const VexoSignalingChannelConfig config = configSnapshot();
  Json::Value data = channelData(channelId, config);
  data["userStatus"] = userStatus;
  Json::Value message = outgoingMessage("reportStatus", std::move(data), config);
  return send(message);
}

int32_t VexoMessageMgr::sendSdp(const std::string& channelId, const std::string& sdp, bool isOffer) {
  // The channel id is recorded before anything is built, so it is kept even when the send itself
  // fails.
  rememberSdpChannelId(channelId);
  const VexoSignalingChannelConfig config = configSnapshot();
  Json::Value data = channelData(channelId, config);
  data["sdpInfo"] = sdpInfo(sdp, isOffer);
  Json::Value message = outgoingMessage("sdp", std::move(data), config);
  return send(message);
}

int32_t VexoMessageMgr::sendCandidate(const std::string& channelId, const std::string& id, int32_t label,
                                      const std::string& candidate) {
  rememberSdpChannelId(channelId);
  const VexoSignalingChannelConfig config = configSnapshot();
  Json::Value data = channelData(channelId, config);
  Json::Value candidateInfo(Json::objectValue);
  candidateInfo["id"] = id;
  candidateInfo["label"] = label;
  candidateInfo["candidate"] = candidate;
  data["candidateInfo"] = std::move(candidateInfo);
  // Always 0 here: the field is sent, but no time is measured.
  data["candidateTimeCost"] = 0;
  Json::Value message = outgoingMessage("candidate", std::move(data), config);
  return send(message);
}

int32_t VexoMessageMgr::sendSdpCandidate(const std::string& channelId, const VexoSdpInfo& sdp,
                                         const std::vector<VexoCandidateInfo>& candidates) {
  // The guard runs before the offer leaves, so that an answer, however quick, finds it to stop.
  if (const int32_t started = startSdpGuard(channelId); started != kOk) {
    // When the guard cannot start, its code is returned and nothing is sent.
    return started;
  }
  const VexoSignalingChannelConfig config = configSnapshot();
  // Built by hand rather than with channelData, because this message takes the short identity.
  Json::Value data(Json::objectValue);
  data["channelId"] = channelId;
  data["userInfo"] = shortUserInfo(config);
  data["sdpInfo"] = sdpInfo(sdp.sdp, sdp.isOffer);
  // With no candidates the key is left out altogether rather than sent as an empty array.
  if (!candidates.empty()) {
    Json::Value list(Json::arrayValue);
    for (const VexoCandidateInfo& candidate : candidates) {
      Json::Value item(Json::objectValue);
      item["candidate"] = candidate.candidate;
      item["id"] = candidate.id;
      item["label"] = candidate.label;
      list.append(std::move(item));
    }
    data["candidateList"] = std::move(list);
  }
  Json::Value message = outgoingMessage("sdpCandidate", std::move(data), config);
  return send(message);
}

int32_t VexoMessageMgr::switchMedia(const std::string& channelId, const std::string& userId, int32_t type,
                                    int32_t enable) {
  // The log names setServerMediaSwitch, not switchMedia, and the tests match this exact text.
  vexoLog(kVlogWarn, "VexoMessageMgr::setServerMediaSwitch, channelId: %s, userId: %s, type:%d, enable: %d",
          channelId.c_str(), userId.c_str(), type, enable);
  const VexoSignalingChannelConfig config = configSnapshot();
  Json::Value data = channelData(channelId, config);
  data["userId"] = userId;
  data["type"] = type;
  data["enable"] = enable;
  Json::Value message = outgoingMessage("switchMedia", std::move(data), config);
  return send(message);
}

int32_t VexoMessageMgr::sendVideoLayout(const std::string& channelId, VexoVideoLayout layout) {
  vexoLog(kVlogWarn, "");
  const VexoSignalingChannelConfig config = configSnapshot();
  Json::Value data = channelData(channelId, config);
  // An empty layout still sends a message, with only channelId and the identity in its body; the
  // frame size is dropped too.
  if (!layout.items.empty()) {
    vexoLog(kVlogWarn, "set video layout, size:%d", static_cast<int>(layout.items.size()));
    // Always the text "0", whatever the layout's colour: that is what the service reads.
    data["videoLayoutBGColor"] = "0";
    data["width"] = layout.frameWidth;
    data["height"] = layout.frameHeight;
    // Each item becomes an object of x, y, z, width, height and its user id under the key given
    // here, in the layout's order.
    data["videoLayoutList"] = videoLayoutList(layout.items, "userId");
  }
  Json::Value message = outgoingMessage("setVideoLayout", std::move(data), config);
  // Set on the envelope, not in data, as the decimal text of the process clock's milliseconds at
  // the moment of sending.
  message["localTime"] = std::to_string(processClock().nowMs());
  return send(message);
}

int32_t VexoMessageMgr::sendGet4gPhoneNumberResult(const std::string& response) {
  vexoLog(kVlogWarn, "");
  const VexoSignalingChannelConfig config = configSnapshot();
  // There is no channelId here: this body holds only the sender identity and the response text,
  // passed through as given.
  Json::Value data(Json::objectValue);
  data["userInfo"] = senderIdentity(config);
  data["responseData"] = response;
  Json::Value message = outgoingMessage("reportMsisdn", std::move(data), config);
  return send(message);
}

int32_t VexoMessageMgr::muteLocal(const std::string& channelId, bool mute, int32_t type) {
  vexoLog(kVlogWarn, "VexoMessageMgr::muteLocal, mute:%d, type:%d, channelId:%s", mute ? 1 : 0, type,
          channelId.c_str());
  const VexoSignalingChannelConfig config = configSnapshot();
  Json::Value data = channelData(channelId, config);
  // The type passes through unchanged; the tests send kMuteAudio as 1 and kMuteVideo as 2.
  data["muteType"] = type;
  // Peers expect 1 or 0 here, not a JSON boolean.
  data["mute"] = mute ? 1 : 0;
  Json::Value message = outgoingMessage("muteLocal", std::move(data), config);
  return send(message);
}

}  // namespace doridoraz
