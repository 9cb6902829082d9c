/*
 * Simulates a media engine. It keeps the settings callers make in state_, holds at most one peer
 * connection in pc_, and makes its asynchronous handler callbacks from tasks on thread_. A peer
 * connection goes through create, start, gatherLocal (binds a loopback UDP socket, writes the
 * local SDP and candidate, starts periodic stats), applyRemote, connectIfReady and
 * reportConnected, with the later steps posted to thread_. Each posted task carries the generation
 * of its peer connection and does nothing once pc_ has been closed or replaced. mu_ guards state_,
 * pc_, handler_ and the log callback, and is released before any handler or log callback runs.
 */
#include "mediaengine/standin_media_engine.h"

#include <chrono>
#include <string>
#include <utility>

#include "mediaengine/sdp_writer.h"
#include "mediaengine/standin_registry.h"

namespace doridoraz {

namespace {

// Levels of the media engine's log callback.
constexpr int kLogDebug = 0;
constexpr int kLogInfo = 1;
constexpr int kLogWarn = 2;
constexpr int kLogError = 3;

constexpr int kLocalSdpFailed = -1;

}  // namespace

StandinMediaEngine::PeerConnection::PeerConnection() = default;

StandinMediaEngine::StandinMediaEngine() : thread_("VexoMediaEngine") { registerStandin(this); }

StandinMediaEngine::~StandinMediaEngine() {
  unregisterStandin(this);
  thread_.stop();
  std::lock_guard<std::mutex> lock(mu_);
  pc_.reset();  // closes the socket
}

// The object deletes itself, so it logs first and no member may be touched after the delete.
void StandinMediaEngine::release() {
  log(kLogInfo, "StandinMediaEngine::release");
  delete this;
}

void StandinMediaEngine::registerHandler(VexoMediaEngineHandler* handler) {
  std::lock_guard<std::mutex> lock(mu_);
  handler_ = handler;
}

// Closes any peer connection and clears previewing and initialized, so createPeerConnection fails
// until init() runs again.
void StandinMediaEngine::deinit() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    closePeerConnectionLocked();
    state_.previewing = false;
    state_.initialized = false;
  }
  log(kLogInfo, "StandinMediaEngine::deinit");
}

// With the test control's failInit set, answers -1 without marking the engine initialized.
int StandinMediaEngine::init() {
  if (standinSettings().failInit) {
    log(kLogError, "StandinMediaEngine::init failed (test control)");
    return -1;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    state_.initialized = true;
  }
  log(kLogInfo, "StandinMediaEngine::init");
  return 0;
}

void StandinMediaEngine::setChannelProfile(int profile, bool video, bool audio) {
  std::lock_guard<std::mutex> lock(mu_);
  state_.channelProfile = profile;
  state_.video = video;
  state_.audio = audio;
}

void StandinMediaEngine::setTransportProfile(int profile) {
  std::lock_guard<std::mutex> lock(mu_);
  state_.transportProfile = profile;
}

void StandinMediaEngine::setAudioOutputVolume(double volume) {
  std::lock_guard<std::mutex> lock(mu_);
  state_.outputVolume = volume;
}

void StandinMediaEngine::setVideoProfile(int width, int height, int fps) {
  std::lock_guard<std::mutex> lock(mu_);
  state_.width = width;
  state_.height = height;
  state_.fps = fps;
}

// The config is ignored. Creation succeeds only after init(). Any existing peer connection is
// closed first, and the new one gets the next generation number and a fresh identity. Callers
// treat generation 0 as none, so nextGeneration_ must stay above 0.
bool StandinMediaEngine::createPeerConnection(const VexoPeerConnectionConfig&) {
  if (standinSettings().failCreatePeerConnection) {
    log(kLogError, "StandinMediaEngine::createPeerConnection failed (test control)");
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (state_.initialized) {
      closePeerConnectionLocked();
      pc_.emplace();
      pc_->generation = nextGeneration_++;
      pc_->identity = makeLocalIdentity();
      return true;
    }
  }
  log(kLogError, "StandinMediaEngine::createPeerConnection before init");
  return false;
}

void StandinMediaEngine::closePeerConnection() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    closePeerConnectionLocked();
  }
  log(kLogInfo, "StandinMediaEngine::closePeerConnection");
}

// Dropping pc_ closes its socket, and stopping the repeating task ends its stats and mixer events.
// Tasks already posted still run but find no matching generation.
void StandinMediaEngine::closePeerConnectionLocked() {
  pc_.reset();
  thread_.stopRepeating();
}

// Only a peer connection that has not started can start. A second call, or a call with none,
// leaves generation at 0 and is logged and ignored. Gathering happens later on thread_.
void StandinMediaEngine::startPeerConnection() {
  uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (pc_ && !pc_->started) {
      pc_->started = true;
      generation = pc_->generation;
    }
  }
  if (generation == 0) {
    log(kLogWarn, "StandinMediaEngine::startPeerConnection without a new peer connection, ignored");
    return;
  }
  thread_.post([this, generation] { gatherLocal(generation); });
}

void StandinMediaEngine::setRemoteSdpCandidates(const VexoSdpInfo& sdp,
                                                const std::vector<VexoCandidateInfo>& candidates) {
  postRemote("setRemoteSdpCandidates", sdp, candidates);
}

// The same as setRemoteSdpCandidates with no separate candidates.
void StandinMediaEngine::setRemoteSdp(const VexoSdpInfo& sdp) { setRemoteSdpCandidates(sdp, {}); }

void StandinMediaEngine::addRemoteCandidate(const VexoCandidateInfo& candidate) {
  postRemote("addRemoteCandidate", std::nullopt, {candidate});
}

// sdp and candidates are taken by value so they can be moved into the task. The generation is read
// now, so if the peer connection is replaced before the task runs, applyRemote discards the input.
// Without a peer connection nothing is posted.
void StandinMediaEngine::postRemote(const char* operation, std::optional<VexoSdpInfo> sdp,
                                    std::vector<VexoCandidateInfo> candidates) {
  uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    generation = pc_ ? pc_->generation : 0;
  }
  if (generation == 0) {
    log(kLogWarn, std::string("StandinMediaEngine::") + operation + " without a peer connection, ignored");
    return;
  }
  thread_.post([this, generation, sdp = std::move(sdp), candidates = std::move(candidates)] {
    applyRemote(generation, sdp, candidates);
  });
}

void StandinMediaEngine::setDisplayPixel(int width, int height) {
  std::lock_guard<std::mutex> lock(mu_);
  state_.displayWidth = width;
  state_.displayHeight = height;
}

void StandinMediaEngine::setBackgroundView(void* view, const std::string& localUserId) {
  std::lock_guard<std::mutex> lock(mu_);
  state_.backgroundView = view;
  state_.backgroundUserId = localUserId;
}

void StandinMediaEngine::setLocalView(void* view) {
  std::lock_guard<std::mutex> lock(mu_);
  state_.localView = view;
}

// A null view removes the user's remote view; any other view sets or replaces it.
void StandinMediaEngine::setRemoteView(void* view, const std::string& userId) {
  std::lock_guard<std::mutex> lock(mu_);
  if (view == nullptr) {
    state_.remoteViews.erase(userId);
  } else {
    state_.remoteViews[userId] = view;
  }
}

// A second call while previewing does nothing, so onFirstLocalVideoFrame is reported once per
// preview, with the video size current at the call.
void StandinMediaEngine::startPreview() {
  int width = 0;
  int height = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (state_.previewing) {
      return;
    }
    state_.previewing = true;
    width = state_.width;
    height = state_.height;
  }
  // The camera's first frame.
  thread_.post([this, width, height] {
    if (VexoMediaEngineHandler* target = handler()) {
      target->onFirstLocalVideoFrame(width, height);
    }
  });
}

void StandinMediaEngine::stopPreview() {
  std::lock_guard<std::mutex> lock(mu_);
  state_.previewing = false;
}

bool StandinMediaEngine::muteLocalAudioStream(bool mute) {
  std::lock_guard<std::mutex> lock(mu_);
  state_.localAudioMuted = mute;
  return true;
}

void StandinMediaEngine::muteRemoteAudioStream(bool mute) {
  std::lock_guard<std::mutex> lock(mu_);
  state_.remoteAudioMuted = mute;
}

void StandinMediaEngine::muteLocalVideoStream(bool mute) {
  std::lock_guard<std::mutex> lock(mu_);
  state_.localVideoMuted = mute;
}

void StandinMediaEngine::muteRemoteVideoStream(bool mute) {
  std::lock_guard<std::mutex> lock(mu_);
  state_.remoteVideoMuted = mute;
}

// The camera toggle and the torch reset happen under the lock; the new camera is reported to the
// handler from thread_.
void StandinMediaEngine::switchCamera() {
  bool back = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    state_.backCamera = !state_.backCamera;
    if (!state_.backCamera) {
      state_.torch = false;  // the front camera has no torch
    }
    back = state_.backCamera;
  }
  thread_.post([this, back] {
    if (VexoMediaEngineHandler* target = handler()) {
      target->onUseBackCamera(back);
    }
  });
}

// On the front camera this answers false and leaves torch unchanged.
bool StandinMediaEngine::setTorch(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!state_.backCamera) {
    return false;
  }
  state_.torch = on;
  return true;
}

void StandinMediaEngine::swapScreen() {
  std::lock_guard<std::mutex> lock(mu_);
  state_.screensSwapped = !state_.screensSwapped;
}

void StandinMediaEngine::setCaptureVideoOrientation(int orientation) {
  std::lock_guard<std::mutex> lock(mu_);
  state_.orientation = orientation;
}

void StandinMediaEngine::setFrontCameraMirror(bool mirror) {
  std::lock_guard<std::mutex> lock(mu_);
  state_.frontMirror = mirror;
}

void StandinMediaEngine::setEnableSpeakerphone(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  state_.speakerphone = on;
}

bool StandinMediaEngine::isSpeakerphoneEnabled() {
  std::lock_guard<std::mutex> lock(mu_);
  return state_.speakerphone;
}

void StandinMediaEngine::sendVideoFrame(void*, int) {}

void StandinMediaEngine::registerLogCallback(VexoMediaEngineLogCallback callback) {
  std::lock_guard<std::mutex> lock(mu_);
  logCallback_ = callback;
}

// The level comes from the test control settings; local mute makes it 0 regardless.
int StandinMediaEngine::getAudioLevel() {
  const int level = standinSettings().localAudioLevel;
  std::lock_guard<std::mutex> lock(mu_);
  return state_.localAudioMuted ? 0 : level;
}

int StandinMediaEngine::setVideoBitrate(int startBitrate, int minBitrate, int maxBitrate) {
  // Negative values or min above max are refused with -1 and leave the stored bitrates unchanged;
  // start is not checked against min or max.
  if (startBitrate < 0 || minBitrate < 0 || maxBitrate < 0 || minBitrate > maxBitrate) {
    log(kLogError, "StandinMediaEngine::setVideoBitrate refused: start " + std::to_string(startBitrate) + ", min " +
                       std::to_string(minBitrate) + ", max " + std::to_string(maxBitrate));
    return -1;
  }
  std::lock_guard<std::mutex> lock(mu_);
  state_.startBitrate = startBitrate;
  state_.minBitrate = minBitrate;
  state_.maxBitrate = maxBitrate;
  return 0;
}

// Only a started peer connection reports; otherwise the call does nothing.
void StandinMediaEngine::simulateIceState(VEXO_ICE_CONNECTION_STATE state) {
  uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (pc_ && pc_->started) {
      generation = pc_->generation;
    }
  }
  if (generation != 0) {
    thread_.post([this, generation, state] { reportIceState(generation, state); });
  }
}

// Returns a copy; peerConnection, iceState and remoteCandidates are filled in from pc_ at the time
// of the call, with false, kNew and 0 when there is none.
StandinMediaEngine::State StandinMediaEngine::state() const {
  std::lock_guard<std::mutex> lock(mu_);
  State state = state_;
  state.peerConnection = pc_.has_value();
  state.iceState = pc_ ? pc_->ice : VEXO_ICE_CONNECTION_STATE::kNew;
  state.remoteCandidates = pc_ ? pc_->remoteCandidates.size() : 0;
  return state;
}

// Empty until gatherLocal has bound the socket.
std::vector<uint16_t> StandinMediaEngine::localPorts() const {
  std::lock_guard<std::mutex> lock(mu_);
  if (pc_ && pc_->socket) {
    return {pc_->socket->port()};
  }
  return {};
}

// The callback is copied under the lock and called outside it, so a callback that calls into this
// object does not block on mu_.
void StandinMediaEngine::log(int level, const std::string& text) {
  VexoMediaEngineLogCallback callback = nullptr;
  {
    std::lock_guard<std::mutex> lock(mu_);
    callback = logCallback_;
  }
  if (callback != nullptr) {
    callback(level, text.c_str());
  }
}

VexoMediaEngineHandler* StandinMediaEngine::handler() {
  std::lock_guard<std::mutex> lock(mu_);
  return handler_;
}

// Must be called with mu_ held. It answers null when pc_ is gone or belongs to another generation,
// which is how every task drops stale work.
StandinMediaEngine::PeerConnection* StandinMediaEngine::peerConnectionLocked(uint64_t generation) {
  return pc_ && pc_->generation == generation ? &*pc_ : nullptr;
}

// Runs on thread_. The settings are read once at the start. If the peer connection was replaced
// meanwhile, it returns without reporting anything.
void StandinMediaEngine::gatherLocal(uint64_t generation) {
  const StandinSettings settings = standinSettings();
  VexoSdpInfo sdp;
  std::vector<VexoCandidateInfo> candidates;
  std::string failure;
  {
    std::lock_guard<std::mutex> lock(mu_);
    PeerConnection* pc = peerConnectionLocked(generation);
    if (pc == nullptr) {
      return;
    }
    // With failLocalSdp set, no socket is bound and the step fails with code -1.
    auto socket = settings.failLocalSdp ? Expected<UdpSocket>(Result::failure(kLocalSdpFailed, "test control"))
                                        : UdpSocket::bindLoopback();
    if (!socket.ok()) {
      failure = socket.result().message();
    } else {
      const uint16_t port = socket->port();
      pc->socket.emplace(std::move(socket.value()));
      LocalSdpParams params;
      params.identity = pc->identity;
      // A remote offer that came first is answered; otherwise this side offers.
      params.isOffer = !(pc->remoteSet && pc->remoteIsOffer);
      params.withVideo = state_.video;
      params.port = port;
      params.candidates.push_back(hostCandidate(port, pc->identity.iceUfrag));
      sdp.sdp = writeLocalSdp(params);
      sdp.isOffer = params.isOffer;
      // The one candidate is labelled with the audio mid and media index 0, where writeLocalSdp
      // lists it.
      candidates.push_back(VexoCandidateInfo{kAudioMediaId, 0, params.candidates.front()});
      pc->statsPeriodMs = settings.statsPeriodMs;
      // The period is fixed when gathering runs; for example, 2000 ms gives a stats report every
      // two seconds for this connection.
      thread_.startRepeating(std::chrono::milliseconds(settings.statsPeriodMs), [this, generation] {
        // Posted first: the statistics' handler may release this object, after which nothing here is touched.
        thread_.post([this, generation] { reportMixerEvents(generation); });
        reportStats(generation);
      });
    }
  }
  // connectIfReady is posted because remote input may already have arrived. On failure the handler
  // still gets onLocalSdpCandidatesReady, with sdp and candidates unset and result -1.
  if (failure.empty()) {
    log(kLogInfo, "StandinMediaEngine local description ready, " + candidates.front().candidate);
    thread_.post([this, generation] { connectIfReady(generation); });
  } else {
    log(kLogError, "StandinMediaEngine local description failed: " + failure);
  }
  if (VexoMediaEngineHandler* target = handler()) {
    target->onLocalSdpCandidatesReady(sdp, candidates, failure.empty() ? 0 : kLocalSdpFailed);
  }
}

// Runs on thread_. A description that readRemoteSdp rejects is dropped together with the
// candidates passed with it, and remoteSet stays as it was. Candidates inside the description are
// placed by their media index, separate ones by their label. Problems are collected under the lock
// and logged after it is released.
void StandinMediaEngine::applyRemote(uint64_t generation, std::optional<VexoSdpInfo> sdp,
                                     std::vector<VexoCandidateInfo> candidates) {
  std::vector<std::string> problems;
  {
    std::lock_guard<std::mutex> lock(mu_);
    PeerConnection* pc = peerConnectionLocked(generation);
    if (pc == nullptr) {
      return;
    }
    // Counts candidates refused for an out-of-range section or a full section, so they are
    // reported as a single warning.
    size_t overBound = 0;
    if (sdp) {
      auto summary = readRemoteSdp(sdp->sdp);
      if (!summary) {
        problems.push_back("remote description is not SDP, ignored with its candidates");
        candidates.clear();
      } else {
        pc->remoteSet = true;
        pc->remoteIsOffer = sdp->isOffer;
        for (RemoteSdpCandidate& line : summary->candidates) {
          const auto mediaIndex = static_cast<int64_t>(line.mediaIndex);
          overBound += keepRemoteCandidateLocked(*pc, mediaIndex, std::move(line)) ? 0 : 1;
        }
      }
    }
    for (const VexoCandidateInfo& info : candidates) {
      if (auto candidate = readCandidate(info.candidate)) {
        overBound += keepRemoteCandidateLocked(*pc, info.label, std::move(*candidate)) ? 0 : 1;
      } else {
        problems.push_back("remote candidate dropped: " + info.candidate);
      }
    }
    if (overBound > 0) {
      problems.push_back("dropped " + std::to_string(overBound) +
                         " remote candidate(s): a peer connection keeps at most " +
                         std::to_string(kMostRemoteCandidatesPerSection) + " for each of its first " +
                         std::to_string(kMostRemoteMediaSections) + " media sections");
    }
  }
  for (const std::string& problem : problems) {
    log(kLogWarn, "StandinMediaEngine " + problem);
  }
  connectIfReady(generation);
}

// Refuses an index outside 0 to kMostRemoteMediaSections - 1, or a section already holding
// kMostRemoteCandidatesPerSection candidates. The per-section count only grows, so a full section
// refuses every later candidate for the life of this peer connection.
bool StandinMediaEngine::keepRemoteCandidateLocked(PeerConnection& pc, int64_t mediaIndex, IceCandidate candidate) {
  if (mediaIndex < 0 || mediaIndex >= static_cast<int64_t>(kMostRemoteMediaSections)) {
    return false;
  }
  size_t& kept = pc.remoteCandidatesPerSection[static_cast<size_t>(mediaIndex)];
  if (kept == kMostRemoteCandidatesPerSection) {
    return false;
  }
  ++kept;
  pc.remoteCandidates.push_back(std::move(candidate));
  return true;
}

// Moves from kNew to kChecking once the socket is bound, a remote description is set and at least
// one remote candidate is kept. Both gatherLocal and applyRemote lead here, so whichever finishes
// last triggers it, and the kNew check lets it happen once.
void StandinMediaEngine::connectIfReady(uint64_t generation) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    PeerConnection* pc = peerConnectionLocked(generation);
    if (pc == nullptr || !pc->socket || !pc->remoteSet || pc->remoteCandidates.empty() ||
        pc->ice != VEXO_ICE_CONNECTION_STATE::kNew) {
      return;
    }
    pc->ice = VEXO_ICE_CONNECTION_STATE::kChecking;
  }
  log(kLogDebug, "StandinMediaEngine ICE checking");
  thread_.post([this, generation] { reportConnected(generation); });
  if (VexoMediaEngineHandler* target = handler()) {
    target->OnIceConnectionChange(VEXO_ICE_CONNECTION_STATE::kChecking);
  }
}

// Completes the check only if nothing has changed the state since. The first kept remote candidate
// is taken as the remote side, and connectedAt starts the connected time the stats use.
void StandinMediaEngine::reportConnected(uint64_t generation) {
  std::string remote;
  bool firstRemoteFrame = false;
  int width = 0;
  int height = 0;
  std::string remoteUserId;
  {
    std::lock_guard<std::mutex> lock(mu_);
    PeerConnection* pc = peerConnectionLocked(generation);
    if (pc == nullptr || pc->ice != VEXO_ICE_CONNECTION_STATE::kChecking) {
      return;
    }
    pc->ice = VEXO_ICE_CONNECTION_STATE::kConnected;
    pc->connectedAt = std::chrono::steady_clock::now();
    const IceCandidate& selected = pc->remoteCandidates.front();
    remote = selected.address + ":" + std::to_string(selected.port);
    // A first remote frame is reported only with video on and remote video unmuted. It goes to the
    // first remote view's user in map order, or an empty id when none is set.
    firstRemoteFrame = state_.video && !state_.remoteVideoMuted;
    width = state_.width;
    height = state_.height;
    remoteUserId = state_.remoteViews.empty() ? std::string() : state_.remoteViews.begin()->first;
  }
  log(kLogInfo, "StandinMediaEngine ICE connected to " + remote);
  if (firstRemoteFrame) {
    // Posted, so the handler gets it after the kConnected change reported below.
    thread_.post([this, width, height, remoteUserId] {
      if (VexoMediaEngineHandler* target = handler()) {
        target->onFirstRemoteVideoFrame(width, height, remoteUserId);
      }
    });
  }
  if (VexoMediaEngineHandler* target = handler()) {
    target->OnIceConnectionChange(VEXO_ICE_CONNECTION_STATE::kConnected);
  }
}

// Applies whatever state the test control asks for, without checking the transition. connectedAt
// is set only the first time kConnected is reached, so the connected time is never restarted.
void StandinMediaEngine::reportIceState(uint64_t generation, VEXO_ICE_CONNECTION_STATE state) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    PeerConnection* pc = peerConnectionLocked(generation);
    if (pc == nullptr) {
      return;
    }
    pc->ice = state;
    if (state == VEXO_ICE_CONNECTION_STATE::kConnected && !pc->connectedAt) {
      pc->connectedAt = std::chrono::steady_clock::now();
    }
  }
  log(kLogInfo, "StandinMediaEngine ICE state " + std::to_string(static_cast<int>(state)));
  if (VexoMediaEngineHandler* target = handler()) {
    target->OnIceConnectionChange(state);
  }
}

// Called by the repeating task on thread_; does nothing before the local socket exists.
void StandinMediaEngine::reportStats(uint64_t generation) {
  const StandinSettings settings = standinSettings();
  VexoStats stats;
  VexoStatistics statistics;
  {
    std::lock_guard<std::mutex> lock(mu_);
    PeerConnection* pc = peerConnectionLocked(generation);
    if (pc == nullptr || !pc->socket) {
      return;  // no local description yet
    }
    const bool connected =
        pc->ice == VEXO_ICE_CONNECTION_STATE::kConnected || pc->ice == VEXO_ICE_CONNECTION_STATE::kCompleted;
    StandinStatsInput input;
    input.periodMs = pc->statsPeriodMs;
    input.connected = connected;
    if (pc->connectedAt) {
      input.connectedMs =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - *pc->connectedAt)
              .count();
    }
    input.video = state_.video;
    input.localAudioMuted = state_.localAudioMuted;
    input.localVideoMuted = state_.localVideoMuted;
    input.remoteAudioMuted = state_.remoteAudioMuted;
    input.remoteVideoMuted = state_.remoteVideoMuted;
    input.width = state_.width;
    input.height = state_.height;
    input.fps = state_.fps;
    input.videoBitrateKbps = state_.startBitrate;
    input.localAudioLevel = settings.localAudioLevel;
    input.localPort = pc->socket ? pc->socket->port() : 0;
    // The remote address and port are filled in only while connected, from the first kept remote
    // candidate.
    if (connected && !pc->remoteCandidates.empty()) {
      input.remoteAddress = pc->remoteCandidates.front().address;
      input.remotePort = pc->remoteCandidates.front().port;
    }
    // pc->totals belongs to the peer connection and is passed to every call, so it lasts across
    // periods and starts over with a new connection.
    fillStandinStats(input, pc->totals, stats, statistics);
  }
  if (VexoMediaEngineHandler* target = handler()) {
    target->onRtcStats(stats, statistics);
  }
}

// Runs on thread_ after each stats report, but only while connected or completed. The first time
// the background view, its user id and a positive video size are all set, it reports the own
// user's video once through onUserPublishVideo. On other ticks it reports an active speaker when
// local audio is unmuted and the level is at least 21; for example, a level of 30 gives an event
// each period and 20 gives none.
void StandinMediaEngine::reportMixerEvents(uint64_t generation) {
  // The level from which the engine counts the own user among the speakers.
  constexpr int kSpeakingLevel = 21;
  const StandinSettings settings = standinSettings();
  std::optional<std::pair<std::string, std::pair<int, int>>> ownWindow;
  bool speaking = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    PeerConnection* pc = peerConnectionLocked(generation);
    if (pc == nullptr ||
        !(pc->ice == VEXO_ICE_CONNECTION_STATE::kConnected || pc->ice == VEXO_ICE_CONNECTION_STATE::kCompleted)) {
      return;
    }
    if (!pc->layoutReported && state_.backgroundView != nullptr && !state_.backgroundUserId.empty() &&
        state_.width > 0 && state_.height > 0) {
      pc->layoutReported = true;
      // layoutReported makes this a one-time report per peer connection, and that tick skips the
      // speaker check.
      ownWindow.emplace(state_.backgroundUserId, std::make_pair(state_.width, state_.height));
    } else {
      speaking = !state_.localAudioMuted && settings.localAudioLevel >= kSpeakingLevel;
    }
  }
  VexoMediaEngineHandler* target = handler();
  if (target == nullptr) {
    return;
  }
  if (ownWindow) {
    const auto [width, height] = ownWindow->second;
    target->onUserPublishVideo(ownWindow->first, 0, 0, 0, width, height, width, height, false);
  } else if (speaking) {
    // The speaker list is passed empty.
    target->onActiveSpeakerDetected({});
  }
}

}  // namespace doridoraz
