// The manager's life: the singleton, construction and shut-down, the engine session, channels, views and preview.

#include "bridge/VexoManager.h"

#include <cassert>
#include <utility>

#include "bridge/Looper.h"
#include "bridge/VEXOUtils.h"
#include "bridge/VexoEngineHooks.h"
#include "bridge/VexoManagerRelay.h"
#include "engine/vexo_log.h"
#include "platform/device_simulation.h"

namespace doridoraz {

std::atomic<int32_t> kMaxRetryConnectTimes{2};
std::atomic<int32_t> kMaxSignalingRetryTimes{7};

namespace {

// Fixed facts of the engine configuration.
constexpr const char* kPlatformName = "iOS";
constexpr const char* kOsName = "iPhone OS";

struct Singleton {
  // Serialises making and deleting, which may take long (the loop thread is joined); never held by a relay.
  std::mutex lifeMu;
  // Held only while the pointer is copied in or out, so that a relay on any thread (even one that logs while
  // the manager is made or deleted) never waits for making or deleting.
  std::mutex slotMu;
  // Guarded by slotMu.
  std::shared_ptr<VexoManager> manager;
  // Guarded by slotMu.
  VexoManager::NativeEngineSource engineSource;
};

Singleton& singleton() {
  // Kept for the life of the process: engine threads may log while statics are destroyed.
  static Singleton* const instance = new Singleton();
  return *instance;
}

VexoManager::NativeEngineSource nativeEngineSource() {
  Singleton& s = singleton();
  std::lock_guard<std::mutex> lock(s.slotMu);
  if (s.engineSource.getInstance && s.engineSource.deleteInstance) {
    return s.engineSource;
  }
  return {VexoNativeEngine_getInstance, VexoNativeEngine_deleteInstance};
}

}  // namespace

void VexoManager::setNativeEngineSource(NativeEngineSource source) {
  Singleton& s = singleton();
  std::lock_guard<std::mutex> lock(s.slotMu);
  s.engineSource = std::move(source);
}

VexoManager* VexoManager::getInstance(VexoManagerLiveOption option,
                                      const std::shared_ptr<VEXOManagerProtocol>& protocol) {
  Singleton& s = singleton();
  std::lock_guard<std::mutex> life(s.lifeMu);
  if (auto existing = current()) {
    return existing.get();
  }
  // Made outside slotMu: its construction logs, and the log's relay reads the slot.
  std::shared_ptr<VexoManager> made(new VexoManager(std::move(option), protocol));
  std::lock_guard<std::mutex> lock(s.slotMu);
  s.manager = made;
  return made.get();
}

void VexoManager::deleteInstance() {
  Singleton& s = singleton();
  std::lock_guard<std::mutex> life(s.lifeMu);
  std::shared_ptr<VexoManager> manager;
  {
    // Unpublished first, so that no relay or block finds it from here on.
    std::lock_guard<std::mutex> lock(s.slotMu);
    manager = std::move(s.manager);
  }
  if (manager) {
    manager->shutdown();
  }
  // The object itself goes with its last reference, here or in a relay that still holds it; its destructor no
  // longer depends on the thread.
}

std::shared_ptr<VexoManager> VexoManager::current() {
  Singleton& s = singleton();
  std::lock_guard<std::mutex> lock(s.slotMu);
  return s.manager;
}

VexoManager::VexoManager(VexoManagerLiveOption option, const std::shared_ptr<VEXOManagerProtocol>& protocol)
    : m_liveOption(std::move(option)), m_protocol(protocol), m_looper(std::make_unique<Looper>()) {
  installVexoEngineHooks();
  m_looper->registerHandler(this);
  m_looper->start();
  m_eventTemplate.code = 0;
  m_eventTemplate.targetId = handlerId();
  m_eventTemplate.timerId = -1;
  vexo_set_logcallback_available(true);
  vexoLog(kVlogError, "VexoManager::VexoManager() ");
}

VexoManager::~VexoManager() {
  // Normally done by deleteInstance; a manager that never was published still stops its loop here.
  shutdown();
}

void VexoManager::shutdown() {
  if (!running_.exchange(false)) {
    return;
  }
  vexoLog(kVlogError, "VexoManager::~VexoManager() ");
  std::unique_ptr<Looper> looper;
  {
    std::lock_guard<std::mutex> lock(looperMu_);
    looper = std::move(m_looper);
  }
  // Joins the loop thread (a task or event in progress finishes first) and drops what is pending.
  assert(!looper->isCurrent());
  looper.reset();
  std::lock_guard<std::recursive_mutex> events(m_eventMutex);
  m_isSessionON.store(false);
  m_isPreviewON.store(false);
  {
    std::lock_guard<std::mutex> lock(protocolMu_);
    m_protocol.reset();
  }
  std::lock_guard<std::mutex> lock(signalingMu_);
  m_signalingFailures.clear();
}

bool VexoManager::withLooper(const std::function<void(Looper&)>& use) {
  std::lock_guard<std::mutex> lock(looperMu_);
  if (!m_looper) {
    return false;
  }
  use(*m_looper);
  return true;
}

std::shared_ptr<VexoEngineDelegate> VexoManager::kitCallback() const {
  std::shared_ptr<VEXOManagerProtocol> holder;
  {
    std::lock_guard<std::mutex> lock(protocolMu_);
    holder = m_protocol.lock();
  }
  return holder ? holder->callback().lock() : nullptr;
}

void VexoManager::sendApiRecord(const std::string& channelId, const std::string& text) const {
  sendVexoAPIQEData(m_liveOption.userId, m_liveOption.deviceId, channelId, text);
}

std::string VexoManager::channelId() const {
  std::lock_guard<std::mutex> lock(idsMu_);
  return m_channelId;
}

std::string VexoManager::callId() const {
  std::lock_guard<std::mutex> lock(idsMu_);
  return m_callId;
}

std::string VexoManager::bizId() const {
  std::lock_guard<std::mutex> lock(idsMu_);
  return m_bizId;
}

void VexoManager::setChannelId(std::string channelId) {
  std::lock_guard<std::mutex> lock(idsMu_);
  m_channelId = std::move(channelId);
}

void VexoManager::setCallId(std::string callId) {
  std::lock_guard<std::mutex> lock(idsMu_);
  m_callId = std::move(callId);
}

std::string VexoManager::onGetNetworkType() {
  const std::shared_ptr<VexoEngineDelegate> kit = kitCallback();
  if (!kit || !kit->onGetNetworkType) {
    return "error";
  }
  return convert2CString(kit->onGetNetworkType());
}

// --- Engine session.

bool VexoManager::startVexoSession() {
  std::lock_guard<std::recursive_mutex> lock(m_sessionMutex);
  vexoLog(kVlogError, "VexoManager::startVexoSession()");
  if (m_isSessionON.load()) {
    return false;
  }
  const NativeEngineSource source = nativeEngineSource();
  VexoNativeEngine* const created = source.getInstance();
  if (created == nullptr) {
    vexoLog(kVlogError, "VexoConference_getInstance fail");
    return false;
  }
  publishEngine(created);
  // Registered first: the engine's signaling channel keeps the handler registered when it is initialised.
  if (EngineInUse engine{*this}) {
    engine->registerHandler(this);
  }
  VexoSignalingChannelConfig config;
  config.appkey = m_liveOption.appKey;
  config.userId = m_liveOption.userId;
  config.deviceId = m_liveOption.deviceId;
  config.carriers = convert2CString(VEXOUtils::currentCarrierName());
  config.model = convert2CString(stringForStdString(VEXOUtils::currentDeviceModel()));
  config.platform = kPlatformName;
  config.networkType = onGetNetworkType();
  config.os = kOsName;
  config.osVersion = DeviceSimulation::shared().systemVersion();
  config.serviceName = m_liveOption.serviceName;
  int32_t result = -1;
  if (EngineInUse engine{*this}) {
    result = engine->initialize(config);
  }
  m_isSessionON.store(result == 0);
  vexoLog(kVlogError, " m_vexoNative initialize m_isSessionON:[%d]", m_isSessionON.load() ? 1 : 0);
  if (!m_isSessionON.load()) {
    if (EngineInUse engine{*this}) {
      engine->unRegisterHandler();
    }
    forgetEngine();
    source.deleteInstance();
    return false;
  }
  return true;
}

bool VexoManager::stopVexoSession() {
  std::lock_guard<std::recursive_mutex> lock(m_sessionMutex);
  {
    EngineInUse engine{*this};
    if (!m_isSessionON.load() || !engine) {
      return false;
    }
    vexoLog(kVlogError, "VexoManager::stopVexoSession()");
    engine->unRegisterHandler();
  }
  // The handle above is dropped first: forgetting waits for every handle out.
  forgetEngine();
  nativeEngineSource().deleteInstance();
  m_isSessionON.store(false);
  vexo_set_logcallback_available(false);
  return true;
}

VexoManager::EngineInUse::EngineInUse(VexoManager& manager) : manager_(manager) {
  std::lock_guard<std::mutex> lock(manager_.engineInUseMu_);
  engine_ = manager_.m_vexoNative;
  if (engine_ != nullptr) {
    ++manager_.engineUsers_;
  }
}

VexoManager::EngineInUse::~EngineInUse() {
  if (engine_ == nullptr) {
    return;
  }
  std::lock_guard<std::mutex> lock(manager_.engineInUseMu_);
  if (--manager_.engineUsers_ == 0) {
    manager_.engineIdle_.notify_all();
  }
}

void VexoManager::publishEngine(VexoNativeEngine* engine) {
  std::lock_guard<std::mutex> lock(engineInUseMu_);
  m_vexoNative = engine;
}

void VexoManager::forgetEngine() {
  std::unique_lock<std::mutex> lock(engineInUseMu_);
  // Cleared before the wait, so that the wait only covers calls already in the engine: no new handle waits for it
  // and none can keep it waiting.
  m_vexoNative = nullptr;
  engineIdle_.wait(lock, [this] { return engineUsers_ == 0; });
}

bool VexoManager::initMediaEngine() {
  vexoLog(kVlogError, "VexoManager::initMediaEngine");
  EngineInUse engine{*this};
  return engine && engine->initMediaEngine() == 0;
}

void VexoManager::deInitMediaEngine() {
  vexoLog(kVlogError, "VexoManager::deInitMediaEngine");
  if (EngineInUse engine{*this}) {
    engine->deInitMediaEngine();
  }
}

std::string VexoManager::getVersion() {
  vexoLog(kVlogInfo, "VexoManager::getVersion()");
  EngineInUse engine{*this};
  return engine ? engine->getVersion() : std::string();
}

void VexoManager::clearLoopTask() {
  vexoLog(kVlogError, "VexoManager::clearLoopTask");
  const int32_t timerId = m_retryTimerId.exchange(-1);
  if (timerId != -1) {
    withLooper([timerId](Looper& looper) { looper.kill_timer(timerId); });
  }
}

// --- Channel, view and preview.

std::string VexoManager::createChannel(const std::string& bizId) {
  vexoLog(kVlogError, "VexoManager::createChannel bizId(%s)", bizId.c_str());
  std::string created;
  {
    EngineInUse engine{*this};
    if (!engine) {
      return {};
    }
    created = engine->createChannel(bizId);
  }
  std::lock_guard<std::mutex> lock(idsMu_);
  m_bizId = bizId;
  m_channelId = std::move(created);
  return m_channelId;
}

bool VexoManager::joinChannel(const std::string& channelId) {
  vexoLog(kVlogError, "VexoManager::joinChannel %s", channelId.c_str());
  sendApiRecord(channelId, "VexoManager joinChannel");
  taskInfo info;
  info.channelId = channelId;
  info.joinNumber = joinsQueued_.fetch_add(1) + 1;
  postTask("joinChannelTask", std::move(info));
  return true;
}

bool VexoManager::queuedJoinTask(const std::string& channelId, uint64_t joinNumber) {
  // Decided under the session mutex, which a leave takes to cancel: the join is either cancelled, or made before
  // the leave goes to the engine, which then leaves the channel joined.
  std::lock_guard<std::recursive_mutex> lock(m_sessionMutex);
  if (joinNumber <= joinsCancelled_) {
    vexoLog(kVlogError, "VexoManager::joinChannelTask %s cancelled by a later leave", channelId.c_str());
    return false;
  }
  return joinChannelTask(channelId);
}

bool VexoManager::joinChannelTask(const std::string& channelId) {
  std::lock_guard<std::recursive_mutex> lock(m_sessionMutex);
  const int32_t result = engineAnswer([&](VexoNativeEngine& engine) { return engine.joinChannel(channelId); });
  sendApiRecord(channelId, "VexoManager joinChannelTask error:[" + std::to_string(result) + "]");
  vexoLog(kVlogError, "VexoManager::joinChannelTask error:[%d]", result);
  return result == 0;
}

bool VexoManager::leaveChannel(const std::string& exten) {
  {
    std::lock_guard<std::recursive_mutex> lock(m_sessionMutex);
    vexoLog(kVlogError, "VexoManager::leaveChannel()");
    m_isJoined.store(false);
    // A join still queued is of the channel being left, or of one before it.
    joinsCancelled_ = joinsQueued_.load();
  }
  // Without the session mutex: the engine waits up to 3 s for the answer, and no session operation of another
  // thread may wait with it. The handle keeps the engine until the leave returns; the received message that carries
  // the answer takes its own.
  const int32_t result = engineAnswer([&](VexoNativeEngine& engine) { return engine.leaveChannel(exten); });
  sendApiRecord(channelId(), "VexoManager leaveChannel error:[" + std::to_string(result) + "]");
  vexoLog(kVlogError, "VexoManager::leaveChannel error:[%d]", result);
  return result == 0;
}

bool VexoManager::setLocalView(void* view) {
  vexoLog(kVlogError, "VexoManager::setLocalView %p", view);
  m_localView.store(view);
  int32_t result = 0;
  {
    EngineInUse engine{*this};
    if (!engine) {
      return true;
    }
    result = engine->setLocalView(view);
  }
  if (result != 0) {
    vexoLog(kVlogError, "VexoManager::setLocalView setLocalView fail error:[%d]", result);
  }
  return result == 0;
}

bool VexoManager::setRemoteView(void* view, const std::string& userId) {
  vexoLog(kVlogError, "VexoManager::setRemoteView:[%p] userId:[%s]", view, userId.c_str());
  m_remoteView.store(view);
  int32_t result = 0;
  {
    EngineInUse engine{*this};
    if (!engine) {
      return true;
    }
    result = engine->setRemoteView(view, userId);
  }
  if (result != 0) {
    vexoLog(kVlogError, "VexoManager::setRemoteView fail error:[%d]", result);
  }
  return result == 0;
}

bool VexoManager::startPreview() {
  std::lock_guard<std::recursive_mutex> lock(m_sessionMutex);
  vexoLog(kVlogError, "VexoManager::startPreview");
  if (m_isPreviewON.load()) {
    vexoLog(kVlogError, "VexoManager::startPreview fail m_isPreviewON:[%d]", 1);
    return false;
  }
  int32_t result = 0;
  {
    EngineInUse engine{*this};
    if (!engine) {
      m_isPreviewON.store(true);
      return true;
    }
    result = engine->startPreview();
  }
  if (result != 0) {
    vexoLog(kVlogError, "VexoManager::startPreview fail error:[%d]", result);
    return false;
  }
  m_isPreviewON.store(true);
  return true;
}

bool VexoManager::stopPreview() {
  std::lock_guard<std::recursive_mutex> lock(m_sessionMutex);
  vexoLog(kVlogError, "VexoManager::stopPreview");
  int32_t result = 0;
  {
    EngineInUse engine{*this};
    if (!engine || !m_isPreviewON.load()) {
      return false;
    }
    vexoLog(kVlogError, "stopPreviewTask");
    result = engine->stopPreview();
  }
  vexoLog(kVlogError, "VexoManager::stopPreview error:[%d]", result);
  if (result != 0) {
    return false;
  }
  m_isPreviewON.store(false);
  return true;
}

}  // namespace doridoraz

extern "C" doridoraz::VexoManager* VexoManager_getInstance(doridoraz::VexoManagerLiveOption option,
                                                           std::shared_ptr<doridoraz::VEXOManagerProtocol> protocol) {
  return doridoraz::VexoManager::getInstance(std::move(option), protocol);
}

extern "C" void VexoManager_deleteInstance() { doridoraz::VexoManager::deleteInstance(); }
