#include "signaling/RTCTool.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <utility>
#include <vector>

#include "engine/log_redaction.h"
#include "engine/safe_json.h"
#include "monitor/PLXMonitorUserInfo.h"
#include "platform/dispatch.h"
#include "platform/json_text.h"
#include "platform/timer.h"
#include "signaling/NVLogger.h"
#include "signaling/RTCToolHost.h"
#include "signaling/ServiceMonitor.h"
#include "signaling/ServiceSettings.h"
#include "signaling/answer_flag.h"
#include "signaling/envelope_log.h"

namespace doridoraz {

namespace {

using namespace std::chrono_literals;

constexpr auto kScanInterval = 1s;
constexpr char kRegister[] = "cs_register";
constexpr char kSendDtmf[] = "cs_send_dtmf";
// Resends allowed and the milliseconds between tries: "cs_register", then every other request.
constexpr int kRegisterMaxRetryCount = 8;
constexpr int64_t kRegisterRetryIntervalMs = 8000;
constexpr int kMaxRetryCount = 2;
constexpr int64_t kRetryIntervalMs = 2000;

int64_t bornTimeOf(const Json::Value& envelope) {
  const Json::Value* born = jsonMember(envelope, "bornTime");
  return born != nullptr && born->isInt64() ? born->asInt64() : 0;
}

}  // namespace

RTCTool& RTCTool::shareInstance() {
  // Never destroyed: it lives for the process, and tasks hold it weakly.
  static const std::shared_ptr<RTCTool>* const instance = new std::shared_ptr<RTCTool>(create());
  return **instance;
}

std::shared_ptr<RTCTool> RTCTool::create() {
  std::shared_ptr<RTCTool> tool(new RTCTool());
  std::weak_ptr<RTCTool> weak = tool;
  tool->stateDelegate_ = std::make_shared<VEXOTransportStateDelegate>(
      VEXOTransportStateDelegate{[weak](VEXOTransport& transport, int64_t state) {
        if (auto self = weak.lock()) {
          self->rtcTransport_didChangeState(transport, state);
        }
      }});
  tool->bizDelegate_ = std::make_shared<VEXOTransportBizDelegate>(
      VEXOTransportBizDelegate{[weak](VEXOTransport& transport, const Json::Value& message, const std::string& topic) {
        if (auto self = weak.lock()) {
          self->rtcTransport_didReceiveBizMessage_withTopic(transport, message, topic);
        }
      }});
  tool->mediaDelegate_ = std::make_shared<VEXOTransportMediaDelegate>(
      VEXOTransportMediaDelegate{[weak](VEXOTransport& transport, const Json::Value& message) {
        if (auto self = weak.lock()) {
          self->rtcTransport_didReceiveMediaMessage(transport, message);
        }
      }});
  return tool;
}

RTCTool::RTCTool() = default;

RTCTool::~RTCTool() {
  if (scanTimer_) {
    scanTimer_->invalidate();
  }
  if (mediaTransport_) {
    mediaTransport_->detachDelegates();
  }
  for (const DrainingTransport& draining : drainingTransports_) {
    draining.transport->detachDelegates();
  }
}

void RTCTool::setDelegate(const std::shared_ptr<RTCToolDelegate>& delegate) {
  std::lock_guard<std::mutex> lock(idsMu_);
  delegate_ = delegate;
}

void RTCTool::setHost(const std::shared_ptr<RTCToolHost>& host) {
  std::lock_guard<std::mutex> lock(idsMu_);
  host_ = host;
}

std::shared_ptr<RTCToolDelegate> RTCTool::delegate() const {
  std::lock_guard<std::mutex> lock(idsMu_);
  return delegate_.lock();
}

std::shared_ptr<RTCToolHost> RTCTool::host() const {
  std::lock_guard<std::mutex> lock(idsMu_);
  return host_.lock();
}

void RTCTool::setSessionFactory(MqttSessionFactory factory) {
  assert(isMainThread());
  sessionFactory_ = std::move(factory);
}

bool RTCTool::runsOnMainNow() const { return isMainThread() && handedOver_.load() == 0; }

void RTCTool::runOnMain(Task task) {
  if (runsOnMainNow()) {
    task();
    return;
  }
  handedOver_.fetch_add(1);
  // The count goes down when the task runs, or when the queue drops it unrun (while it stops).
  auto ticket = std::shared_ptr<std::atomic<int>>(&handedOver_, [weak = weak_from_this()](std::atomic<int>* count) {
    if (auto self = weak.lock()) {
      count->fetch_sub(1);
    }
  });
  mainQueue().async([weak = weak_from_this(), task = std::move(task), ticket = std::move(ticket)]() mutable {
    if (auto self = weak.lock()) {
      ticket.reset();
      task();
    }
  });
}

// --- Transport set-up and tear-down ---

std::shared_ptr<VEXOTransport> RTCTool::mediaTransport() const {
  assert(isMainThread());
  return mediaTransport_;
}

VEXOTransportContext RTCTool::transportContext() const {
  const ServiceSettings settings = serviceSettings();
  VEXOTransportContext context;
  context.sessionFactory = sessionFactory_;
  context.caFile = settings.brokerCaFile;
  context.requireServerSender = settings.requireServerSender;
  context.maxReceivedMessageBytes = settings.maxReceivedMessageBytes;
  std::weak_ptr<const RTCTool> weak = weak_from_this();
  context.sdkUseSessionId = [weak] {
    auto self = weak.lock();
    return self ? self->sdkUseSessionId() : std::string();
  };
  context.channelId = [weak]() -> std::optional<std::string> {
    auto self = weak.lock();
    return self ? self->getChannelId() : std::nullopt;
  };
  return context;
}

void RTCTool::initTransportWithParam_sessionId(const Json::Value& param, const std::string& sessionId) {
  runOnMain([this, param, sessionId] {
    nvLog(kLogDebug, redactCredentialsForLog(prettyJsonText(param).value_or("")));
    serverId_ = jsonMemberText(param, "targetClientId");
    if (auto replaced = std::move(mediaTransport_)) {
      // A replaced transport is silenced and ended first: its late events must not pass for the new one's, and
      // the broker keeps only the newest session of a client id anyway.
      replaced->detachDelegates();
      replaced->disconnectWithSessionId("");
    }
    mediaTransport_ = VEXOTransport::create(param, stateDelegate_, bizDelegate_, mediaDelegate_, transportContext());
    auto transport = mediaTransport_;
    transport->connectWithSessionId_param(sessionId, param);
    startScanTimer();
  });
}

void RTCTool::disconnectTransport() {
  runOnMain([this] { disconnectOnMain(); });
}

void RTCTool::disconnectOnMain() {
  assert(isMainThread());
  if (auto transport = mediaTransport_) {
    transport->disconnectWithSessionId("");
  }
  stopScanTimer();
}

void RTCTool::releaseTransport() {
  runOnMain([this] { releaseOnMain(); });
}

void RTCTool::releaseOnMain() {
  assert(isMainThread());
  if (auto released = std::move(mediaTransport_)) {
    released->detachDelegates();
  }
  sendedSignalingsDic_.clear();
}

std::shared_ptr<VEXOTransport> RTCTool::drainTransport(DrainedEngineMessages engineMessages) {
  assert(isMainThread());
  // No answer of the session that ends is wanted any more, and nothing of it is resent.
  forgetAllPending();
  stopScanTimer();
  std::shared_ptr<VEXOTransport> drained = std::move(mediaTransport_);
  if (drained) {
    drained->keepOnlyMediaDelegate();
    drainingTransports_.push_back(DrainingTransport{drained, std::move(engineMessages)});
  }
  return drained;
}

void RTCTool::endDrainedTransport(const std::shared_ptr<VEXOTransport>& transport) {
  assert(isMainThread());
  auto found = std::find_if(drainingTransports_.begin(), drainingTransports_.end(),
                            [&](const DrainingTransport& draining) { return draining.transport == transport; });
  if (!transport || found == drainingTransports_.end()) {
    return;
  }
  drainingTransports_.erase(found);
  transport->detachDelegates();
  transport->disconnectWithSessionId("");
}

void RTCTool::clearSendedSignalingsWithUuid(std::string uuid) {
  runOnMain([this, uuid = std::move(uuid)] {
    if (uuid.empty()) {
      return;
    }
    std::vector<std::string> forgotten;
    for (const auto& [requestId, entry] : sendedSignalingsDic_) {
      if (entry.bodyUuid == uuid) {
        forgotten.push_back(requestId);
      }
    }
    for (const auto& requestId : forgotten) {
      forgetPending(requestId);
    }
  });
}

void RTCTool::clearAllSendedSignalings() {
  runOnMain([this] { forgetAllPending(); });
}

void RTCTool::forgetAllPending() {
  sendedSignalingsDic_.clear();
  if (mediaTransport_) {
    mediaTransport_->forgetAllRequests();
  }
}

void RTCTool::forgetPending(const std::string& requestId) {
  sendedSignalingsDic_.erase(requestId);
  // The transport forgets it too, so that its table does not grow with requests nobody waits for.
  if (mediaTransport_) {
    mediaTransport_->forgetRequestId(requestId);
  }
}

// --- Sending ---

void RTCTool::transportSendMsg_to(Json::Value message, std::string receiver) {
  if (!message.isObject()) {
    return;
  }
  if (runsOnMainNow()) {
    // Sent at once, as runOnMain would, without wrapping the envelope in a task first.
    sendOnMain(std::move(message), receiver);
    return;
  }
  runOnMain([this, message = std::move(message), receiver = std::move(receiver)]() mutable {
    sendOnMain(std::move(message), receiver);
  });
}

std::shared_ptr<VEXOTransport> RTCTool::transportFor(const Json::Value& message, bool& drained) const {
  drained = false;
  if (mediaTransport_ || drainingTransports_.empty() || isAnswer(message) ||
      jsonMemberText(message, "topic") != "vexo_media") {
    return mediaTransport_;
  }
  // The last words of an engine that a sign-out tears down (its cancel, its leave): the session that the sign-out
  // drains carries them. No sign-in since has an engine of its own yet, whose messages would need a transport of
  // that sign-in.
  drained = true;
  return drainingTransports_.back().transport;
}

void RTCTool::sendOnMain(Json::Value message, const std::string& receiver) {
  assert(isMainThread());
  bool drained = false;
  std::shared_ptr<VEXOTransport> transport = transportFor(message, drained);
  if (!transport) {
    nvLog(kLogError, "MQTT发送信令，对象被释放，无法发送");
    reportUnsent(message);
    return;
  }
  if (transport->state() != VEXOTransport::kStateRegistered) {
    nvLog(kLogError, "MQTT发送信令，状态未准备好，无法发送");
    reportUnsent(message);
    return;
  }
  // The wire text is written once, here, together with the log line, and handed to the transport.
  constexpr std::string_view kSendLogPrefix = "MQTT发送信令: ";
  std::optional<SentEnvelopeTexts> texts = sentEnvelopeTexts(message, kSendLogPrefix);
  std::optional<std::string> wire;
  if (texts) {
    nvLog(kLogInfo, texts->logLine);
    wire = std::move(texts->wire);
  } else {
    nvLog(kLogInfo, std::string(kSendLogPrefix) + envelopeForLog(message));
  }
  const std::string requestId = isAnswer(message) ? std::string() : jsonMemberText(message, "requestId");
  // A draining session ends within a second: what it carries is neither kept nor resent.
  if (requestId.empty() || drained) {
    transport->sendMessage_to(message, receiver, std::move(wire));
    return;
  }
  PendingSignaling entry;
  if (wire) {
    entry.wireText = *wire;
  }
  transport->sendMessage_to(message, receiver, std::move(wire));
  entry.bornTime = bornTimeOf(message);
  entry.sentAt = processClock().monotonicNow();
  const Json::Value* bodyUuid = jsonMember(jsonObjectMember(message, "body"), "uuid");
  if (bodyUuid != nullptr && bodyUuid->isString()) {
    entry.bodyUuid = bodyUuid->asString();
  }
  const bool isRegister = jsonMemberText(message, "messageType") == kRegister;
  entry.maxRetryCount = isRegister ? kRegisterMaxRetryCount : kMaxRetryCount;
  entry.retryIntervalTime = isRegister ? kRegisterRetryIntervalMs : kRetryIntervalMs;
  if (entry.wireText.empty()) {
    entry.unwritten = std::move(message);
  }
  sendedSignalingsDic_[requestId] = std::move(entry);
}

void RTCTool::reportUnsent(const Json::Value& message) {
  const std::string requestId = jsonMemberText(message, "requestId");
  const std::string messageType = jsonMemberText(message, "messageType");
  // A registration that could not go out is the heartbeat's to repeat; nothing waits for an acknowledgement.
  if (isAnswer(message) || requestId.empty() || messageType == kRegister) {
    return;
  }
  // Whoever waits for the answer learns at once that none will come, as for a request given up.
  if (auto facade = host()) {
    facade->requestGivenUp(messageType, requestId);
  }
}

// --- The scan ---

void RTCTool::startScanTimer() {
  if (scanTimer_) {
    return;
  }
  nvLog(kLogDebug, "扫描已发送的非ACK信令队列计时器（间隔1s），创建");
  scanTimer_ = Timer::schedule(mainQueue(), processClock().monotonicNow(), kScanInterval, [weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      self->retrySendNonACKSignalingAction();
    }
  });
}

void RTCTool::stopScanTimer() {
  if (!scanTimer_) {
    return;
  }
  nvLog(kLogDebug, "扫描已发送的非ACK信令队列计时器（间隔1s），释放");
  scanTimer_->invalidate();
  scanTimer_.reset();
}

void RTCTool::retrySendNonACKSignalingAction() {
  assert(isMainThread());
  if (sendedSignalingsDic_.empty()) {
    return;
  }
  std::vector<std::string> requestIds;
  requestIds.reserve(sendedSignalingsDic_.size());
  for (const auto& [requestId, entry] : sendedSignalingsDic_) {
    requestIds.push_back(requestId);
  }
  // In the order of their ids, as always: an engine message's id starts with the time it was made.
  std::sort(requestIds.begin(), requestIds.end());
  for (const auto& requestId : requestIds) {
    // What a resend or a give-up does may change the table: each entry is looked up afresh.
    auto it = sendedSignalingsDic_.find(requestId);
    if (it == sendedSignalingsDic_.end()) {
      continue;
    }
    PendingSignaling& entry = it->second;
    const int64_t ageMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(processClock().monotonicNow() - entry.sentAt).count();
    // More than (n + 1) intervals since it first went out.
    if (ageMs - entry.retryCount * entry.retryIntervalTime <= entry.retryIntervalTime) {
      continue;
    }
    if (entry.retryCount < entry.maxRetryCount) {
      resend(entry, getMillisecondTimeStamp());
    } else {
      giveUp(requestId);
    }
  }
}

Json::Value RTCTool::pendingEnvelope(const PendingSignaling& entry) {
  if (entry.wireText.empty()) {
    return entry.unwritten;
  }
  Json::Value envelope;
  if (!parseJsonObject(entry.wireText, envelope)) {
    return Json::Value();
  }
  return envelope;
}

void RTCTool::resend(PendingSignaling& entry, int64_t nowMs) {
  Json::Value envelope = pendingEnvelope(entry);
  Json::Value logged(Json::objectValue);
  logged["signalingInfo"] = envelopeLogCopy(envelope);
  logged["retryCount"] = entry.retryCount;
  logged["maxRetryCount"] = entry.maxRetryCount;
  logged["retryIntervalTime"] = static_cast<Json::Int64>(entry.retryIntervalTime);
  nvLog(kLogDebug, redactCredentialsForLog(compactJsonText(logged).value_or("")));
  nvLog(kLogDebug, "retrySendNonACKSignalingAction, nowTime = " + std::to_string(nowMs) +
                       ",bornTime = " + std::to_string(entry.bornTime) + ",retryIntervalTime = " +
                       std::to_string(entry.retryIntervalTime) + ",retryCount = " + std::to_string(entry.retryCount) +
                       ",maxRetryCount = " + std::to_string(entry.maxRetryCount));
  // The request goes out again as first composed ("bornTime", "messageId", "requestId" kept), with the sender part
  // made afresh from the current token; it skips the subscription check, and the transport drops it without a
  // session.
  entry.retryCount += 1;
  if (!envelope.isObject()) {
    nvLog(kLogWarn, "retrySendNonACKSignalingAction, the stored request cannot be read back");
    return;
  }
  auto facade = host();
  std::shared_ptr<NVToken> token = facade ? facade->paramter() : nullptr;
  envelope["from"] = requestFrom(token.get(), storedUserId());
  if (auto transport = mediaTransport_) {
    transport->sendMessage_to(envelope, serverId_);
  }
}

void RTCTool::giveUp(const std::string& requestId) {
  const Json::Value envelope = pendingEnvelope(sendedSignalingsDic_.at(requestId));
  // Forgotten first: what follows may send, clear or release.
  forgetPending(requestId);
  const std::string messageType = jsonMemberText(envelope, "messageType");
  auto userInfo = std::make_shared<PLXMonitorUserInfo>();
  userInfo->setMessageType(messageType);
  userInfo->setMessageId(jsonMemberText(envelope, "messageId"));
  userInfo->setMqRequestId(requestId);
  if (auto channel = getChannelId()) {
    userInfo->setChannelId(*channel);
  }
  if (auto monitor = serviceMonitor()) {
    (void)monitor->monitorWithType_userInfo_securityInfo(kMonitorRequestGivenUp, std::move(userInfo), nullptr);
  }
  auto facade = host();
  if (messageType == kRegister) {
    // The service stopped answering the heartbeat: it is taken down.
    if (facade) {
      if (facade->rtcState() == 3) {
        facade->endCurrentConversationWithCode_message(kRegisterGivenUpCode, "心跳响应异常，通话中断，请稍后重试！");
      }
      facade->setRtcState(1);
      facade->showOnServiceUnavailableWithCode_andMsg_sessionId(kRegisterGivenUpCode, "心跳响应失败，服务不可用！", "");
    }
    disconnectOnMain();
    releaseOnMain();
    if (facade) {
      facade->cancelHeartBeatTimer();
      facade->cancelMqttReconnectTimer();
    }
  } else if (facade) {
    // Whoever waits for the answer learns that none will come.
    facade->requestGivenUp(messageType, requestId);
    if (messageType == kSendDtmf) {
      // The DTMF queue moves on as if the digit had been answered.
      facade->handleSendDtmfDataByFIFO();
    }
  }
}

// --- Receiving ---

bool RTCTool::isCurrentTransport(const VEXOTransport& transport) const { return mediaTransport_.get() == &transport; }

void RTCTool::rtcTransport_didChangeState(VEXOTransport& transport, int64_t state) {
  assert(isMainThread());
  if (!isCurrentTransport(transport)) {
    return;
  }
  if (auto facade = delegate(); facade && facade->mediaTransportEventState) {
    facade->mediaTransportEventState(state);
  }
}

void RTCTool::rtcTransport_didReceiveBizMessage_withTopic(VEXOTransport& transport, const Json::Value& message,
                                                          const std::string& topic) {
  assert(isMainThread());
  if (!isCurrentTransport(transport)) {
    return;
  }
  nvLog(kLogInfo, "Biz接收信令:topic:" + topic + "，message:" + envelopeForLog(message) +
                      ", channelId=" + getChannelId().value_or("(null)"));
  deliverReceived(transport, message, &topic);
}

void RTCTool::rtcTransport_didReceiveMediaMessage(VEXOTransport& transport, const Json::Value& message) {
  assert(isMainThread());
  if (!isCurrentTransport(transport)) {
    deliverDrained(transport, message);
    return;
  }
  nvLog(kLogInfo, "Media接收信令:" + envelopeForLog(message) + ", channelId=" + getChannelId().value_or("(null)"));
  deliverReceived(transport, message, nullptr);
}

void RTCTool::deliverDrained(VEXOTransport& transport, const Json::Value& message) {
  auto draining = std::find_if(drainingTransports_.begin(), drainingTransports_.end(),
                               [&](const DrainingTransport& entry) { return entry.transport.get() == &transport; });
  // No request of a draining session is pending: every answer on it goes nowhere.
  if (draining == drainingTransports_.end() || isAnswer(message)) {
    return;
  }
  nvLog(kLogInfo, "Media接收信令:" + envelopeForLog(message) + ", channelId=" + getChannelId().value_or("(null)"));
  // A copy: what it does may end the drain.
  const DrainedEngineMessages engineMessages = draining->engineMessages;
  if (engineMessages) {
    engineMessages(message);
  }
}

void RTCTool::deliverReceived(VEXOTransport& transport, const Json::Value& message, const std::string* topic) {
  // The broker's own notices are judged by their topic alone.
  const bool isBrokerNotice = topic != nullptr && topic->starts_with("$SYS/");
  if (!isBrokerNotice && isAnswer(message)) {
    // An answer reaches the façade once, and only while its request is pending: a second answer, or one that comes
    // after the request was given up, goes nowhere.
    const std::string requestId = jsonMemberText(message, "requestId");
    auto pending = sendedSignalingsDic_.find(requestId);
    if (requestId.empty() || pending == sendedSignalingsDic_.end()) {
      return;
    }
    sendedSignalingsDic_.erase(pending);
  }
  auto facade = delegate();
  if (!facade) {
    return;
  }
  if (topic != nullptr) {
    if (facade->mediaTransport_didReceiveBizMessage_withTopic) {
      facade->mediaTransport_didReceiveBizMessage_withTopic(transport, message, *topic);
    }
  } else if (facade->mediaTransport_didReceiveMediaMessage) {
    facade->mediaTransport_didReceiveMediaMessage(transport, message);
  }
}

// --- Fields and readers of the façade ---

std::string RTCTool::callSessionId() {
  std::lock_guard<std::mutex> lock(idsMu_);
  if (callSessionId_.empty()) {
    callSessionId_ = createUUID();
  }
  return callSessionId_;
}

void RTCTool::setCallSessionId(std::string callSessionId) {
  std::lock_guard<std::mutex> lock(idsMu_);
  callSessionId_ = std::move(callSessionId);
}

std::string RTCTool::sdkUseSessionId() const {
  std::lock_guard<std::mutex> lock(idsMu_);
  return sdkUseSessionId_;
}

void RTCTool::setSdkUseSessionId(std::string sdkUseSessionId) {
  std::lock_guard<std::mutex> lock(idsMu_);
  sdkUseSessionId_ = std::move(sdkUseSessionId);
}

int64_t RTCTool::getPartnerId() const {
  auto facade = host();
  return facade ? facade->partnerId() : -1;
}

std::string RTCTool::getRtcId() const {
  auto facade = host();
  return facade ? facade->rtcIdString() : std::string();
}

std::optional<std::string> RTCTool::getChannelId() const {
  auto facade = host();
  return facade ? facade->currentCallChannelId() : std::nullopt;
}

int64_t RTCTool::getMsgSequenceWithSeed_index(int64_t seed, int32_t index) {
  constexpr int32_t kIndexLimit = 1000000;
  auto facade = host();
  if (index < kIndexLimit) {
    index += 1;
  } else {
    seed = getMillisecondTimeStamp();
    index = 0;
    if (facade) {
      facade->setMsgSeed(seed);
    }
  }
  if (facade) {
    facade->setMsgIndex(index);
  }
  // Unsigned arithmetic: a seed far from the clock's wraps instead of overflowing.
  return static_cast<int64_t>(static_cast<uint64_t>(seed) * uint64_t{kIndexLimit} + static_cast<uint64_t>(index));
}

}  // namespace doridoraz
