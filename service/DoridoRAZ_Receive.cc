// The façade's side of the signaling tool: what each transport state starts, the receive filters and the
// acknowledgement, the engine's messages handed to the engine, and the handlers of the service's messages.

#include <cassert>
#include <span>
#include <utility>

#include "bridge/VEXOEngineKit.h"
#include "calls/Call.h"
#include "engine/safe_json.h"
#include "monitor/PLXCommonUtils.h"
#include "monitor/PLXLogger.h"
#include "monitor/PLXMonitorUserInfo.h"
#include "platform/calendar_day.h"
#include "platform/dispatch.h"
#include "service/DoridoRAZ.h"
#include "service/facade_shared.h"
#include "service/leaving_sessions.h"
#include "service/room_events.h"
#include "signaling/InfoModel.h"
#include "signaling/NVLogger.h"
#include "signaling/NVToken.h"
#include "signaling/RTCTool.h"
#include "signaling/VEXOTransport.h"

namespace doridoraz {

namespace {

constexpr int64_t kTransportClosedCode = 1000001;
constexpr int64_t kTransportErrorCode = 1000100;
constexpr int64_t kSecondsPerDay = 86400;

// A received message as the façade's line names it: by its type. The signaling tool has logged the whole of it.
std::string typeForLog(const Json::Value& message) { return "messageType = " + jsonMemberText(message, "messageType"); }

// The start of the day "yyyyMMdd" in the device's time zone, in seconds since 1970; none for another text.
std::optional<double> startOfDay(const std::string& day) {
  if (day.size() != 8) {
    return std::nullopt;
  }
  int parts[3] = {0, 0, 0};
  const size_t ends[3] = {4, 6, 8};
  size_t at = 0;
  for (int part = 0; part < 3; ++part) {
    for (; at < ends[part]; ++at) {
      if (day[at] < '0' || day[at] > '9') {
        return std::nullopt;
      }
      parts[part] = parts[part] * 10 + (day[at] - '0');
    }
  }
  return localStartOfDay(parts[0], parts[1], parts[2]);
}

}  // namespace

std::shared_ptr<RTCToolDelegate> DoridoRAZ::makeToolDelegate() {
  auto delegate = std::make_shared<RTCToolDelegate>();
  std::weak_ptr<DoridoRAZ> weak = weak_from_this();
  delegate->mediaTransportEventState = [weak](int64_t state) {
    if (auto self = weak.lock()) {
      self->mediaTransportEventState(state);
    }
  };
  delegate->mediaTransport_didReceiveBizMessage_withTopic = [weak](VEXOTransport&, const Json::Value& message,
                                                                   const std::string& topic) {
    if (auto self = weak.lock()) {
      self->mediaTransport_didReceiveBizMessage_withTopic(message, topic);
    }
  };
  delegate->mediaTransport_didReceiveMediaMessage = [weak](VEXOTransport&, const Json::Value& message) {
    if (auto self = weak.lock()) {
      self->mediaTransport_didReceiveMediaMessage(message);
    }
  };
  return delegate;
}

// --- Transport states.

void DoridoRAZ::mediaTransportEventState(int64_t state) {
  assert(isMainThread());
  mqttState_.store(state);
  switch (state) {
    case VEXOTransport::kStateNew:
      nvLog(kLogInfo, "MQTT连接，处于New状态!");
      return;
    case VEXOTransport::kStateClosed: {
      const std::string message = "MQTT连接，处于Closed状态";
      nvLog(kLogWarn, message);
      if (isDestroy_) {
        return;
      }
      auto userInfo = std::make_shared<PLXMonitorUserInfo>();
      userInfo->setResultCode(kTransportClosedCode);
      userInfo->setResultMsg(message);
      userInfo->setChannelId(currentCallChannelId());
      fileRecord(9, std::move(userInfo));
      uploadByManual();
      startMqttReconnectTimer();
      return;
    }
    case VEXOTransport::kStateOpen:
      nvLog(kLogInfo, "MQTT连接，处于Open状态");
      uploadToken();
      return;
    case VEXOTransport::kStateRegistered:
      nvLog(kLogInfo, "MQTT连接，处于Registered(可使用)状态");
      cancelMqttReconnectTimer();
      isFirstUploadLocation_.store(true);
      updateLocation();
      // The first beat, at once, registers again and ends the first registration of this session.
      mainQueue().async([weak = weak_from_this()] {
        if (auto self = weak.lock()) {
          self->startHeartBeatTimer();
        }
      });
      return;
    case VEXOTransport::kStateError: {
      nvLog(kLogError, "MQTT连接，处于Error状态！");
      std::optional<MqttError> refusal;
      if (auto transport = RTCTool::shareInstance().mediaTransport()) {
        refusal = transport->connectRefusal();
      }
      RTCTool::shareInstance().disconnectTransport();
      auto userInfo = std::make_shared<PLXMonitorUserInfo>();
      userInfo->setResultCode(kTransportErrorCode);
      userInfo->setResultMsg("MQTT连接，处于Error状态");
      userInfo->setTimestamp(RTCTool::getMillisecondTimeStamp());
      userInfo->setChannelId(currentCallChannelId().value_or(""));
      fileRecord(6, std::move(userInfo));
      // A broken connection, a failed first connect among them, is rebuilt as a closed one is: the service never
      // stays available without a broker. A sign-in that the broker refuses for good is not tried again.
      if (isDestroy_) {
        return;
      }
      if (refusal && isLastingConnectRefusal(refusal->code)) {
        brokerRefusedSignIn(refusal->description);
      } else {
        startMqttReconnectTimer();
      }
      return;
    }
    default:
      return;
  }
}

// --- Receiving.

void DoridoRAZ::mediaTransport_didReceiveBizMessage_withTopic(const Json::Value& message, const std::string& topic) {
  assert(isMainThread());
  nvLog(kLogInfo, "didReceiveBizMessage From Transport: " + typeForLog(message));
  // The broker's notices carry no envelope: no filter, no acknowledgement.
  if (topic == "$SYS/tokenExpireNotice") {
    nvLog(kLogWarn, "token 即将过期");
    getNewToken();
    return;
  }
  if (topic == "$SYS/tokenInvalidNotice") {
    tokenInvalidWithDict(message);
    return;
  }
  InfoModel model(message);
  if (containsMessageIdWithModel(model)) {
    return;
  }
  if (!sameSidWithModel(model)) {
    nvLog(kLogInfo, "此业务信令的sid不相同，不处理此消息！");
    return;
  }
  if (!model.response) {
    acknowledge(model);
  }
  disposeBizInfoWithModel(model);
}

void DoridoRAZ::mediaTransport_didReceiveMediaMessage(const Json::Value& message) {
  assert(isMainThread());
  nvLog(kLogInfo, "didReceiveMediaMessage From Transport: " + typeForLog(message));
  InfoModel model(message);
  // Every new id is recorded, also of a message that the session filter then drops.
  if (containsMessageIdWithModel(model)) {
    return;
  }
  if (!sameSidWithModel(model)) {
    if (!model.response && handOverToLeavingEngine(model)) {
      return;
    }
    nvLog(kLogInfo, "此媒体信令的sid不相同，不处理此消息！");
    return;
  }
  if (model.response) {
    return;
  }
  acknowledge(model);
  disposeMediaInfoWithModel(model);
}

bool DoridoRAZ::handOverToLeavingEngine(InfoModel& model) {
  const BodyModel& body = model.bodyOrEmpty();
  VEXOEngineKit* kit = vexoEngineKit_.load();
  if (kit == nullptr || !body.uuid || !body.mediaSignal || body.mediaSignal->empty()) {
    return false;
  }
  // Not the conversation's: neither the caller nor the peers it announces are kept, and no room hears of it. Only a
  // message of a session being left is decoded; any other foreign one costs nothing more.
  bool handed = false;
  const bool leaving = leavingSessions_->whileLeaving(*body.uuid, [&] {
    if (std::optional<std::string> bytes = RTCTool::dencodeBase64(*body.mediaSignal)) {
      kit->onRecvSignalingMessage(
          std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()));
      handed = true;
    }
  });
  if (!leaving || !handed) {
    return false;
  }
  nvLog(kLogInfo,
        "media message of a channel being left, for the engine only: messageType = " + model.messageType.value_or(""));
  acknowledge(model);
  return true;
}

void DoridoRAZ::acknowledge(InfoModel& model) {
  std::shared_ptr<NVToken> token = paramter();
  RTCTool& tool = RTCTool::shareInstance();
  tool.transportSendMsg_to(tool.responseMsgType_withParameter_withInfoModel(model.messageType.value_or(""), token.get(),
                                                                            model),
                           serverIdOf(token));
}

void DoridoRAZ::disposeMediaInfoWithModel(const InfoModel& model) {
  const std::string type = model.messageType.value_or("");
  const BodyModel& body = model.bodyOrEmpty();
  if (type == "called") {
    callerInfo_ = body.callerInfo;
  } else if (type == "peerJoinedChannel") {
    if (body.peerInfo) {
      keepAnnouncedPeer(peerInfoDic_, *body.peerInfo);
    }
  }
  if (type == "joinChannel" || type == "kicked") {
    roomMediaMessage(type, body);
  }
  if (!body.mediaSignal || body.mediaSignal->empty()) {
    return;
  }
  std::optional<std::string> bytes = RTCTool::dencodeBase64(*body.mediaSignal);
  if (!bytes || vexoEngineKit_ == nullptr) {
    return;
  }
  vexoEngineKit_.load()->onRecvSignalingMessage(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()));
}

void DoridoRAZ::disposeBizInfoWithModel(const InfoModel& model) {
  const std::string type = model.messageType.value_or("");
  if (type == "cs_register") {
    cs_registerInfoWithModel(model);
  } else if (type == "cs_quit") {
    cs_quitInfoWithModel(model);
  } else if (type == "cs_get_channel_id") {
    cs_get_channel_idInfoWithModel(model);
  } else if (type == "cs_remove_participant") {
    cs_remove_participantInfoWithModel(model);
  } else if (type == "cs_rtc_mode") {
    cs_rtc_modeInfoWithModel(model);
  } else if (type == "cs_upload_log") {
    cs_upload_logInfoWithModel(model);
  } else if (type == "cs_custom_message_send") {
    cs_custom_message_sendWithModel(model);
  } else if (type == "cs_custom_message_push") {
    cs_custom_message_pushWithModel(model);
  } else if (type == "cs_custom_message_receipt") {
    cs_custom_message_receiptWithModel(model);
  } else if (type == "cs_disconnect") {
    cs_disconnectInfoWithModel(model);
  } else if (type == "cs_ring") {
    cs_ringInfoWithModel(model);
  } else if (type == "cs_dtmf") {
    cs_dtmfInfoWithModel(model);
  } else if (type == "cs_send_dtmf") {
    // The answer to a digit sent: the next queued digit goes out.
    handleSendDtmfDataByFIFO();
  } else if (type == "cs_get_zelk_sts") {
    isGettingZELKToken_ = false;
    zelkBodyModel_ = model.bodyModel;
    partnerId_.store(model.bodyModel ? model.bodyModel->partnerId : 0);
    cs_get_zelk_stsWithModel(model);
  }
}

// --- Handlers.

void DoridoRAZ::updateLocation() {
  std::shared_ptr<NVToken> token = paramter();
  RTCTool::shareInstance().uploadLocationToSeverWithParameter(token.get());
}

void DoridoRAZ::cs_registerInfoWithModel(const InfoModel& model) {
  if (model.responseCode != kResponseOk) {
    showOnServiceUnavailableWithCode_andMsg_sessionId(kRegisterFailedCode, "位置上传失败，服务不可用！", "");
    return;
  }
  nvLog(kLogDebug, "位置上传成功！");
  cancelMqttReconnectTimer();
  if (rtcState() == 1) {
    setRtcState(2);
    serviceAvailable();
  }
}

void DoridoRAZ::serviceAvailable() {
  auto userInfo = std::make_shared<PLXMonitorUserInfo>();
  userInfo->setTimestamp(RTCTool::getMillisecondTimeStamp());
  userInfo->setChannelId(currentCallChannelId());
  fileRecord(7, std::move(userInfo));
  mainQueue().async([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) {
      return;
    }
    if (auto host = self->delegate(); host && host->onServiceAvailable) {
      host->onServiceAvailable();
    }
  });
  getZELKToken();
  uploadByManual();
}

void DoridoRAZ::cs_quitInfoWithModel(const InfoModel& /*model*/) {
  mainQueue().async([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) {
      return;
    }
    self->endCurrentConversationWithCode_message(kSignedInElsewhereCode, "账号被登录！");
    self->showOnServiceUnavailableWithCode_andMsg_sessionId(kSignedInElsewhereCode, "账号被登录，服务不可用！", "");
    self->cancelAllTimer();
  });
}

void DoridoRAZ::cs_rtc_modeInfoWithModel(const InfoModel& model) {
  const std::string mode = model.bodyModel ? model.bodyModel->mode.value_or("") : std::string();
  nvLog(kLogDebug, "VideoCall，音视频切换事件，mode = " + (model.bodyModel && model.bodyModel->mode ? mode : "(null)"));
  mainQueue().async([weak = weak_from_this(), mode] {
    auto self = weak.lock();
    if (!self || self->vexoEngineKit_ == nullptr || (mode != "video" && mode != "audio")) {
      return;
    }
    (void)self->vexoEngineKit_.load()->muteLocalVideoStream(mode == "audio");
  });
}

void DoridoRAZ::cs_upload_logInfoWithModel(const InfoModel& model) {
  // The result names the uploaded log by the device's unique id: while that cannot be read, the request fails as
  // any passing failure does (no upload, no result) rather than have its result name no log.
  Expected<std::string> uniqueId = PLXCommonUtils::readUniqueID();
  if (!uniqueId.ok()) {
    nvLog(kLogWarn, "cs_upload_log not answered: " + uniqueId.result().message());
    return;
  }
  const std::string day = model.bodyModel ? model.bodyModel->time.value_or("") : std::string();
  std::optional<double> startDate;
  double endDate = static_cast<double>(RTCTool::getMillisecondTimeStamp()) / 1000.0;
  if (!day.empty()) {
    // A day that does not read as one uploads everything up to now, as a message without a day does.
    if (std::optional<double> start = startOfDay(day)) {
      startDate = start;
      endDate = *start + kSecondsPerDay;
    }
  }
  PLXLogger::uploadLogWithStartDate_endDate_levels(startDate, endDate, {"debug", "error", "info", "warn", "verbose"});
  nvLog(kLogDebug, "zelk上传文件成功");
  Json::Value result(Json::objectValue);
  result["causeCode"] = 0;
  result["cause"] = "success";
  result["fileName"] = *uniqueId;
  std::shared_ptr<NVToken> token = paramter();
  RTCTool& tool = RTCTool::shareInstance();
  tool.transportSendMsg_to(tool.requestUploadLogResultWithParameter_withDic(token.get(), result), serverIdOf(token));
}

void DoridoRAZ::cs_get_zelk_stsWithModel(const InfoModel& /*model*/) { nvLog(kLogDebug, "cs_get_zelk_sts信令回执"); }

// --- The current call's messages.

void DoridoRAZ::cs_disconnectInfoWithModel(const InfoModel& model) {
  errorCode_ = kServerErrorBase;
  const int64_t cause = model.bodyModel ? model.bodyModel->causeCode.value_or(0) : 0;
  const int64_t code = kServerErrorBase + cause;
  const std::string message = model.bodyModel ? model.bodyModel->cause.value_or("") : std::string();
  mainQueue().async([weak = weak_from_this(), code, message] {
    if (auto self = weak.lock()) {
      self->endCurrentConversationWithCode_message(code, message);
    }
  });
}

void DoridoRAZ::cs_ringInfoWithModel(const InfoModel& /*model*/) {
  auto current = call();
  if (!current || current->isReceived()) {
    return;
  }
  current->setCallState(kCallStateRinging);
  current->handleCallState_withErrorCode_errorMessage_monitorUserInfo(0, "", nullptr);
}

void DoridoRAZ::cs_dtmfInfoWithModel(const InfoModel& model) {
  nvLog(kLogDebug, "Call，DTMF事件");
  const std::string dtmf = model.bodyModel ? model.bodyModel->dtmf.value_or("") : std::string();
  const int64_t timestamp = model.bodyModel ? model.bodyModel->timestamp : 0;
  const std::string uuid = model.bodyModel ? model.bodyModel->uuid.value_or("") : std::string();
  auto current = call();
  // Digits belong to the call whose session the message names, and only while it runs: those that come after its
  // end (the service's session filter passes them once the call's session id is forgotten), or name no call, or
  // another one, reach no call, not even the next one.
  if (!current || current->isCallDestroyed() || uuid.empty() || current->sid() != uuid) {
    nvLog(kLogInfo, "cs_dtmf: uuid = " + uuid + " names no running call, ignored");
    return;
  }
  auto userInfo = PLXMonitorUserInfo::buildWithSessionId(RTCTool::shareInstance().callSessionId());
  userInfo->setDtmf(dtmf);
  userInfo->setTimestamp(timestamp);
  userInfo->setDoridoRazType(doridoRazType());
  userInfo->setUuid(uuid);
  userInfo->setChannelId(current->channelId());
  current->updateCallInfoWithMonitorInfo(*userInfo);
  fileRecord(2, std::move(userInfo));
  mainQueue().async([current, dtmf, timestamp] {
    // The host may have hung up in between: the digits never follow the call's stop.
    if (current->isCallDestroyed()) {
      return;
    }
    auto delegate = current->delegate();
    if (delegate && delegate->onDtmfData_withDtmf_withTimestamp) {
      delegate->onDtmfData_withDtmf_withTimestamp(current, dtmf, timestamp);
    }
  });
}

}  // namespace doridoraz
