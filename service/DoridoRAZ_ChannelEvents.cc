// The façade's engine channel, connection and statistics events as they concern calls: the channel joined (which
// rings the callees through the engine), users joining and leaving, engine errors, the channel closed, the media
// connection interrupted and lost, statistics with the network quality, the last-mile quality and the engine's
// analytics records. They reach these handlers on the main queue, in the engine's order.

#include <cassert>
#include <utility>

#include "bridge/VEXOEngineKit.h"
#include "bridge/VEXOEngineKitStatsInfo.h"
#include "bridge/VexoEngineKitCallDeviceInfo.h"
#include "calls/AudioRoom.h"
#include "calls/Call.h"
#include "calls/VideoCall.h"
#include "calls/VideoRoom.h"
#include "monitor/PLXMonitorSecurityInfo.h"
#include "monitor/PLXMonitorUserInfo.h"
#include "platform/dispatch.h"
#include "service/DoridoRAZ.h"
#include "service/facade_shared.h"
#include "service/room_events.h"
#include "signaling/NVLogger.h"
#include "signaling/RTCTool.h"
#include "signaling/ServiceMonitor.h"
#include "signaling/StatisticModel.h"
#include "signaling/VEXOTransport.h"

namespace doridoraz {

namespace {

// These are the monitor record types filed by the handlers below. fileLongRecord passes them
// together with a call type.
constexpr int64_t kRecordAnalytics = 24;
constexpr int64_t kRecordJoined = 26;
constexpr int64_t kRecordUserJoined = 27;
constexpr int64_t kRecordUserLeft = 28;
constexpr int64_t kRecordChannelClosed = 29;
constexpr int64_t kRecordConnectionLost = 30;
constexpr int64_t kRecordInterrupted = 31;
constexpr int64_t kRecordEngineError = 40;
constexpr int64_t kRecordStatistics = 41;
constexpr int64_t kRecordLastmile = 42;

// The first pair is the end given when the peer leaves or the channel closes. The second is the
// end given when the media connection is lost.
constexpr int64_t kHungUpByPeerCode = 2000099;
constexpr char kHungUpByPeer[] = "您已被挂断！";
constexpr int64_t kConnectionLostCode = 4110000;
constexpr char kConnectionLost[] = "网络中断，通话中断";

// Chat types 0 and 2 are handled as calls in this file, and every other type goes to the room
// handlers. The statistics treat 1 and 3 as rooms.
bool isCallChat(int64_t chatType) { return chatType == 0 || chatType == 2; }

// With no call this gives nullopt rather than an empty string.
std::optional<std::string> channelOf(const std::shared_ptr<Call>& call) {
  return call ? call->channelId() : std::nullopt;
}

// The statistics as the host sees them: audio always, video for video calls and rooms.
Json::Value statisticsDictionary(const VEXOEngineKitStatsInfo& stats, int64_t chatType) {
  // Audio loss rates pass through as the engine gives them. Video loss rates are divided by 100,
  // so a videoSentLostRate of 5 becomes 0.05. Only chat types 2 and 3 get the video keys.
  const VEXOEngineKitNetworkStats& network = stats.networkStats;
  Json::Value dic(Json::objectValue);
  dic["audioRtt"] = network.audioRtt;
  dic["audioSentLostRate"] = network.audioSentLostRate;
  dic["audioReceivedLostRate"] = network.audioRecvLostRate;
  if (chatType == 2 || chatType == 3) {
    dic["videoRtt"] = network.videoRtt;
    dic["videoSentLostRate"] = static_cast<float>(network.videoSentLostRate / 100.0);
    dic["videoReceivedLostRate"] = static_cast<float>(network.videoRecvLostRate / 100.0);
    dic["sentFrameRate"] = stats.localVideoStats.sentFrameRate;
    dic["sentBitRate"] = static_cast<Json::UInt64>(stats.localVideoStats.sentBitrate);
    dic["receivedFrameRate"] = stats.remoteVideoStats.receivedFrameRate;
    dic["receivedBitRate"] = static_cast<Json::UInt64>(stats.remoteVideoStats.receivedBitrate);
    dic["videoSentWidth"] = static_cast<uint32_t>(stats.localVideoStats.width);
    dic["videoSentHeight"] = static_cast<uint32_t>(stats.localVideoStats.height);
    dic["videoReceivedWidth"] = static_cast<uint32_t>(stats.remoteVideoStats.width);
    dic["videoReceivedHeight"] = static_cast<uint32_t>(stats.remoteVideoStats.height);
  }
  return dic;
}

}  // namespace

// Files through the form that carries a call type and API level 1. The call type is the current
// call's monitor call type, or 2 when there is no call. Nothing is filed without a monitor, and
// the monitor's answer is discarded.
void DoridoRAZ::fileLongRecord(int64_t type, const std::shared_ptr<PLXMonitorUserInfo>& userInfo) const {
  auto current = call();
  if (auto monitor = serviceMonitor()) {
    (void)monitor->monitorWithType_callType_userInfo_securityInfo_apiLevel(
        type, current ? current->getCurrentMonitorCallType() : 2, userInfo, nullptr, 1);
  }
}

// --- Channel joined.

void DoridoRAZ::onJoinChannelSuccess(const std::string& channelId, int32_t elapsedMs) {
  assert(isMainThread());
  nvLog(kLogInfo, "onJoinChannelSuccess, channelId = " + channelId);
  const int64_t chat = chatType();
  if (!isCallChat(chat)) {
    roomJoinedChannel(channelId);
    return;
  }
  auto current = call();
  // A join for a channel other than the current call's is dropped, and so is any join when there
  // is no call.
  if (!current || !reachesCurrentCall(current, channelId, "onJoinChannelSuccess")) {
    return;
  }
  auto userInfo = callEventUserInfo();
  userInfo->setChannelId(channelId);
  userInfo->setTimestamp(RTCTool::getMillisecondTimeStamp());
  userInfo->setElapsed(elapsedMs);
  userInfo->setIsReceived(current->isReceived() ? 1 : 0);
  current->updateCallInfoWithMonitorInfo(*userInfo);
  userInfo->setChatType(chatTypeText());
  const std::vector<Participant> callees = current->calleeParticipants();
  std::shared_ptr<PLXMonitorSecurityInfo> security;
  // The security info names the first callee's number and shown number. With no callees it stays
  // null.
  if (!callees.empty()) {
    security = PLXMonitorSecurityInfo::buildWithCalleePhoneNumber_calleeShowNumber(callees.front().phoneNumber,
                                                                                    callees.front().showNumber);
  }
  // An incoming call only moves to routing and files the joined record; the engine is asked to
  // ring no one.
  if (current->isReceived()) {
    current->setCallState(kCallStateRouting);
    current->handleCallState_withErrorCode_errorMessage_monitorUserInfo(0, "", nullptr);
    fileMonitorRecord(kRecordJoined, userInfo, security);
    return;
  }
  std::string extension;
  // A non-empty extension is sent to the engine wrapped as a JSON object under "norvelExtend" and
  // is also set on the record. An empty extension is sent as an empty string.
  if (const std::string extend = current->extendString().value_or(""); !extend.empty()) {
    Json::Value wrapped(Json::objectValue);
    wrapped["norvelExtend"] = extend;
    extension = RTCTool::jsonStringWithDictionary(wrapped).value_or("");
    userInfo->setExtension(extension);
  }
  // A call already cancelling or past it rings no one and files no joined record, and its state is
  // not moved back to routing.
  if (current->callState() >= kCallStateCancelling) {
    return;
  }
  current->setCallState(kCallStateRouting);
  current->handleCallState_withErrorCode_errorMessage_monitorUserInfo(0, "", nullptr);
  VEXOEngineKit* kit = vexoEngineKit();
  switch (current->callType()) {
    case kCallTypeInternet: {
      const std::string appKey = settings().appKey;
      // Each callee is rung with its own kit call, all under the joined channel id and the app
      // key. hasCalledAction is set even when there is no kit, but it is never set when the callee
      // list is empty.
      for (const Participant& callee : callees) {
        if (kit != nullptr) {
          (void)kit->callDevices_devices_exten(channelId, {VexoEngineKitCallDeviceInfo{callee.rtcId, appKey}},
                                               extension);
        }
        setHasCalledAction(true);
      }
      fileMonitorRecord(kRecordJoined, userInfo, security);
      break;
    }
    // A telephone call rings only the first callee, on the call's own channel id with its pstnUUID
    // as user id. hasCalledAction is set even with no callee, though in that case no joined record
    // is filed.
    case kCallTypePstn:
      if (!callees.empty()) {
        if (kit != nullptr) {
          (void)kit->callPstn_phoneNumber_mcuNumber_userID_exten(current->channelId().value_or(""),
                                                                 callees.front().phoneNumber,
                                                                 callees.front().showNumber,
                                                                 current->pstnUUID().value_or(""), extension);
        }
        fileMonitorRecord(kRecordJoined, userInfo, security);
      }
      setHasCalledAction(true);
      break;
    // Other call types move to routing and ring nobody.
    default:
      break;
  }
}

// --- Users joining and leaving.

void DoridoRAZ::onUserJoinedChannel(const std::string& remoteUserId) {
  assert(isMainThread());
  nvLog(kLogInfo, "onUserJoinedChannel, remoteUserId = " + remoteUserId);
  if (!isCallChat(chatType())) {
    roomUserJoined(remoteUserId);
    return;
  }
  // A user joining only files a record and never changes the call. With no call, the record has no
  // channel.
  auto current = call();
  auto userInfo = callEventUserInfo();
  userInfo->setChannelId(channelOf(current));
  userInfo->setRemoteUserId(remoteUserId);
  putCallInfo(current, *userInfo);
  userInfo->setChatType(chatTypeText());
  fileLongRecord(kRecordUserJoined, userInfo);
}

void DoridoRAZ::onUserLeftChannel(const std::string& remoteUserId, int32_t leftReason, const std::string& exten) {
  assert(isMainThread());
  nvLog(kLogInfo, "onUserLeftChannel, remoteUserId = " + remoteUserId +
                      ", leftReason = " + std::to_string(static_cast<uint32_t>(leftReason)));
  if (!isCallChat(chatType())) {
    roomUserLeft(remoteUserId);
    return;
  }
  auto current = call();
  auto userInfo = callEventUserInfo();
  // leftReason 0 is recorded as a normal exit and any other value as an abnormal one.
  userInfo->setReason(leftReason == 0 ? "正常退出" : "异常退出");
  userInfo->setExtension(exten);
  userInfo->setChannelId(channelOf(current));
  userInfo->setIsStopBySelf(false);
  userInfo->setRemoteUserId(remoteUserId);
  putCallInfo(current, *userInfo);
  userInfo->setChatType(chatTypeText());
  fileLongRecord(kRecordUserLeft, userInfo);
  // Only the peer's leave ends the call, not that of a callee turned away after it had joined.
  if (current && !isPeerOfCall(*current, remoteUserId)) {
    return;
  }
  // With no current call the check above is skipped, and endCall receives null.
  endCall(current, kHungUpByPeerCode, kHungUpByPeer);
}

// --- Errors and the channel's end.

void DoridoRAZ::onError(int32_t code, const std::string& errorMsg, const std::string& channelId) {
  assert(isMainThread());
  nvLog(kLogError, "onError,code = " + std::to_string(code) + ",error msg = " + errorMsg);
  if (!isCallChat(chatType())) {
    // Rooms get the engine code offset by kEngineErrorBase, as calls do below.
    roomEnded(channelId, kEngineErrorBase + code, errorMsg);
    return;
  }
  auto current = call();
  // An empty channelId is taken to concern the current call; the channel check is made only when a
  // channel is named.
  if (!channelId.empty() && !reachesCurrentCall(current, channelId, "onError")) {
    // The leave of an ended call's channel that fails, or times out, during the next call: the record names that
    // channel and nothing of the call that goes on.
    auto userInfo = std::make_shared<PLXMonitorUserInfo>();
    userInfo->setResultCode(code);
    userInfo->setResultMsg(errorMsg);
    userInfo->setChannelId(channelId);
    fileMonitorRecord(kRecordEngineError, userInfo);
    return;
  }
  auto userInfo = callEventUserInfo();
  userInfo->setIsReceived(current && current->isReceived() ? 1 : 0);
  userInfo->setResultCode(code);
  userInfo->setResultMsg(errorMsg);
  userInfo->setChannelId(channelOf(current));
  putCallInfo(current, *userInfo);
  userInfo->setChatType(chatTypeText());
  fileMonitorRecord(kRecordEngineError, userInfo);
  // The call ends with kEngineErrorBase + code and the engine's message, after the record is
  // filed, so the record still carries the call's information.
  endCall(current, kEngineErrorBase + code, errorMsg);
}

void DoridoRAZ::onChannelClosed(const std::string& channelId, const std::string& reason, int32_t reasonId,
                                const std::string& exten) {
  assert(isMainThread());
  nvLog(kLogWarn, "onChannelClosed, channelId = " + channelId + ",reason = " + reason);
  if (!isCallChat(chatType())) {
    roomChannelClosed(channelId, reasonId, reason);
    return;
  }
  auto current = call();
  // A close for another channel, or one arriving with no call, is ignored without a record.
  if (!reachesCurrentCall(current, channelId, "onChannelClosed")) {
    return;
  }
  auto userInfo = callEventUserInfo();
  userInfo->setChannelId(channelId);
  userInfo->setIsReceived(current && current->isReceived() ? 1 : 0);
  userInfo->setReason(reason);
  userInfo->setReasonId(reasonId);
  userInfo->setExtension(exten);
  putCallInfo(current, *userInfo);
  userInfo->setChatType(chatTypeText());
  fileMonitorRecord(kRecordChannelClosed, userInfo);
  // A closed channel ends the call as a hang-up by the peer.
  endCall(current, kHungUpByPeerCode, kHungUpByPeer);
}

void DoridoRAZ::onConnectionInterrupted() {
  assert(isMainThread());
  auto current = call();
  std::shared_ptr<PLXMonitorUserInfo> userInfo;
  // An interruption is only recorded and the call goes on. With no call the record is an empty
  // user info.
  if (current) {
    userInfo = callEventUserInfo();
    userInfo->setChannelId(channelOf(current));
    current->updateCallInfoWithMonitorInfo(*userInfo);
    userInfo->setChatType(chatTypeText());
  } else {
    userInfo = std::make_shared<PLXMonitorUserInfo>();
  }
  fileMonitorRecord(kRecordInterrupted, userInfo);
}

void DoridoRAZ::onConnectionLost() {
  assert(isMainThread());
  nvLog(kLogError, "onConnectionLost");
  // The call, both rooms and the service as a whole end with the same code and message. With no
  // call nothing is recorded, but the rooms and the service are still ended.
  if (auto current = call()) {
    auto userInfo = callEventUserInfo();
    userInfo->setResultCode(kConnectionLostCode);
    userInfo->setResultMsg(kConnectionLost);
    userInfo->setChannelId(channelOf(current));
    current->updateCallInfoWithMonitorInfo(*userInfo);
    userInfo->setChatType(chatTypeText());
    fileMonitorRecord(kRecordConnectionLost, userInfo);
    endCall(current, kConnectionLostCode, kConnectionLost);
  }
  endRoomWithCode(audioRoom(), kConnectionLostCode, kConnectionLost);
  endRoomWithCode(videoRoom(), kConnectionLostCode, kConnectionLost);
  showOnServiceUnavailableWithCode_andMsg_sessionId(kConnectionLostCode, kConnectionLost, "");
}

// --- Statistics and quality.

void DoridoRAZ::onVexoStats(const VEXOEngineKitStatsInfo& stats) {
  assert(isMainThread());
  const VEXOEngineKitNetworkStats& network = stats.networkStats;
  nvLog(kLogInfo, "onVexoStats: 音频：发送丢包率 = " + std::to_string(network.audioSentLostRate) +
                      ",接收丢包率 = " + std::to_string(network.audioRecvLostRate) +
                      ", 延时 = " + std::to_string(network.audioRtt) +
                      ",视频：发送丢包率 = " + std::to_string(network.videoSentLostRate) +
                      ",接收丢包率 = " + std::to_string(network.videoRecvLostRate) +
                      ", 延时 = " + std::to_string(network.videoRtt));
  const int64_t chat = chatType();
  auto current = call();
  // Only calls file the statistics record; rooms get the model alone.
  if (isCallChat(chat)) {
    auto userInfo = callEventUserInfo();
    userInfo->setAudioRecvLostRate(network.audioRecvLostRate);
    userInfo->setAudioSentLostRate(network.audioSentLostRate);
    userInfo->setAudioRtt(network.audioRtt);
    userInfo->setVideoSentLostRate(network.videoSentLostRate);
    userInfo->setVideoRecvLostRate(network.videoRecvLostRate);
    userInfo->setVideoRtt(network.videoRtt);
    userInfo->setChannelId(channelOf(current));
    putCallInfo(current, *userInfo);
    userInfo->setChatType(chatTypeText());
    fileMonitorRecord(kRecordStatistics, userInfo);
  }
  const StatisticModel model(statisticsDictionary(stats, chat));
  if (isCallChat(chat) && current) {
    // Delivery is queued on the main queue rather than made now, so the delegate runs after this
    // handler and after the quality update below. The captured call is the one current at this
    // moment.
    mainQueue().async([current, model] {
      auto delegate = current->delegate();
      if (delegate && delegate->onMediaStatistics_withModel) {
        nvLog(kLogInfo, "onMediaStatistics: Call");
        delegate->onMediaStatistics_withModel(current, model);
      }
    });
  }
  // Chat types 1 and 3 deliver to the current room, if there is one.
  if (std::shared_ptr<Room> room = chat == 1 || chat == 3 ? currentRoom() : nullptr) {
    mainQueue().async([room, model, chat] {
      auto delegate = room->roomDelegate();
      if (delegate && delegate->onMediaStatistics_withModel) {
        nvLog(kLogInfo, std::string(chat == 1 ? "onMediaStatistics: audio room id = "
                                              : "onMediaStatistics: video room id = ") +
                            room->roomId());
        delegate->onMediaStatistics_withModel(room, model);
      }
    });
  }
  calculateInternetQuality(stats);
}

void DoridoRAZ::calculateInternetQuality(const VEXOEngineKitStatsInfo& stats) {
  const int64_t chat = chatType();
  const VEXOEngineKitNetworkStats& network = stats.networkStats;
  uint32_t rtt = 0;
  uint32_t loss = 0;
  // Audio chat types use the audio rtt and sent loss, and video types use the video rtt. Any other
  // type leaves 0 and 0, which grade as 0 while the transport is registered.
  if (chat == 0 || chat == 1) {
    rtt = network.audioRtt;
    loss = network.audioSentLostRate;
  } else if (chat == 2 || chat == 3) {
    rtt = network.videoRtt;
    // Only a video call that is under way decides by its direction: the video call of an earlier conversation is
    // kept, and a video room is never incoming.
    auto video = chat == 2 ? videoCall() : nullptr;
    loss = video && video->isReceived() ? network.videoRecvLostRate : network.videoSentLostRate;
  }
  // Worked grades: rtt 499 with loss 0 gives 0. rtt 500, or loss 1 to 5 with rtt under 800, gives
  // 1. rtt 800 or loss 6 gives 2. Any reading gives 2 while the transport is not registered.
  int32_t quality = 2;
  if (mqttState() == VEXOTransport::kStateRegistered) {
    if (rtt < 500 && loss == 0) {
      quality = 0;
    } else if (rtt < 800 && loss <= 5) {
      quality = 1;
    }
  }
  // Only a change is stored and told, so a run of equal grades reaches the delegate once.
  if (quality == internetQuality()) {
    return;
  }
  setInternetQuality(quality);
  // Non-call chat types tell the current room, if there is one. Calls tell the current call's
  // delegate.
  if (!isCallChat(chat)) {
    if (std::shared_ptr<Room> room = currentRoom()) {
      mainQueue().async([room, quality] {
        auto delegate = room->roomDelegate();
        if (delegate && delegate->onNetworkQuality_withQuality) {
          nvLog(kLogInfo, "onNetworkQuality: 网络质量：" + std::to_string(quality));
          delegate->onNetworkQuality_withQuality(room, quality);
        }
      });
    }
    return;
  }
  if (auto current = call()) {
    // This is queued like the statistics, so the delegate hears the grade after this handler
    // returns.
    mainQueue().async([current, quality] {
      auto delegate = current->delegate();
      if (delegate && delegate->onNetworkQuality_withQuality) {
        nvLog(kLogInfo, "onNetworkQuality: 网络质量：" + std::to_string(quality));
        delegate->onNetworkQuality_withQuality(current, quality);
      }
    });
  }
}

void DoridoRAZ::onLastmileQuality(int32_t quality) {
  assert(isMainThread());
  const int64_t chat = chatType();
  auto current = call();
  auto userInfo = callEventUserInfo();
  userInfo->setQuality(quality);
  // The chat type is recorded as "audio" or "video" from the chat type number. Types outside 0 to
  // 3 leave it unset, and unlike the other records this one does not use chatTypeText.
  if (chat == 0 || chat == 1) {
    userInfo->setChatType("audio");
  } else if (chat == 2 || chat == 3) {
    userInfo->setChatType("video");
  }
  userInfo->setChannelId(channelOf(current));
  putCallInfo(current, *userInfo);
  fileMonitorRecord(kRecordLastmile, userInfo);
}

void DoridoRAZ::onVexoAppMonitorcommit(const std::string& page, const std::string& monitorPoint,
                                       const std::string& arg) {
  nvLog(kLogInfo, "onVexoAppMonitorcommit,page = " + page + ",monitorPoint = " + monitorPoint + ",arg = " + arg);
  // With no call the record has no uuid and an empty channel string, where the other handlers
  // leave the channel absent.
  auto current = call();
  auto userInfo = std::make_shared<PLXMonitorUserInfo>();
  userInfo->setUuid(current ? current->sid() : std::nullopt);
  userInfo->setChannelId(channelOf(current).value_or(""));
  userInfo->setArg(arg);
  putCallInfo(current, *userInfo);
  fileMonitorRecord(kRecordAnalytics, userInfo);
}

}  // namespace doridoraz
