// The engine kit's life: the singleton, set-up and teardown, the channel operations and the kit's shared helpers.

#include "bridge/VEXOEngineKit.h"

#include <utility>

#include "bridge/Looper.h"
#include "bridge/VEXOManagerProtocol.h"
#include "bridge/VexoManager.h"
#include "bridge/VexoManagerRelay.h"
#include "engine/vexo_log.h"
#include "platform/app_lifecycle.h"
#include "platform/clock.h"
#include "platform/dispatch.h"

namespace doridoraz {

namespace {

// The services whose set-up starts the media engine at once.
constexpr const char* kServiceStartingMediaAtSetUp[] = {"rereviva", "wembla_live"};
// The capture orientation of a fresh set-up, in degrees.
constexpr int32_t kDefaultCaptureOrientation = 90;

bool startsMediaEngineAtSetUp(const std::string& serviceName) {
  for (const char* name : kServiceStartingMediaAtSetUp) {
    if (serviceName == name) {
      return true;
    }
  }
  return false;
}

// The screen stays on while the kit is set up. The idle timer belongs to the main queue.
void keepScreenOn(bool on) {
  mainQueue().async([on] { Application::shared().setIdleTimerDisabled(on); });
}

}  // namespace

VEXOEngineKit* VEXOEngineKit::getInstance() {
  // Made once, kept for the life of the process: relays and observers refer to it from any thread.
  static VEXOEngineKit* const instance = new VEXOEngineKit();
  vexoLog(kVlogError, "VEXOEngineKit getInstance %p", static_cast<void*>(instance));
  return instance;
}

VEXOEngineKit::VEXOEngineKit() : relays_(makeRelays()) {}

// --- Set-up.

void VEXOEngineKit::sharedEngineWithOption_delegate(const VEXOEngineKitOptions& option,
                                                    const std::shared_ptr<VexoEngineDelegate>& delegate) {
  waitForManagerDeletion();
  if (hadInitManager_.load()) {
    if (option.serviceName == serviceName()) {
      vexoLog(kVlogError, "_hadInitManager :[%p]", static_cast<void*>(manager().get()));
      return;
    }
    unInitialize();
  }
  setCallback(delegate);
  vexoLog(kVlogError, "VEXOEngineKit sharedEngineWithOption start");
  keepScreenOn(true);
  {
    std::lock_guard<std::mutex> lock(stateMu_);
    currentAudioSessionCategory_ = AudioSession::shared().category();
  }
  // A retried set-up (after the manager could not be made) must not observe twice.
  observeOnce();

  VexoManagerLiveOption liveOption{option.userId, option.appKey, option.serviceName, option.deviceId};
  auto protocol = std::make_shared<VEXOManagerProtocol>();
  protocol->setCallback(relays_);
  {
    std::lock_guard<std::mutex> lock(stateMu_);
    serviceName_ = option.serviceName;
    deviceID_ = option.deviceId;
    peerId_ = option.userId;
    channelID_.clear();
    managerProtocol_ = protocol;
  }
  vexoLog(kVlogError, "VEXOEngineKit sharedEngineWithOption managerOption set success");

  VexoManager_getInstance(std::move(liveOption), protocol);
  std::shared_ptr<VexoManager> manager = VexoManager::current();
  initMediaEngineInternal_.store(startsMediaEngineAtSetUp(option.serviceName));
  if (!manager) {
    vexoLog(kVlogError, "VEXOEngineKit VexoManager fail");
    return;
  }
  {
    std::lock_guard<std::mutex> lock(stateMu_);
    manager_ = manager;
    callID_.clear();
  }
  hadInitManager_.store(true);
  isPreviewON_.store(false);
  isSounderOpened_.store(true);
  hadSetSpeakerphone_.store(false);
  isMirrored_.store(false);
  isBackCamera_.store(false);
  isPortrait_.store(true);
  orientation_.store(kDefaultCaptureOrientation);

  isSessionON_.store(manager->startVexoSession());
  if (!isSessionON_.load()) {
    vexoLog(kVlogError, "VEXOEngineKit startVexoSession fail");
    return;
  }
  vexoLog(kVlogError, "VEXOEngineKit setupHubo start");
  if (initMediaEngineInternal_.load() && !initMediaEngine()) {
    return;
  }
  onInitializeSuccess();
}

void VEXOEngineKit::observeOnce() {
  std::lock_guard<std::mutex> lock(stateMu_);
  if (applicationObservers_.empty()) {
    Application& app = Application::shared();
    using Name = ApplicationNotification;
    applicationObservers_ = {
        app.addObserver(Name::kDidBecomeActive, [this] { onDidBecomeActive(); }),
        app.addObserver(Name::kWillResignActive, [this] { onWillResignActive(); }),
        app.addObserver(Name::kDidEnterBackground, [this] { onDidEnterBackground(); }),
        app.addObserver(Name::kWillEnterForeground, [this] { onWillEnterForeground(); }),
        app.addObserver(Name::kDidChangeStatusBarOrientation, [this] { onDidChangeStatusBarOrientation(); }),
    };
  }
  if (routeObserver_ == 0) {
    routeObserver_ = AudioSession::shared().addRouteChangeObserver(
        [this](const AudioRouteChangeNotification& notification) { audioRouteChangeListenerCallback(notification); });
  }
}

void VEXOEngineKit::stopObserving() {
  std::vector<uint64_t> applicationObservers;
  uint64_t routeObserver = 0;
  {
    std::lock_guard<std::mutex> lock(stateMu_);
    applicationObservers.swap(applicationObservers_);
    std::swap(routeObserver, routeObserver_);
  }
  // Outside stateMu_: a removal waits for a handler in progress, and handlers read the kit's state.
  for (uint64_t id : applicationObservers) {
    Application::shared().removeObserver(id);
  }
  if (routeObserver != 0) {
    AudioSession::shared().removeRouteChangeObserver(routeObserver);
  }
}

// --- Teardown.

void VEXOEngineKit::unInitialize() {
  std::shared_ptr<VexoManager> detached;
  {
    std::lock_guard<std::recursive_mutex> lock(mtxManager_);
    detached = unInitializeLocked();
  }
  finishUnInitialize(std::move(detached));
}

void VEXOEngineKit::destroy() {
  std::shared_ptr<VexoManager> detached;
  {
    std::lock_guard<std::recursive_mutex> lock(mtxManager_);
    sendApiRecord("VEXOEngineKit destroy");
    vexoLog(kVlogError, "VEXOEngineKit destroy");
    detached = unInitializeLocked();
  }
  // The manager's deletion joins its loop thread, where a relay may be waiting for this mutex (a leave or a preview
  // operation of the delegate's): so it runs only once the mutex is released.
  finishUnInitialize(std::move(detached));
}

std::shared_ptr<VexoManager> VEXOEngineKit::unInitializeLocked() {
  vexoLog(kVlogError, "VEXOEngineKit unInitialize in");
  sendApiRecord("VEXOEngineKit unInitialize");
  hadSetSpeakerphone_.store(false);
  setCallID({});
  deInitMediaEngine();
  std::shared_ptr<VexoManager> manager = this->manager();
  if (manager) {
    manager->clearLoopTask();
    if (isPreviewON_.load()) {
      stopPreview();
    }
    if (isSessionON_.load()) {
      vexoLog(kVlogError, "VEXOEngineKit unInitialize start");
      isSessionON_.store(!manager->stopVexoSession());
    }
    std::lock_guard<std::mutex> lock(stateMu_);
    manager_.reset();
  }
  hadInitManager_.store(false);
  return manager;
}

void VEXOEngineKit::finishUnInitialize(std::shared_ptr<VexoManager> detached) {
  if (detached) {
    deleteManager(std::move(detached));
  }
  stopObserving();
  keepScreenOn(false);
  std::string category;
  {
    std::lock_guard<std::mutex> lock(stateMu_);
    category = currentAudioSessionCategory_;
  }
  if (!category.empty()) {
    AudioSession::shared().setCategory(category);
  }
}

void VEXOEngineKit::deleteManager(std::shared_ptr<VexoManager> detached) {
  if (Looper::currentThreadName().empty()) {
    joinManagerDeleter();
    deleteIfCurrent(std::move(detached));
    return;
  }
  // On the manager's own loop thread, which its deletion joins: another thread deletes it once this thread has
  // returned from the event it is delivering.
  // An earlier deletion may be joining this very thread, so it cannot be joined here; it stays in the list beside
  // the new one until a thread off the loops joins both.
  std::lock_guard<std::mutex> lock(deleterMu_);
  deleters_.emplace_back([detached = std::move(detached)]() mutable { deleteIfCurrent(std::move(detached)); });
}

void VEXOEngineKit::deleteIfCurrent(std::shared_ptr<VexoManager> detached) {
  // The singleton is deleted only while it is still the kit's: a manager that someone else replaced meanwhile
  // belongs to them.
  const bool current = VexoManager::current() == detached;
  detached.reset();
  if (current) {
    VexoManager_deleteInstance();
  }
}

void VEXOEngineKit::waitForManagerDeletion() {
  // On a loop thread the wait could never end (the deletion joins that thread); the set-up goes on without it.
  if (Looper::currentThreadName().empty()) {
    joinManagerDeleter();
  }
}

void VEXOEngineKit::joinManagerDeleter() {
  std::vector<std::thread> deleters;
  {
    std::lock_guard<std::mutex> lock(deleterMu_);
    deleters.swap(deleters_);
  }
  for (std::thread& deleter : deleters) {
    deleter.join();
  }
}

// --- Version, media engine and channels.

std::optional<std::string> VEXOEngineKit::getVersion() {
  vexoLog(kVlogError, "VEXOEngineKit getVersion");
  sendApiRecord("VEXOEngineKit getVersion");
  if (auto manager = this->manager()) {
    return stringForStdString(manager->getVersion());
  }
  return std::nullopt;
}

bool VEXOEngineKit::initMediaEngine() {
  vexoLog(kVlogError, "VEXOEngineKit initMediaEngine");
  sendApiRecord("VEXOEngineKit initMediaEngine");
  auto manager = this->manager();
  return manager && manager->initMediaEngine();
}

void VEXOEngineKit::deInitMediaEngine() {
  vexoLog(kVlogError, "VEXOEngineKit deInitMediaEngine");
  sendApiRecord("VEXOEngineKit deInitMediaEngine");
  if (auto manager = this->manager()) {
    manager->deInitMediaEngine();
  }
}

void VEXOEngineKit::changeUserId(const std::string& userId) {
  vexoLog(kVlogError, "VEXOEngineKit changeUserId %s", userId.c_str());
  sendApiRecord("VEXOEngineKit changeUserId");
  if (auto manager = this->manager()) {
    manager->changeUserId(userId);
  }
}

void VEXOEngineKit::setCallTimeout(int32_t timeout) {
  vexoLog(kVlogError, "VEXOEngineKit setCallTimeout %d", timeout);
  sendApiRecord("VEXOEngineKit setCallTimeout: timeout:[" + std::to_string(timeout) + "]");
  if (auto manager = this->manager()) {
    manager->setCallTimeout(timeout);
  }
}

std::optional<std::string> VEXOEngineKit::createNewChannel(const std::string& bizId) {
  vexoLog(kVlogError, "VEXOEngineKit createNewChannel bizId:%s", bizId.c_str());
  sendApiRecord("VEXOEngineKit createNewChannel bizId: " + bizId);
  auto manager = this->manager();
  if (!manager) {
    return std::nullopt;
  }
  std::string channelId = manager->createChannel(bizId);
  setChannelID(channelId);
  return channelId;
}

bool VEXOEngineKit::createChannel(const std::string& bizId) {
  vexoLog(kVlogError, "VEXOEngineKit createChannel bizId:%s", bizId.c_str());
  sendApiRecord("VEXOEngineKit createChannel bizId: " + bizId);
  auto manager = this->manager();
  if (!manager) {
    return false;
  }
  auto delegate = this->delegate();
  if (delegate && delegate->onCreateChannelSuccess) {
    std::string channelId = manager->createChannel(bizId);
    setChannelID(channelId);
    delegate->onCreateChannelSuccess(channelId);
  }
  return true;
}

std::string VEXOEngineKit::staticMethodCreateChannel_serviceName_bizId(const std::string&, const std::string&,
                                                                       const std::string&) {
  return "";
}

bool VEXOEngineKit::joinChannel(const std::string& channelId) {
  vexoLog(kVlogError, "VEXOEngineKit joinChannel %s", channelId.c_str());
  sendApiRecord("VEXOEngineKit joinChannel");
  auto manager = this->manager();
  return manager && manager->joinChannel(channelId);
}

bool VEXOEngineKit::leaveChannel() { return leaveChannel(std::string()); }

bool VEXOEngineKit::leaveChannel(const std::string& exten) {
  std::shared_ptr<VexoManager> manager;
  {
    // A destroy under way ends first: the leave then finds no manager.
    std::lock_guard<std::recursive_mutex> lock(mtxManager_);
    vexoLog(kVlogError, "VEXOEngineKit leaveChannel %s", exten.c_str());
    sendApiRecord("VEXOEngineKit leaveChannel");
    manager = this->manager();
  }
  // Without the mutex: the engine waits up to 3 s for the server's answer, and a preview operation of another thread
  // (the host's main queue, which delivers that answer) must not wait with it. A destroy that begins meanwhile waits
  // in the manager's stop of the session until the engine's leave has returned.
  return manager && manager->leaveChannel(exten);
}

void VEXOEngineKit::setOutputLogLevel(int32_t level) {
  vexoLog(kVlogInfo, "VEXOEngineKit setOutputLogLevel level:[%d]", level);
  if (auto manager = this->manager()) {
    manager->setOutputLogLevel(level);
  }
}

void VEXOEngineKit::setConsoleLogSwitch(bool on) { VexoSetConsoleLogSwitch(on); }

void VEXOEngineKit::onRecvSignalingMessage(std::span<const uint8_t> data) {
  if (auto manager = this->manager()) {
    manager->onRecvSignalingMessage(data);
  }
}

// --- Shared state.

std::weak_ptr<VexoEngineDelegate> VEXOEngineKit::callback() const {
  std::lock_guard<std::mutex> lock(stateMu_);
  return callback_;
}

void VEXOEngineKit::setCallback(std::weak_ptr<VexoEngineDelegate> callback) {
  std::lock_guard<std::mutex> lock(stateMu_);
  callback_ = std::move(callback);
}

std::shared_ptr<VexoManager> VEXOEngineKit::manager() const {
  std::lock_guard<std::mutex> lock(stateMu_);
  return manager_;
}

std::shared_ptr<VexoEngineDelegate> VEXOEngineKit::delegate() const {
  std::lock_guard<std::mutex> lock(stateMu_);
  return callback_.lock();
}

std::string VEXOEngineKit::peerId() const {
  std::lock_guard<std::mutex> lock(stateMu_);
  return peerId_;
}

std::string VEXOEngineKit::deviceID() const {
  std::lock_guard<std::mutex> lock(stateMu_);
  return deviceID_;
}

std::string VEXOEngineKit::channelID() const {
  std::lock_guard<std::mutex> lock(stateMu_);
  return channelID_;
}

void VEXOEngineKit::setChannelID(std::string channelId) {
  std::lock_guard<std::mutex> lock(stateMu_);
  channelID_ = std::move(channelId);
}

std::string VEXOEngineKit::callID() const {
  std::lock_guard<std::mutex> lock(stateMu_);
  return callID_;
}

void VEXOEngineKit::setCallID(std::string callId) {
  std::lock_guard<std::mutex> lock(stateMu_);
  callID_ = std::move(callId);
}

std::string VEXOEngineKit::serviceName() const {
  std::lock_guard<std::mutex> lock(stateMu_);
  return serviceName_;
}

void VEXOEngineKit::sendApiRecord(const std::string& text) const { sendApiRecordForChannel(channelID(), text); }

void VEXOEngineKit::sendApiRecordForChannel(const std::string& channelId, const std::string& text) const {
  sendVexoAPIQEData(peerId(), deviceID(), channelId, text);
}

void VEXOEngineKit::sendStateRecord(const char* mtp, const std::string& value) const {
  VexoSendQeData({{"pid", peerId()}, {"mtp", mtp}, {"val", value}, {"time", std::to_string(processClock().nowMs())}});
}

}  // namespace doridoraz
