#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/vexo_media_engine.h"
#include "engine/vexo_media_engine_handler.h"
#include "mediaengine/local_identity.h"
#include "mediaengine/media_thread.h"
#include "mediaengine/sdp_reader.h"
#include "mediaengine/standin_stats.h"
#include "mediaengine/udp_socket.h"

namespace doridoraz {

// Our stand-in for the closed media engine, for Linux, where the real one does not exist. It keeps the state the
// engine sets (profiles, views, preview, mute, camera, speaker), negotiates like a real media engine (a local offer
// with one host candidate on a UDP port really bound on 127.0.0.1, ICE "connected" once it has the remote
// description and a remote candidate), and reports nominal statistics on a timer. It moves no audio or video.
//
// Made by the module's entry point (or directly, in tests); belongs to its caller until release(). Operations may
// be called from any thread and return at once; every handler callback comes on the object's own media thread,
// never while the object holds its lock. The object's test hooks are reached through the module's control
// (standin_control.h) and the accessors below.
class StandinMediaEngine final : public VexoMediaEngine {
 public:
  // The most remote candidates a peer connection keeps for one media section, and the sections it keeps them for
  // (indexes 0 to 15): the rest are dropped, so that a peer that sends candidates without end costs bounded memory.
  // A candidate message names its section by index; a candidate line of a description belongs to the section that
  // lists it.
  static constexpr size_t kMostRemoteCandidatesPerSection = 64;
  static constexpr size_t kMostRemoteMediaSections = 16;

  StandinMediaEngine();
  StandinMediaEngine(const StandinMediaEngine&) = delete;
  StandinMediaEngine& operator=(const StandinMediaEngine&) = delete;

  // Stops the media thread (joined, unless release() is called on it), closes the sockets and deletes the object.
  void release() override;
  void registerHandler(VexoMediaEngineHandler* handler) override;
  // Closes the peer connection and its socket and stops preview and statistics; init() may follow.
  void deinit() override;
  // 0; -1 when the test control asks for a failure.
  int init() override;
  void setChannelProfile(int profile, bool video, bool audio) override;
  void setTransportProfile(int profile) override;
  void setAudioOutputVolume(double volume) override;
  void setVideoProfile(int width, int height, int fps) override;
  // True, after closing an earlier peer connection; false before init() or when the test control asks for it.
  bool createPeerConnection(const VexoPeerConnectionConfig& config) override;
  void closePeerConnection() override;
  // Binds the UDP port and reports the local description with its candidate (onLocalSdpCandidatesReady, result 0;
  // an empty description, no candidates and -1 when binding fails), then statistics every period. Ignored without
  // a peer connection or when already started.
  void startPeerConnection() override;
  // A description that does not read as SDP is logged and ignored; candidates that do not read are dropped.
  void setRemoteSdpCandidates(const VexoSdpInfo& sdp, const std::vector<VexoCandidateInfo>& candidates) override;
  void setRemoteSdp(const VexoSdpInfo& sdp) override;
  void addRemoteCandidate(const VexoCandidateInfo& candidate) override;
  void setDisplayPixel(int width, int height) override;
  void setBackgroundView(void* view, const std::string& localUserId) override;
  void setLocalView(void* view) override;
  // A null view forgets the user's view.
  void setRemoteView(void* view, const std::string& userId) override;
  void startPreview() override;
  void stopPreview() override;
  bool muteLocalAudioStream(bool mute) override;
  void muteRemoteAudioStream(bool mute) override;
  void muteLocalVideoStream(bool mute) override;
  void muteRemoteVideoStream(bool mute) override;
  // Turns to the other camera (front first) and reports onUseBackCamera.
  void switchCamera() override;
  // True when the back camera (which has the torch) is in use; false on the front camera.
  bool setTorch(bool on) override;
  void swapScreen() override;
  void setCaptureVideoOrientation(int orientation) override;
  void setFrontCameraMirror(bool mirror) override;
  void setEnableSpeakerphone(bool on) override;
  bool isSpeakerphoneEnabled() override;
  // Frames are taken and dropped: nothing is sent.
  void sendVideoFrame(void* frame, int rotation) override;
  void registerLogCallback(VexoMediaEngineLogCallback callback) override;
  // The simulated microphone's level (test control), 0 while muted.
  int getAudioLevel() override;
  // 0; -1 for a negative value or a minimum above the maximum.
  int setVideoBitrate(int startBitrate, int minBitrate, int maxBitrate) override;

  // Reports state on the media thread as the network would, when a peer connection has been started (the test
  // control's reportIceState). Any thread.
  void simulateIceState(VEXO_ICE_CONNECTION_STATE state);

  // What the engine has set, for tests. Any thread.
  struct State {
    bool initialized = false;
    int channelProfile = 0;
    bool video = false;
    bool audio = true;
    int transportProfile = 0;
    double outputVolume = 1.0;
    int width = 360, height = 640, fps = 20;
    int startBitrate = 0, minBitrate = 0, maxBitrate = 0;
    int displayWidth = 0, displayHeight = 0;
    int orientation = 0;
    bool frontMirror = false;
    bool backCamera = false;
    bool torch = false;
    bool screensSwapped = false;
    void* localView = nullptr;
    void* backgroundView = nullptr;
    std::string backgroundUserId;
    std::map<std::string, void*> remoteViews;
    bool previewing = false;
    bool localAudioMuted = false, remoteAudioMuted = false, localVideoMuted = false, remoteVideoMuted = false;
    bool speakerphone = false;
    bool peerConnection = false;
    VEXO_ICE_CONNECTION_STATE iceState = VEXO_ICE_CONNECTION_STATE::kNew;
    size_t remoteCandidates = 0;  // kept by the peer connection
  };
  State state() const;
  // The UDP ports bound for the peer connection; empty before it is started and after it is closed.
  std::vector<uint16_t> localPorts() const;
  std::thread::id mediaThreadId() const { return thread_.id(); }

 private:
  // One peer connection, from createPeerConnection to closePeerConnection.
  struct PeerConnection {
    // Defined out of line: clang does not see a nested class with member initializers as default-constructible
    // while the enclosing class is incomplete, and optional<PeerConnection>::emplace() is then rejected.
    PeerConnection();

    uint64_t generation = 0;  // tells tasks of an earlier connection apart
    LocalIdentity identity;
    bool started = false;
    // Bound once the local description is ready (and only then).
    std::optional<UdpSocket> socket;
    bool remoteSet = false;
    bool remoteIsOffer = false;
    std::vector<IceCandidate> remoteCandidates;
    // How many of remoteCandidates each media section gave.
    std::array<size_t, kMostRemoteMediaSections> remoteCandidatesPerSection{};
    VEXO_ICE_CONNECTION_STATE ice = VEXO_ICE_CONNECTION_STATE::kNew;
    // When ICE first connected; absent before.
    std::optional<std::chrono::steady_clock::time_point> connectedAt;
    int statsPeriodMs = 0;
    StandinStatsTotals totals;
    // The own window of the mixed layout has been reported.
    bool layoutReported = false;
  };

  ~StandinMediaEngine() override;

  void log(int level, const std::string& text);
  VexoMediaEngineHandler* handler();
  // The peer connection of generation, if it is still the current one. Requires mu_.
  PeerConnection* peerConnectionLocked(uint64_t generation);
  void closePeerConnectionLocked();
  // Keeps candidate of the media section at mediaIndex, unless that section is past the sections kept or has given
  // as many as are kept: false then.
  static bool keepRemoteCandidateLocked(PeerConnection& pc, int64_t mediaIndex, IceCandidate candidate);
  // Queues the remote description (if any) and candidates for the current peer connection; without one, logs
  // "StandinMediaEngine::<operation> without a peer connection, ignored".
  void postRemote(const char* operation, std::optional<VexoSdpInfo> sdp, std::vector<VexoCandidateInfo> candidates);

  // Tasks on the media thread. Each calls the handler at most once, as its last step, so that a handler that
  // releases the object from the callback never returns into a deleted object.
  void gatherLocal(uint64_t generation);
  void applyRemote(uint64_t generation, std::optional<VexoSdpInfo> sdp, std::vector<VexoCandidateInfo> candidates);
  void connectIfReady(uint64_t generation);
  void reportConnected(uint64_t generation);
  void reportIceState(uint64_t generation, VEXO_ICE_CONNECTION_STATE state);
  void reportStats(uint64_t generation);
  // What the service's mixer tells a connected engine, one event a period: first, once a background view is set,
  // the own window of the mixed layout (the whole picture, the only one the stand-in knows); then, while the
  // microphone picks up speech, an active-speaker report (the engine adds the own user).
  void reportMixerEvents(uint64_t generation);

  mutable std::mutex mu_;
  // Guarded by mu_.
  VexoMediaEngineHandler* handler_ = nullptr;
  VexoMediaEngineLogCallback logCallback_ = nullptr;
  State state_;
  std::optional<PeerConnection> pc_;
  uint64_t nextGeneration_ = 1;

  MediaThread thread_;
};

}  // namespace doridoraz
