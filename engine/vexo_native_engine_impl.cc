/*
 * Builds and tears down the engine's signaling channel, managers, speed-test workers, lookups and
 * analytics builder, and forwards the single-step settings to the media engine. initialize makes
 * the signaling channel first, then the three managers on top of it, then the rest. The destructor
 * releases any media engine and then deletes those parts roughly in reverse. initMediaEngine,
 * deInitMediaEngine and the destructor swap the media pointer under the exclusive gate, while
 * every setter reaches the media engine through withMedia. Operations that touch the managers
 * check initialized_ first, because the managers are null until initialize has run.
 */
#include "engine/vexo_native_engine_impl.h"

#include <utility>

#include "engine/log_redaction_shared.h"
#include "engine/vexo_get_4g_phonenumber_lookups.h"
#include "engine/vexo_log.h"
#include "engine/vexo_log_wanted.h"
#include "engine/vexo_media_engine.h"
#include "engine/vexo_platform.h"
#include "engine/vexo_qe_upload.h"
#include "engine/vexo_signaling_channel_mgr.h"

namespace doridoraz {

// The options are fixed for the engine's life; each manager receives its own part only when
// initialize constructs it.
VexoNativeEngineImpl::VexoNativeEngineImpl(VexoNativeEngineOptions options) : options_(std::move(options)) {}

VexoNativeEngineImpl::~VexoNativeEngineImpl() {
  // Holding opMu_ makes teardown wait for any operation that holds it and keeps new ones out until
  // the destructor ends.
  std::lock_guard<std::recursive_mutex> lock(opMu_);
  vexoLog(kVlogError, "VexoNativeEngineImpl::~VexoNativeEngineImpl in");
  // A media engine still held would go on calling this engine from its threads: it goes first.
  if (VexoMediaEngine* leftOver = takeMedia()) {
    vexoLog(kVlogError, "VexoNativeEngineImpl::~VexoNativeEngineImpl release the media engine still held");
    leftOver->deinit();
    leftOver->release();
  }
  // From here on, changeUserId, setCallTimeout, onRecvSignalingMessage and the other checks of
  // this flag see false and leave the managers alone.
  initialized_.store(false);
  // The workers and the lookups report through the message manager and the analytics builder, so they end first.
  if (pingWorkers_) {
    pingWorkers_->quitAll();
    pingWorkers_.reset();
  }
  phoneLookups_.reset();
  if (callMgr_) {
    vexoLog(kVlogError, "destruct VexoNativeEngineImpl, delete call manager ");
    (void)callMgr_->unRegisterHandler();
    callMgr_.reset();
  }
  if (channelMgr_) {
    vexoLog(kVlogError, "destruct VexoNativeEngineImpl, delete channel manager ");
    (void)channelMgr_->unRegisterHandler();
    channelMgr_.reset();
  }
  if (messageMgr_) {
    vexoLog(kVlogError, "destruct VexoNativeEngineImpl, delete message manager ");
    (void)messageMgr_->unRegisterHandler();
    messageMgr_.reset();
  }
  // The signaling channel goes after all three managers because each was built with its raw
  // pointer, so it must outlive them.
  if (signaling_) {
    vexoLog(kVlogError, "destruct VexoNativeEngineImpl, delete signal manager ");
    (void)signaling_->cancelSending();
    signaling_.reset();  // its destructor stops being the live channel
  }
  if (qeUpload_) {
    vexoLog(kVlogError, "destruct VexoNativeEngineImpl, delete QE ");
    qeUpload_.reset();
  }
  vexoLog(kVlogError, "destruct VexoNativeEngineImpl -- ");
}

// This is the same constant that initialize writes into the caller's config as sdkVersion.
std::string VexoNativeEngineImpl::getVersion() { return kVexoEngineVersion; }

int32_t VexoNativeEngineImpl::initialize(VexoSignalingChannelConfig& config) {
  // opMu_ serialises concurrent initialize calls, so only the first one builds the parts and the
  // others fail the check below.
  std::lock_guard<std::recursive_mutex> lock(opMu_);
  vexoLog(kVlogError, "VexoNativeEngineImpl::initialize");
  if (initialized_.load()) {
    vexoLog(kVlogError, "VexoNativeEngineImpl::initialize already initialized, nothing changed");
    return kFailed;
  }
  // The engine keeps the version it was given; the managers write the engine's own into every message.
  {
    std::lock_guard<std::mutex> state(stateMu_);
    config_ = config;
    channel_.channelId.clear();
    frameRateWindow_.clear();
    createdChannels_.clear();
  }
  // The caller's config is changed in place, and the managers initialised below receive this
  // engine version, not the caller's.
  config.sdkVersion = kVexoEngineVersion;
  kickAllowed_.store(0);
  calling_.store(false);

  // The workers get this engine as their IPingCallback, so speed-test results arrive through
  // onPingResult.
  pingWorkers_ = std::make_unique<VexoPingWorkers>(this, options_.pingTailLimit, options_.pingReceiveWait,
                                                   options_.allowLoopbackProbes);

  // The handler is read once here, so it should be registered before initialize for the signaling
  // channel to report anywhere.
  signaling_ = std::make_unique<VexoSignalingChannelMgr>(handler());
  (void)signaling_->init(kSignalingServiceId, config.deviceId, config.userId);

  // The managers are built after signaling_ because each keeps the pointer to it.
  callMgr_ = std::make_unique<VexoCallMgr>(signaling_.get(), options_.callMgr);
  (void)callMgr_->initialize(config);
  (void)callMgr_->registerHandler(this);
  channelMgr_ = std::make_unique<VexoChannelMgr>(signaling_.get(), options_.channelMgr);
  (void)channelMgr_->initialize(config);
  (void)channelMgr_->registerHandler(this);
  messageMgr_ = std::make_unique<VexoMessageMgr>(signaling_.get(), options_.messageMgr);
  (void)messageMgr_->initialize(config);
  (void)messageMgr_->registerHandler(this);

  qeUpload_ = std::make_unique<VexoQeUpload>(config.userId);
  phoneLookups_ =
      std::make_unique<VexoGet4gPhoneNumberLookups>(this, options_.phoneNumberTimeouts, options_.allowLoopbackProbes);
  // This release store pairs with the acquire loads in the pass-through operations, so a thread
  // that sees true also sees fully built managers.
  initialized_.store(true, std::memory_order_release);
  vexoLog(kVlogError, "initialize success");
  return kOk;
}

int32_t VexoNativeEngineImpl::initMediaEngine() {
  std::lock_guard<std::recursive_mutex> lock(opMu_);
  vexoLog(kVlogError, "VexoNativeEngineImpl::initMediaEngine");
  // opMu_ keeps two concurrent calls from both passing this check and each creating a media
  // engine.
  if (hasMedia()) {
    return kOk;
  }
  VexoMediaEngine* created = VexoPlatform::VexoMediaEngineCreate();
  if (created == nullptr) {
    vexoLog(kVlogError, "VexoMediaEngineCreate fail");
    return kNoMediaEngine;
  }
  // The log callback and the handler are registered before init, so events raised while the engine
  // starts already reach this engine.
  created->registerLogCallback(vexoMediaEngineLogCallback);
  created->registerHandler(this);
  if (created->init() != 0) {
    // Released at once: an engine that did not start must not be taken for a ready one by the next call.
    vexoLog(kVlogError, "initMediaEngine error");
    created->release();
    return kFailed;
  }
  {
    // The pointer is published only after a successful init, so withMedia never hands out an
    // engine that failed to start.
    std::unique_lock<std::shared_mutex> gate(mediaGate_);
    mediaEngine_ = created;
  }
  vexoLog(kVlogError, "VexoNativeEngineImpl::initMediaEngine success");
  return kOk;
}

void VexoNativeEngineImpl::deInitMediaEngine() {
  std::lock_guard<std::recursive_mutex> lock(opMu_);
  vexoLog(kVlogError, "VexoNativeEngineImpl::deInitMediaEngine");
  // Released outside the gate: release() joins the media engine's threads, which may be waiting to use it.
  if (VexoMediaEngine* released = takeMedia()) {
    released->deinit();
    released->release();
  }
}

VexoMediaEngine* VexoNativeEngineImpl::takeMedia() {
  // Taking the gate exclusively waits out every withMedia call in progress, so no call is still
  // inside the object once it is returned.
  std::unique_lock<std::shared_mutex> gate(mediaGate_);
  VexoMediaEngine* taken = mediaEngine_;
  mediaEngine_ = nullptr;
  return taken;
}

int32_t VexoNativeEngineImpl::registerHandler(VexoNativeEngineEventHandler* eventHandler) {
  vexoLog(kVlogError, "VexoNativeEngineImpl::registerHandler %p", static_cast<void*>(eventHandler));
  // No lock is taken here; callbacks read the pointer again through handler() each time they need
  // it.
  eventHandler_.store(eventHandler);
  return kOk;
}

int32_t VexoNativeEngineImpl::unRegisterHandler() {
  vexoLog(kVlogError, "VexoNativeEngineImpl::unRegisterHandler");
  eventHandler_.store(nullptr);
  return kOk;
}

void VexoNativeEngineImpl::changeUserId(const std::string& userId) {
  vexoLog(kVlogError, "VexoNativeEngineImpl::changeUserId %s", userId.c_str());
  // Before initialize the managers are null, so the call does nothing, and the id is not stored in
  // config_ either.
  if (!initialized_.load(std::memory_order_acquire)) {
    return;
  }
  {
    std::lock_guard<std::mutex> state(stateMu_);
    config_.userId = userId;
  }
  // config_ is updated before the managers, so later analytics records built from config() already
  // carry the new id.
  signaling_->changeUserId(userId);
  channelMgr_->changeUserId(userId);
  messageMgr_->changeUserId(userId);
  callMgr_->changeUserId(userId);
}

void VexoNativeEngineImpl::setCallTimeout(int seconds) {
  vexoLog(kVlogError, "VexoNativeEngineImpl::setCallTimeout %d", seconds);
  // Before initialize the timeout is dropped, not kept for later.
  if (initialized_.load(std::memory_order_acquire)) {
    callMgr_->setCallTimeout(seconds);
  }
}

void VexoNativeEngineImpl::setBroadcastRole(int role) {
  vexoLog(kVlogError, "VexoNativeEngineImpl::setBroadcastRole %d", role);
  {
    std::lock_guard<std::mutex> state(stateMu_);
    // Only role 1 marks this side as broadcaster; for example, 0 or 2 clears the flag. It is
    // stored even before initialize, while the call manager hears it only after.
    channel_.broadcaster = role == 1;
  }
  if (initialized_.load(std::memory_order_acquire)) {
    callMgr_->setBroadcastRole(role);
  }
}

int32_t VexoNativeEngineImpl::setChannelProfile(VexoChannelProfile profile, bool isVideoCall, bool isAudioCall) {
  vexoLog(kVlogError, "VexoNativeEngineImpl::setChannelProfile %d, isVideoCall %d, isAudioCall %d",
          static_cast<int>(profile), isVideoCall ? 1 : 0, isAudioCall ? 1 : 0);
  const std::optional<std::string> callType = vexoChannelProfileCallType(profile);
  const std::optional<int32_t> mediaValue = vexoChannelProfileMediaValue(profile);
  {
    std::lock_guard<std::mutex> state(stateMu_);
    // The video flag is taken even when the profile is refused.
    channel_.allowVideo = isVideoCall ? 1 : 0;
    if (callType) {
      channel_.callType = *callType;
    }
  }
  // Both table lookups must succeed. A profile that has a call type but no media value still sets
  // channel_.callType and then answers kProfileOutsideTable.
  if (!callType || !mediaValue) {
    return kProfileOutsideTable;
  }
  // Without a media engine the stored fields stay and kOk is still answered.
  withMedia([&](VexoMediaEngine& engine) { engine.setChannelProfile(*mediaValue, isVideoCall, isAudioCall); });
  return kOk;
}

int32_t VexoNativeEngineImpl::setTransportProfile(VexoTransportProfile profile) {
  vexoLog(kVlogError, "VexoNativeEngineImpl::setTransportProfile %d", static_cast<int>(profile));
  // The answer is kOk whether or not a media engine is held.
  withMedia([&](VexoMediaEngine& engine) { engine.setTransportProfile(vexoMediaTransportProfile(profile)); });
  return kOk;
}

void VexoNativeEngineImpl::setCaptureVideoOrientation(int orientation) {
  vexoLog(kVlogError, "VexoNativeEngineImpl::setCaptureVideoOrientation %d", orientation);
  withMedia([&](VexoMediaEngine& engine) { engine.setCaptureVideoOrientation(orientation); });
}

void VexoNativeEngineImpl::setFrontCameraMirror(bool on) {
  vexoLog(kVlogError, "VexoNativeEngineImpl::setFrontCameraMirror %d", on ? 1 : 0);
  // The mirror flag is stored whether or not a media engine is held.
  frontCameraMirror_.store(on);
  withMedia([&](VexoMediaEngine& engine) { engine.setFrontCameraMirror(on); });
}

int32_t VexoNativeEngineImpl::setVideoMinMaxBitrate(int minimum, int maximum) {
  vexoLog(kVlogError, "VexoNativeEngineImpl::setVideoMinMaxBitrate min %d, max %d", minimum, maximum);
  // Equal bounds are refused too: min 500 and max 500 answer kFailed without reaching the media
  // engine.
  if (minimum >= maximum) {
    vexoLog(kVlogError, "VexoNativeEngineImpl::setVideoMinMaxBitrate error, min >= max");
    return kFailed;
  }
  // The start bitrate comes from a copy of channel_ taken before the gate, so stateMu_ is not held
  // during the media call.
  const int32_t startBitrate = channel().startBitrate;
  int32_t result = kFailed;
  // result stays kFailed when no media engine is held.
  if (!withMedia([&](VexoMediaEngine& engine) { result = engine.setVideoBitrate(startBitrate, minimum, maximum); })) {
    vexoLog(kVlogError, "VexoNativeEngineImpl::setVideoMinMaxBitrate error, m_mediaEngine is null");
  }
  return result;
}

int32_t VexoNativeEngineImpl::setVideoProfile(VexoVideoProfile profile, bool swapWidthAndHeight) {
  std::lock_guard<std::recursive_mutex> lock(opMu_);
  vexoLog(kVlogError, "VexoNativeEngineImpl::setVideoProfile %d, swap %d", static_cast<int>(profile),
          swapWidthAndHeight ? 1 : 0);
  // The lookup applies the swap, so the stored width and height already have the final
  // orientation.
  const std::optional<VexoVideoSize> size = vexoVideoProfileSize(profile, swapWidthAndHeight);
  if (!size) {
    return kProfileOutsideTable;
  }
  {
    // The size is stored before the media call, so channel() reflects the profile even when no
    // media engine is held.
    std::lock_guard<std::mutex> state(stateMu_);
    channel_.width = size->width;
    channel_.height = size->height;
    channel_.fps = size->fps;
  }
  withMedia([&](VexoMediaEngine& engine) { engine.setVideoProfile(size->width, size->height, size->fps); });
  return kOk;
}

void VexoNativeEngineImpl::setAudioOutputVolume(double volume) {
  vexoLog(kVlogError, "VexoNativeEngineImpl::setAudioOutputVolume %f", volume);
  withMedia([&](VexoMediaEngine& engine) { engine.setAudioOutputVolume(volume); });
}

void VexoNativeEngineImpl::onRecvSignalingMessage(const std::string& message) {
  // Join answers carry relay passwords: the logged copy is redacted, the message itself is not. The signaling
  // channel's line shows the same copy.
  SharedLogRedaction logged(message);
  if (vexoLogWanted(kVlogError)) {
    vexoLog(kVlogError, "VexoNativeEngineImpl::onRecvSignalingMessage %s", logged.redacted().c_str());
  }
  // A message received before initialize is logged but not delivered.
  if (initialized_.load(std::memory_order_acquire)) {
    signaling_->recvMessage(kBridgeSourceTag, message);
  }
}

VexoSignalingChannelConfig VexoNativeEngineImpl::config() {
  // Each getter returns a copy taken under the leaf lock, so callers never hold stateMu_ while
  // they call out.
  std::lock_guard<std::mutex> state(stateMu_);
  return config_;
}

std::string VexoNativeEngineImpl::currentChannelId() {
  std::lock_guard<std::mutex> state(stateMu_);
  return channel_.channelId;
}

VexoJoinChannelConfig VexoNativeEngineImpl::channel() {
  std::lock_guard<std::mutex> state(stateMu_);
  return channel_;
}

std::string VexoNativeEngineImpl::lastCallId() {
  std::lock_guard<std::mutex> state(stateMu_);
  return lastCallId_;
}

// The channel id is read at call time and is empty when no channel is current.
void VexoNativeEngineImpl::sendApiRecord(const std::string& text) { sendApiRecord(currentChannelId(), text); }

void VexoNativeEngineImpl::sendApiRecord(const std::string& channelId, const std::string& text) {
  // A single copy of the config supplies both the user and the device, so they come from the same
  // snapshot.
  const VexoSignalingChannelConfig identity = config();
  VexoPlatform::sendVexoAPIQEData(identity.userId, identity.deviceId, channelId, text);
}

}  // namespace doridoraz
