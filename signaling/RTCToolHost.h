#pragma once

#include <json/value.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace doridoraz {

class NVToken;

// What the signaling tool needs of the façade: the state it reads to build and send requests, and what it asks the
// façade to do when a request is given up. Implemented by the façade, which hands itself to RTCTool::setHost.
// The readers are called from any thread (request builders run on the thread that builds); the rest on the main
// queue.
class RTCToolHost {
 public:
  virtual ~RTCToolHost() = default;

  // The current token (the façade's paramter), or none.
  virtual std::shared_ptr<NVToken> paramter() const = 0;
  // The signed-in user id; empty when none.
  virtual std::string rtcIdString() const = 0;
  // The log service's partner id; -1 until the service gives it.
  virtual int64_t partnerId() const = 0;
  // Service state: 0 not started, 1 starting or unavailable, 2 available, 3 busy in a call or room.
  virtual int64_t rtcState() const = 0;
  virtual void setRtcState(int64_t state) = 0;
  // Kind of the current conversation: 0 voice call, 1 audio room, 2 video call, 3 video room.
  virtual int64_t chatType() const = 0;
  // The next registration is the first of this broker session.
  virtual bool isFirstUploadLocation() const = 0;
  // The channel id of the current call; none without a call (or a call without a channel yet).
  virtual std::optional<std::string> currentCallChannelId() const = 0;
  // The current video room's video width and height; none without a video room.
  virtual std::optional<std::pair<double, double>> videoRoomResolution() const = 0;
  // Custom-message numbering, written back by RTCTool::getMsgSequenceWithSeed_index.
  virtual void setMsgSeed(int64_t seed) = 0;
  virtual void setMsgIndex(int32_t index) = 0;
  // Keeps the participant record of a removal request under its request id, for a failed answer.
  virtual void storeMessageRequestId_withDic(const std::string& requestId, const Json::Value& participant) = 0;

  // A registration given up while busy: the current call gets call state 7 and its state handler, and each current
  // room room state 4 and its state handler, all with code and message.
  virtual void endCurrentConversationWithCode_message(int64_t code, const std::string& message) = 0;
  // Reports the service unavailable to the host (and shuts the service down).
  virtual void showOnServiceUnavailableWithCode_andMsg_sessionId(int64_t code, const std::string& message,
                                                                 const std::string& sessionId) = 0;
  virtual void cancelHeartBeatTimer() = 0;
  virtual void cancelMqttReconnectTimer() = 0;
  // A request other than "cs_register" will get no answer: it was given up after its last resend, or dropped
  // unsent because the transport was missing or not subscribed.
  virtual void requestGivenUp(const std::string& messageType, const std::string& requestId) = 0;
  // The current call sends its next queued DTMF digit; nothing without a call.
  virtual void handleSendDtmfDataByFIFO() = 0;
};

}  // namespace doridoraz
