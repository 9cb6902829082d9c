// The façade's life: the singleton and its start-up, sign-in, shut-down, the service-unavailable report, the
// application's life cycle and the readers the other parts of the library use.

#include "service/DoridoRAZ.h"

#include <cassert>
#include <chrono>
#include <span>
#include <utility>

#include "bridge/VEXOEngineKit.h"
#include "bridge/VexoEngineDelegate.h"
#include "calls/AudioRoom.h"
#include "calls/Call.h"
#include "calls/ConversationHost.h"
#include "calls/NorvelDeviceManager.h"
#include "calls/VideoCall.h"
#include "calls/VideoRoom.h"
#include "monitor/MonitorDeviceFacts.h"
#include "monitor/NMOConfig.h"
#include "monitor/NMOMonitor.h"
#include "monitor/PLXMonitorSecurityInfo.h"
#include "monitor/PLXMonitorUploader.h"
#include "monitor/PLXMonitorUserInfo.h"
#include "platform/app_lifecycle.h"
#include "platform/audio_session.h"
#include "platform/dispatch.h"
#include "platform/task_queue.h"
#include "platform/timer.h"
#include "platform/user_defaults.h"
#include "service/device_seams.h"
#include "service/ended_sign_ins.h"
#include "service/facade_shared.h"
#include "service/id_bound.h"
#include "service/leaving_sessions.h"
#include "service/monitoring_seams.h"
#include "service/session_flush.h"
#include "signaling/InfoModel.h"
#include "signaling/NVLogger.h"
#include "signaling/NVToken.h"
#include "signaling/RTCTool.h"
#include "signaling/ServiceDeviceFacts.h"
#include "signaling/ServiceMonitor.h"
#include "signaling/VEXOTransport.h"
#include "signaling/sdk_version.h"
#include "signaling/user_default_keys.h"

namespace doridoraz {

namespace {

constexpr char kStoresQueueLabel[] = "doridoraz.receive-stores";
constexpr char kDatabaseNamePrefix[] = "DoridoRAZ";
constexpr char kCrashFilterModule[] = "DoridoRAZSDK";
// The longest a sign-out waits for the broker to take what the conversation's end hands to it.
constexpr auto kSessionFlushBound = std::chrono::seconds(1);

std::mutex settingsMu;
// Guarded by settingsMu.
DoridoRAZSettings& storedSettings() {
  static auto* const settings = new DoridoRAZSettings();  // kept for the life of the process
  return *settings;
}

}  // namespace

// --- The singleton.

DoridoRAZ& DoridoRAZ::shareInstance() {
  // Never destroyed: timers, queues and other threads refer to it for the life of the process.
  static std::shared_ptr<DoridoRAZ>* const instance = [] {
    auto* holder = new std::shared_ptr<DoridoRAZ>(new DoridoRAZ());
    (*holder)->start();
    return holder;
  }();
  return **instance;
}

std::string DoridoRAZ::getVersion() { return kSdkVersion; }

void DoridoRAZ::setSettings(DoridoRAZSettings settings) {
  PLXMonitorSettings::set(settings.monitoring);
  setServiceSettings(settings.service);
  std::lock_guard<std::mutex> lock(settingsMu);
  storedSettings() = std::move(settings);
}

DoridoRAZSettings DoridoRAZ::settings() {
  std::lock_guard<std::mutex> lock(settingsMu);
  return storedSettings();
}

DoridoRAZ::DoridoRAZ()
    : engineQueue_(createSerialQueue(kEngineQueueLabel)),
      storesQueue_(createSerialQueue(kStoresQueueLabel)),
      receivedMessageIds_(storesQueue_),
      messageRequestIds_(storesQueue_),
      endedSignIns_(std::make_unique<EndedSignIns>()),
      leavingSessions_(std::make_unique<LeavingSessions>()) {}

DoridoRAZ::~DoridoRAZ() {
  // The façade lives for the process; were it ever dropped, its timers would stop with it.
  nvLog(kLogInfo, "DoridoRAZ dealloc()");
  setConversationHost(nullptr);
  for (const auto& timer : {heartbeatTimer_, mqttReconnectTimer_, sturnInfoTimer_}) {
    if (timer) {
      timer->invalidate();
    }
  }
}

void DoridoRAZ::start() {
  // Before anything can log or report: the cache's name is fixed by its first record.
  NMOConfig::sharedInstance().setDatabaseNamePrefix(kDatabaseNamePrefix);
  // Monitoring's own operations, unless a test put its own in place first.
  if (!serviceMonitor()) {
    setServiceMonitor(std::make_shared<PLXMonitorEntry>());
  }
  if (!serviceLogStore()) {
    setServiceLogStore(std::make_shared<PLXLogStore>());
  }
  std::weak_ptr<DoridoRAZ> weak = weak_from_this();
  installMonitorServiceCore(std::make_shared<ServiceCoreForMonitoring>(ServiceCoreForMonitoring::Readers{
      [weak] {
        auto self = weak.lock();
        return self ? self->rtcIdString() : std::string();
      },
      [weak] {
        auto self = weak.lock();
        return self ? self->partnerId() : int64_t{-1};
      },
      [weak]() -> std::optional<std::string> {
        auto self = weak.lock();
        return self ? self->currentCallChannelId() : std::nullopt;
      }}));
  std::shared_ptr<NorvelDeviceManager> devices = NorvelDeviceManager::shareInstance();
  if (!serviceDeviceFacts()) {
    setServiceDeviceFacts(std::make_shared<DeviceFactsForService>(devices));
  }
  installMonitorDeviceFacts(std::make_shared<DeviceFactsForMonitoring>(devices));
  toolDelegate_ = makeToolDelegate();
  engineDelegate_ = makeEngineDelegate();
  // Before the host can create any call or room.
  installConversationHost();
  RTCTool::shareInstance().setHost(shared_from_this());

  nvLog(kLogInfo, "DoridoRAZ init()");
  // The unique id is not set here: the device manager asks for it where it is needed, so that a passing failure to
  // read the keychain now does not leave every record of the run without it.
  devices->setRtcTraceId(RTCTool::createUUID());
  devices->setRtcSDKVersion(kSdkVersion);
  setupCrashSDK();
  getConfig();
  monitorUploader_ = std::make_unique<PLXMonitorUploader>();
  NMOConfig::sharedInstance().setUploadDelegate(monitorUploader_->protocol());
  NMOConfig::sharedInstance().setUploadType(NMOConfig::kUploadTypeManual);
  // A host that signs out and returns from main at once: an upload already sent gets its answer (at most as long as
  // the uploader waits for one, 4.5 s by default, on the thread that ends the process), so that the next run does not
  // send again a batch that the gateway took.
  NMOMonitor::finishUploadsOnTheirWayAtExit(&PLXMonitorUploader::answerBound);
  observeApplication();
}

void DoridoRAZ::setupCrashSDK() {
  const DoridoRAZSettings current = settings();
  if (!current.createCrashComponent) {
    return;
  }
  Json::Value parameters(Json::objectValue);
  parameters["version"] = kSdkVersion;
  parameters["filterModules"].append(kCrashFilterModule);
  parameters["appid"] = current.crashComponentAppId;
  current.createCrashComponent(parameters);
}

void DoridoRAZ::observeApplication() {
  std::weak_ptr<DoridoRAZ> weak = weak_from_this();
  auto bind = [weak](void (DoridoRAZ::*handler)()) {
    return [weak, handler] {
      if (auto self = weak.lock()) {
        ((*self).*handler)();
      }
    };
  };
  Application& app = Application::shared();
  applicationObservers_ = {
      app.addObserver(ApplicationNotification::kWillTerminate, bind(&DoridoRAZ::appLifeCycleTerminate)),
      app.addObserver(ApplicationNotification::kWillEnterForeground, bind(&DoridoRAZ::appWillEnterForeground)),
      app.addObserver(ApplicationNotification::kDidEnterBackground, bind(&DoridoRAZ::appDidEnterBackground)),
  };
  // Route changes come on the thread that changes the route; the façade acts on the main queue.
  routeObserver_ = AudioSession::shared().addRouteChangeObserver([weak](const AudioRouteChangeNotification& change) {
    mainQueue().async([weak, change] {
      if (auto self = weak.lock()) {
        self->routeChange(change);
      }
    });
  });
}

void DoridoRAZ::onMain(const std::function<void()>& task) {
  // Returns without running the task only when the main queue has stopped (the process is ending).
  (void)syncOnMain(task);
}

// --- Host operations.

void DoridoRAZ::initWithRtcId(const std::string& rtcId) {
  onMain([this, &rtcId] { signInWithRtcId(rtcId); });
}

void DoridoRAZ::initWithCustomId(const std::string& customId) {
  onMain([this, &customId] { signInWithCustomId(customId); });
}

void DoridoRAZ::destroy() {
  onMain([this] { destroyOnMain(); });
}

void DoridoRAZ::sendCustomMessageWithTargetRtcId_content(const std::string& targetRtcId, const std::string& content) {
  onMain([this, &targetRtcId, &content] { sendCustomMessageOnMain(targetRtcId, content); });
}

std::shared_ptr<DoridoRAZServiceDelegate> DoridoRAZ::delegate() const { return delegate_.load().lock(); }

void DoridoRAZ::setDelegate(const std::shared_ptr<DoridoRAZServiceDelegate>& delegate) { delegate_.store(delegate); }

// --- Sign-in.

void DoridoRAZ::signInWithRtcId(const std::string& rtcId) {
  assert(isMainThread());
  // A refusal: its record (without the id) and its error line; no state change, no host callback.
  const auto refuse = [this](std::shared_ptr<PLXMonitorUserInfo> userInfo, const std::string& message) {
    userInfo->setResultCode(0);
    userInfo->setResultMsg(message);
    fileRecord(4, std::move(userInfo));
    nvLog(kLogError, message);
  };
  if (idTooLong(rtcId)) {
    // Before the id is kept anywhere, and under the session id of the sign-in there is.
    refuse(userInfoForSession(RTCTool::shareInstance().sdkUseSessionId()),
           idTooLongText("initWithRtcId，rtcId", rtcId.size()));
    return;
  }
  setRtcIdString(rtcId);
  const std::string sessionId = RTCTool::createUUID();
  RTCTool::shareInstance().setSdkUseSessionId(sessionId);
  auto userInfo = userInfoForSession(sessionId);
  userInfo->setRtcId(rtcId);
  if (rtcId.empty()) {
    refuse(std::move(userInfo), "initWithRtcId，rtcId为空！");
    return;
  }
  msgSeed_.store(RTCTool::getMillisecondTimeStamp());
  msgIndex_.store(0);
  {
    std::lock_guard<std::mutex> lock(sharedMu_);
    serverRecordEnabled_ = false;
  }
  isDestroy_ = false;
  isCustomAccount_ = false;
  ++signInGeneration_;
  setRtcState(1);
  storeRtcIdInLocalDiskWithString(rtcId);
  readReceiveStoresAhead();
  saveUniqueIdAgainIfRemoved();
  RTCTool::shareInstance().setDelegate(toolDelegate_);
  nvLog(kLogInfo, "initWithRtcId, rtcId = " + rtcId);
  userInfo->setResultCode(0);
  userInfo->setResultMsg("");
  fileRecord(4, std::move(userInfo));
  getTokenAndInitVexoWithSession(sessionId);
  uploadByManual();
}

void DoridoRAZ::signInWithCustomId(const std::string& customId) {
  assert(isMainThread());
  if (customId.empty()) {
    nvLog(kLogError, "initWithCustomId，customId为空！");
    return;
  }
  if (idTooLong(customId)) {
    nvLog(kLogError, idTooLongText("initWithCustomId，customId", customId.size()));
    return;
  }
  {
    std::lock_guard<std::mutex> lock(sharedMu_);
    serverRecordEnabled_ = false;
  }
  isDestroy_ = false;
  isCustomAccount_ = true;
  ++signInGeneration_;
  setRtcState(1);
  setCustomIdString(customId);
  // The user id of a custom account is the one its token names, never that of an earlier sign-in.
  setRtcIdString("");
  storeCustomIdInLocalDiskWithString(customId);
  readReceiveStoresAhead();
  saveUniqueIdAgainIfRemoved();
  RTCTool::shareInstance().setDelegate(toolDelegate_);
  nvLog(kLogInfo, "initWithCustomId, customId = " + customId);
  getTokenAndInitVexoWithSession("");
}

// --- Shut-down.

void DoridoRAZ::destroyOnMain() {
  assert(isMainThread());
  uploadByManual();
  RTCTool::shareInstance().setSdkUseSessionId("");
  nvLog(kLogInfo, "DoridoRAZ destroy()，释放所有资源！");
  isDestroy_ = true;
  isCustomAccount_ = false;
  peerInfoDic_.clear();
  // Taken while the ids are still stored: what the engine sends until its teardown below has returned (the end of
  // the conversation, its leave) speaks for the user who signs out.
  endedSignIns_->ended(signInGeneration_,
                       EndedSignIns::Identity{paramter(), storedText(kLoginRtcIdKey), storedText(kLoginCustomIdKey)});
  stopCurrentConversation();
  // The broker session ends only once what the conversation's end hands to it has left (the engine's leave comes
  // from the teardown below); for the host it has ended now.
  std::shared_ptr<SessionFlush> flush = startSessionFlush();
  cancelAllTimerAndWaits();
  setRtcState(1);
  // A fresh trace id is made at its next read.
  NorvelDeviceManager::shareInstance()->setRtcTraceId(std::nullopt);
  tokenWantedAgain_ = false;
  // A token the host never fetches for the sign-in that ends must not hold the next sign-in back.
  NVToken::shareInstance().abandonTokenRequest();
  // Now, not after the engine's teardown: a host may end the process as soon as destroy has returned.
  removeUserFiles();

  // The engine is torn down off the main queue (its leave waits for an answer that arrives there). A channel still
  // joined is left first, so that the peers hear of it. The tail tears down the kit of this sign-in only, and undoes
  // nothing of a sign-in that comes after it.
  VEXOEngineKit* kit = vexoEngineKit_;
  engineQueue_->async([weak = weak_from_this(), kit, generation = signInGeneration_, flush] {
    auto self = weak.lock();
    if (kit != nullptr) {
      if (self && self->engineInChannel_) {
        self->leaveEngineChannel(*kit);
      }
      kit->destroy();
    }
    if (self) {
      // Before anything set up after it on this queue.
      self->endedSignIns_->tornDown(generation);
    }
    mainQueue().async([weak, generation, flush] {
      flush->allHandedOver();
      if (auto self = weak.lock()) {
        self->finishDestroy(generation);
      }
    });
  });
}

std::shared_ptr<SessionFlush> DoridoRAZ::startSessionFlush() {
  assert(isMainThread());
  std::weak_ptr<DoridoRAZ> weak = weak_from_this();
  std::shared_ptr<VEXOTransport> drained = RTCTool::shareInstance().drainTransport(
      [weak, generation = signInGeneration_, kit = vexoEngineKit_.load()](const Json::Value& message) {
        if (auto self = weak.lock()) {
          self->receiveOnEndedSession(generation, kit, message);
        }
      });
  return SessionFlush::start(drained, kSessionFlushBound, [weak, drained = std::weak_ptr(drained)] {
    auto self = weak.lock();
    if (!self) {
      return;
    }
    RTCTool& tool = RTCTool::shareInstance();
    tool.endDrainedTransport(drained.lock());
    // The session reads closed, unless a sign-in since has one of its own, whose states it reads.
    if (!tool.mediaTransport()) {
      self->mqttState_.store(VEXOTransport::kStateClosed);
    }
  });
}

void DoridoRAZ::receiveOnEndedSession(uint64_t generation, VEXOEngineKit* kit, const Json::Value& message) {
  assert(isMainThread());
  // Nothing of it is recorded, acknowledged or handled: it reaches neither the host, nor a later sign-in, nor the
  // user's files. Only the engine that is being torn down hears its messages (its leave may wait for an answer).
  InfoModel model(message);
  const BodyModel& body = model.bodyOrEmpty();
  // Messages of another conversation never reach the engine, as on a session that does not end.
  if (kit == nullptr || !body.mediaSignal || body.mediaSignal->empty() || !sameSidWithModel(model)) {
    return;
  }
  std::optional<std::string> bytes = RTCTool::dencodeBase64(*body.mediaSignal);
  if (!bytes) {
    return;
  }
  endedSignIns_->whileTearingDown(generation, [&] {
    kit->onRecvSignalingMessage(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()));
  });
}

void DoridoRAZ::removeUserFiles() {
  removeRtcIdInLocalDisk();
  removeCustomIdInLocalDisk();
  UserDefaults::standard().synchronize();
  receivedMessageIds_.deleteFile();
  messageRequestIds_.deleteFile();
}

void DoridoRAZ::finishDestroy(uint64_t generation) {
  assert(isMainThread());
  if (generation != signInGeneration_) {
    return;
  }
  vexoEngineKit_ = nullptr;
  options_.reset();
}

void DoridoRAZ::stopCurrentConversation() {
  assert(isMainThread());
  std::shared_ptr<Call> current;
  std::shared_ptr<AudioRoom> audio;
  std::shared_ptr<VideoRoom> video;
  {
    std::lock_guard<std::mutex> lock(sharedMu_);
    current = std::exchange(call_, nullptr);
    audio = std::exchange(audioRoom_, nullptr);
    video = std::exchange(videoRoom_, nullptr);
  }
  if (current) {
    current->stop();
    // A cancel or refusal waits for the engine's confirmation, which the engine's teardown never sends: the call
    // ends here so that its host hears the end all the same.
    if (!current->isCallDestroyed()) {
      current->destroyCallWithErrorCode_errorMessage(kCallHangUpCode, kCallHangUp);
    }
  }
  if (audio) {
    audio->stop();
  }
  if (video) {
    video->stop();
  }
}

void DoridoRAZ::showOnServiceUnavailableWithCode_andMsg_sessionId(int64_t code, const std::string& message,
                                                                  const std::string& sessionId) {
  if (!isMainThread()) {
    // The report may come from an engine thread, which must never wait for the main queue.
    mainQueue().async([weak = weak_from_this(), code, message, sessionId] {
      if (auto self = weak.lock()) {
        self->showOnServiceUnavailableWithCode_andMsg_sessionId(code, message, sessionId);
      }
    });
    return;
  }
  setRtcState(1);
  RTCTool::shareInstance().clearAllSendedSignalings();
  // Queued now, so it runs after the shut-down below.
  mainQueue().async([weak = weak_from_this(), code, message, sessionId] {
    auto self = weak.lock();
    if (!self) {
      return;
    }
    auto userInfo = self->userInfoForSession(sessionId.empty() ? RTCTool::shareInstance().sdkUseSessionId() : sessionId);
    userInfo->setResultCode(code);
    userInfo->setResultMsg(message);
    userInfo->setTimestamp(RTCTool::getMillisecondTimeStamp());
    userInfo->setChannelId(self->currentCallChannelId().value_or(""));
    self->fileRecord(6, std::move(userInfo));
    self->partnerId_.store(-1);
    if (auto host = self->delegate(); host && host->onServiceUnavailableWithErrorCode_errorMsg) {
      nvLog(kLogError,
            "onServiceUnavailableWithErrorCode，errorCode = " + std::to_string(code) + ", errorMsg = " + message);
      host->onServiceUnavailableWithErrorCode_errorMsg(code, message);
    }
    self->uploadByManual();
  });
  destroyOnMain();
}

// --- Application life cycle.

void DoridoRAZ::appLifeCycleTerminate() {
  nvLog(kLogWarn, "当前App被Kill！");
  destroyOnMain();
}

void DoridoRAZ::appWillEnterForeground() {
  nvLog(kLogInfo, "当前App即将切换到前台");
  uploadByManual();
  if (!isDestroy_ && (!rtcIdString().empty() || !customIdString().empty())) {
    activateDoridoRAZState();
  }
}

void DoridoRAZ::appDidEnterBackground() { nvLog(kLogWarn, "当前App已切换到后台"); }

void DoridoRAZ::activateDoridoRAZState() {
  assert(isMainThread());
  if (rtcState() == 3) {
    nvLog(kLogDebug, "DoridoRAZ状态处于CALLING，无需获取Token！");
    return;
  }
  nvLog(kLogInfo, "当前App后台切前台，即将重新初始化DoridoRAZ服务");
  disconnectAndCancelAllTimer();
  if (const std::string rtcId = rtcIdString(); !rtcId.empty()) {
    signInWithRtcId(rtcId);
  } else if (const std::string customId = customIdString(); !customId.empty()) {
    signInWithCustomId(customId);
  }
}

void DoridoRAZ::routeChange(const AudioRouteChangeNotification& notification) {
  // A new device (reason 1) takes the headset route and reports it to the current conversation; the old one gone
  // (reason 2) selects the earpiece; any other reason changes nothing.
  NorvelDeviceManager::shareInstance()->routeChange(notification);
}

// --- Readers and state.

std::string DoridoRAZ::rtcIdString() const {
  std::lock_guard<std::mutex> lock(sharedMu_);
  return rtcIdString_;
}

std::string DoridoRAZ::customIdString() const {
  std::lock_guard<std::mutex> lock(sharedMu_);
  return customIdString_;
}

std::shared_ptr<NVToken> DoridoRAZ::paramter() const {
  std::lock_guard<std::mutex> lock(sharedMu_);
  return paramter_;
}

void DoridoRAZ::setRtcIdString(std::string rtcId) {
  std::lock_guard<std::mutex> lock(sharedMu_);
  rtcIdString_ = std::move(rtcId);
}

void DoridoRAZ::setCustomIdString(std::string customId) {
  std::lock_guard<std::mutex> lock(sharedMu_);
  customIdString_ = std::move(customId);
}

void DoridoRAZ::setParamter(std::shared_ptr<NVToken> token) {
  std::lock_guard<std::mutex> lock(sharedMu_);
  paramter_ = std::move(token);
}

void DoridoRAZ::setRtcState(int64_t state) { rtcState_.store(state); }

std::optional<std::string> DoridoRAZ::currentCallChannelId() const {
  auto current = call();
  return current ? current->channelId() : std::nullopt;
}

std::optional<std::pair<double, double>> DoridoRAZ::videoRoomResolution() const {
  if (auto room = videoRoom()) {
    return std::make_pair(room->resolutionWitdh(), room->resolutionHeight());
  }
  return std::nullopt;
}

void DoridoRAZ::endCurrentConversationWithCode_message(int64_t code, const std::string& message) {
  if (auto current = call()) {
    current->destroyCallWithErrorCode_errorMessage(code, message);
  }
  if (auto room = audioRoom()) {
    room->setMultiRoomState(4);
    room->handleAudioRoomStateWithErrorCode_errorMessage_withParticipant(code, message, std::nullopt);
  }
  if (auto room = videoRoom()) {
    room->setMultiRoomState(4);
    room->handleVideoRoomStateWithErrorCode_errorMessage_withParticipant(code, message, std::nullopt);
  }
}

void DoridoRAZ::handleSendDtmfDataByFIFO() {
  if (auto current = call()) {
    current->handleSendDtmfDataByFIFO();
  }
}

void DoridoRAZ::storeMessageRequestId_withDic(const std::string& requestId, const Json::Value& participant) {
  messageRequestIds_.store(requestId, participant);
}

void DoridoRAZ::requestGivenUp(const std::string& messageType, const std::string& requestId) {
  assert(isMainThread());
  if (messageType == "cs_get_zelk_sts") {
    // No answer will clear it: a later availability asks again.
    isGettingZELKToken_ = false;
  } else if (messageType == "cs_custom_message_send") {
    settleUnansweredCustomMessage(requestId);
  }
}

// --- Monitoring.

std::shared_ptr<PLXMonitorUserInfo> DoridoRAZ::userInfoForSession(const std::string& sessionId) const {
  return PLXMonitorUserInfo::buildWithSessionId(sessionId);
}

void DoridoRAZ::fileRecord(int64_t type, std::shared_ptr<PLXMonitorUserInfo> userInfo,
                           std::shared_ptr<PLXMonitorSecurityInfo> securityInfo) const {
  if (auto monitor = serviceMonitor()) {
    (void)monitor->monitorWithType_userInfo_securityInfo(type, std::move(userInfo), std::move(securityInfo));
  }
}

void DoridoRAZ::uploadByManual() const {
  if (auto monitor = serviceMonitor()) {
    monitor->uploadByManual();
  }
}

}  // namespace doridoraz
