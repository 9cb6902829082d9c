#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "engine/i_ping_callback.h"
#include "engine/vexo_call_mgr.h"
#include "engine/vexo_call_mgr_handler.h"
#include "engine/vexo_channel_mgr.h"
#include "engine/vexo_channel_mgr_handler.h"
#include "engine/vexo_get_4g_phone_number_callback.h"
#include "engine/vexo_get_4g_phonenumber.h"
#include "engine/vexo_join_channel_config.h"
#include "engine/vexo_media_engine_handler.h"
#include "engine/vexo_message_mgr.h"
#include "engine/vexo_message_mgr_handler.h"
#include "engine/vexo_native_engine.h"
#include "engine/vexo_ping_workers.h"
#include "engine/vexo_signaling_channel_config.h"
#include "engine/vexo_stats.h"
#include "engine/vexo_test_speed_results.h"

namespace doridoraz {

class VexoGet4gPhoneNumberLookups;
class VexoMediaEngine;
class VexoQeUpload;
class VexoSignalingChannelMgr;
struct VexoPeerConnectionConfig;

// The waits of an engine and its managers; the defaults are the service's values, tests shorten them.
struct VexoNativeEngineOptions {
  VexoChannelMgrOptions channelMgr;  // the join and leave guards (15 s each)
  VexoCallMgrOptions callMgr;        // the call guard (60 s until setCallTimeout)
  VexoMessageMgrOptions messageMgr;  // the SDP guard (15 s)
  // How long leaveChannel waits for the answer to "leaveChannel".
  std::chrono::milliseconds leaveAnswerWait{3000};
  // The relay speed-test workers.
  int32_t pingTailLimit = VexoPingWorkers::kTailLimit;
  std::chrono::milliseconds pingReceiveWait{10};
  // The cellular number lookups.
  VexoGet4gPhoneNumber::Timeouts phoneNumberTimeouts;
  // Lets the number lookups and the speed tests reach 127.0.0.0/8, which they refuse otherwise (tests set it to
  // reach servers of their own).
  bool allowLoopbackProbes = false;
};

// The options of the engines that VexoNativeEngine_getInstance makes from now on (the defaults until set). For
// tests and hosts that drive the engine through its entry points; set before the engine is made. Any thread.
void setVexoNativeEngineInstanceOptions(VexoNativeEngineOptions options);
VexoNativeEngineOptions vexoNativeEngineInstanceOptions();

// The native engine: turns the bridge's calls into channel, call and media message requests and media engine
// operations, and the managers' and the media engine's callbacks into event handler calls. It owns the signaling
// channel, the three managers, the three relay speed-test workers, the number lookups and the analytics builder
// (all made by initialize), and, from initMediaEngine to deInitMediaEngine, one media engine object.
// Made and deleted through VexoNativeEngine_getInstance / VexoNativeEngine_deleteInstance (tests may own one).
//
// Threads and locks:
// - Operations come on the bridge's threads. The join, the leave, the call operations and the media operations that
//   act on views, preview, mute, camera and speaker hold opMu_, a recursive mutex, for their whole run, so that an
//   operation may call another and a handler called under it may call back. leaveChannel releases it once the leave
//   has gone out, before it waits for the answer (unless its caller holds it too). The other operations set single
//   fields or pass straight through.
// - Every call into the media engine goes through withMedia, which holds mediaGate_ shared; deInitMediaEngine and
//   the destructor take it exclusively only to forget the object, then release it outside the gate. So no call
//   can reach a released media engine, and a media engine thread that calls the engine back (a handed-off frame
//   returning through sendVideoFrame) never waits for a release that is joining it.
// - Manager callbacks come on the thread that delivers received messages and on the managers' guard threads; media
//   engine callbacks on the media engine's threads; speed-test and lookup results on their workers. They take
//   opMu_ only to hand a join answer or the remote SDP to the media engine, in order with the operations, and call
//   the event handler synchronously on their own thread.
// - The engine's state is guarded by stateMu_, a leaf lock that is never held while anything is called out;
//   single flags are atomic. The leave wait has its own mutex, which onLeaveChannel takes without opMu_.
// - The managers and workers exist from initialize until the destructor and are not replaced in between.
class VexoNativeEngineImpl final : public VexoNativeEngine,
                                   public VexoMediaEngineHandler,
                                   public VexoChannelMgrHandler,
                                   public VexoMessageMgrHandler,
                                   public VexoCallMgrHandler,
                                   public VexoGet4gPhoneNumberCallback,
                                   public IPingCallback {
 public:
  // The service id the signaling channel reports under.
  static constexpr const char* kSignalingServiceId = "lvcslsh3";
  // The source tag of every message the bridge delivers.
  static constexpr const char* kBridgeSourceTag = "quillrun";

  explicit VexoNativeEngineImpl(VexoNativeEngineOptions options = {});
  // Releases a media engine still held, then stops the speed-test workers and the lookups and deletes the managers,
  // the signaling channel and the analytics builder, in that order, so that no thread calls back afterwards.
  ~VexoNativeEngineImpl() override;
  VexoNativeEngineImpl(const VexoNativeEngineImpl&) = delete;
  VexoNativeEngineImpl& operator=(const VexoNativeEngineImpl&) = delete;

  // VexoNativeEngine: life cycle and media control (vexo_native_engine_impl.cc, vexo_native_engine_impl_media.cc).
  std::string getVersion() override;
  // Makes the signaling channel (reporting to the handler registered now), the managers, the speed-test workers,
  // the lookups and the analytics builder; 0. A second call changes nothing and answers -1.
  int32_t initialize(VexoSignalingChannelConfig& config) override;
  // 0 when a media engine is ready (also when one was already); -3 when none could be made; -1 when it failed to
  // start, in which case it is released at once, so that the next call tries a fresh one.
  int32_t initMediaEngine() override;
  void deInitMediaEngine() override;
  int32_t registerHandler(VexoNativeEngineEventHandler* handler) override;
  int32_t unRegisterHandler() override;
  void changeUserId(const std::string& userId) override;
  void setCallTimeout(int seconds) override;
  void setBroadcastRole(int role) override;
  int32_t setChannelProfile(VexoChannelProfile profile, bool isVideoCall, bool isAudioCall) override;
  int32_t setTransportProfile(VexoTransportProfile profile) override;
  void setCaptureVideoOrientation(int orientation) override;
  void setFrontCameraMirror(bool on) override;
  int32_t setVideoMinMaxBitrate(int minimum, int maximum) override;
  int32_t setVideoProfile(VexoVideoProfile profile, bool swapWidthAndHeight) override;
  void setAudioOutputVolume(double volume) override;

  // Channel join and leave (vexo_native_engine_impl_join.cc).
  std::string createChannel(const std::string& bizId) override;
  int32_t joinChannel(const std::string& channelId) override;
  // Waits at most the leave answer wait (3 s) for the answer, unless nothing could be sent.
  int32_t leaveChannel(const std::string& exten) override;

  // Media control (vexo_native_engine_impl_media.cc).
  int32_t setLocalView(void* view) override;
  int32_t setRemoteView(void* view, const std::string& remoteUserId) override;
  int32_t setDisplayPixel(int width, int height) override;
  int32_t setBackgroundView(void* view) override;
  int32_t startPreview() override;
  int32_t stopPreview() override;
  int32_t muteLocalAudioStream(bool mute) override;
  int32_t muteRemoteAudioStream(bool mute) override;
  int32_t muteLocalVideoStream(bool mute) override;
  int32_t muteRemoteVideoStream(bool mute) override;
  int32_t switchMedia(const std::string& channelId, const std::string& userId, int type, int enable) override;
  int32_t switchCamera() override;
  int32_t setTorch(bool on) override;
  int32_t swapScreen() override;
  int32_t enableFaceBeauty(bool on) override;
  int32_t queryUserInChannel(bool on) override;
  int32_t setEnableSpeakerphone(bool on) override;
  bool isSpeakerphoneEnabled() override;
  void setAVCaptureCallbackSwitch(int type, bool enabled) override;
  int32_t sendVideoFrame(void* frame, int rotation) override;
  int32_t setBroadcastConfig(const VexoBroadcastConfig& config) override;
  int32_t setVideoLayout(const VexoVideoLayout& layout) override;

  // Call operations (vexo_native_engine_impl_calls.cc).
  int32_t call(const std::string& channelId, const std::string& remoteUserId, const std::string& exten) override;
  int32_t callDevices(VexoCallDevicesInfo& info) override;
  int32_t callPstn(const std::string& channelId, const std::string& phoneNumber, const std::string& mcuNumber,
                   const std::string& userId, const std::string& exten) override;
  int32_t answer(const std::string& channelId, const std::string& callId, const std::string& remoteUserId, int answer,
                 const std::string& exten) override;
  int32_t kick(const std::string& channelId, const std::string& remoteUserId, const std::string& exten) override;
  int32_t cancelCall(const std::string& channelId, const std::string& remoteUserId, const std::string& exten) override;
  int32_t cancelCallDevices(VexoCallDevicesInfo& info) override;
  int32_t cancelCallPstn(const std::string& channelId, const std::string& phoneNumber, const std::string& mcuNumber,
                         const std::string& userId, const std::string& exten) override;
  int32_t invite(const std::string& channelId, const std::string& remoteUserId, const std::string& exten) override;
  int32_t getChannelUserList(const std::string& channelId) override;
  void onRecvSignalingMessage(const std::string& message) override;

  // VexoMediaEngineHandler (negotiation and statistics in vexo_native_engine_impl_negotiation.cc and
  // vexo_native_engine_impl_stats.cc, the rest in vexo_native_engine_impl_events.cc).
  void onLocalSdpReady(const std::string& sdp, bool isOffer) override;
  void onLocalCandidateReady(const std::string& mediaId, int lineIndex, const std::string& candidate) override;
  void onLocalSdpCandidatesReady(const VexoSdpInfo& sdp, const std::vector<VexoCandidateInfo>& candidates,
                                 int result) override;
  void OnIceConnectionChange(VEXO_ICE_CONNECTION_STATE state) override;
  void onFirstLocalVideoFrame(int width, int height) override;
  void onFirstRemoteVideoFrame(int width, int height, const std::string& userId) override;
  void onUserPublishVideo(std::string userId, int positionX, int positionY, int positionZ, int width, int height,
                          int bgWidth, int bgHeight, bool requestView) override;
  void onUserUnpublishVideo(std::string userId) override;
  void onShowBackgroundView() override;
  void onHideBackgroundView() override;
  void onRtcStats(const VexoStats& stats, const VexoStatistics& statistics) override;
  void onVideoFrameCaptured(void* frame, int rotation) override;
  void onAudioFrameProcess(bool flag, int16_t* samples, unsigned long sampleCount, int samplingFrequency,
                           bool isStereo) override;
  void onUseBackCamera(bool back) override;
  void onVideoResolutionChanged(int width, int height) override;
  void onActiveSpeakerDetected(std::vector<std::string> userIds) override;

  // VexoChannelMgrHandler (join and leave answers in vexo_native_engine_impl_join.cc, the rest in
  // vexo_native_engine_impl_events.cc).
  void onJoinChannel(const std::string& channelId, int result, const VexoChannelConfig& config) override;
  void onLeaveChannel(const std::string& channelId, int result, const std::string& exten) override;
  void onUserJoinedChannel(const std::string& channelId, const std::string& userId) override;
  void onUserLeftChannel(const std::string& channelId, const std::string& userId, int userStatus,
                         const std::string& exten) override;
  void onChannelClosed(const std::string& channelId, const std::string& reason, int status,
                       const std::string& exten) override;
  void onChannelUserList(const std::vector<VexoNativeEngineUserInfo>& users) override;
  void onConfigUpdate(const VexoChannelConfig& config) override;
  void onUserMutedLocal(const std::string& channelId, const std::string& userId, int muteType, bool mute,
                        const std::string& exten) override;
  void onUserSwitchedMedia(const std::string& channelId, const std::string& userId, int type, bool enable,
                           const std::string& exten) override;
  void onUserDisconnected(const std::string& channelId, const std::string& userId, const std::string& exten) override;

  // VexoMessageMgrHandler.
  void onReceiveSdpCandidates(const std::string& channelId, const VexoSdpInfo& sdp,
                              const std::vector<VexoCandidateInfo>& candidates) override;
  void onReceiveSdp(const std::string& channelId, const VexoSdpInfo& sdp) override;
  void onReceiveCandidate(const std::string& channelId, const VexoCandidateInfo& candidate) override;
  void onPingTurnRequest(const VexoTestSpeedResults& request) override;
  void onRestart(const std::string& channelId) override;
  void onDisableFaceBeauty(bool disable) override;
  void onDisableVideoPreProcess(bool disable) override;
  void onRequest4gPhoneNumber(const VexoGet4GPhoneNumberParams& params) override;
  void onSwitchMedia(const std::string& channelId, const std::string& userId, int type, int enable) override;

  // VexoCallMgrHandler (vexo_native_engine_impl_events.cc).
  void onCall(const std::string& channelId, const std::string& callId, const std::string& calleeUserId, int errorCode,
              const std::string& errorMessage, const std::string& exten) override;
  void onCalled(const std::string& serviceName, const std::string& channelId, const std::string& callId,
                const std::string& callerUserId, bool isVideoCall, int role, const std::string& callType,
                const std::string& bizId, const std::string& exten) override;
  void onAnswer(const std::string& channelId, const std::string& callId, int errorCode, const std::string& errorMessage,
                const std::string& exten) override;
  void onAnswered(const std::string& channelId, const std::string& callId, const std::string& calleeUserId, int answer,
                  int role, const std::string& exten) override;
  void onInvite(const std::string& channelId, const std::string& callId, const std::string& calleeUserId, int errorCode,
                const std::string& errorMessage, const std::string& exten) override;
  void onInvited(const std::string& serviceName, const std::string& channelId, const std::string& callId,
                 const std::string& callerUserId, bool isVideoCall, const std::string& bizId,
                 const std::string& exten) override;
  void onKicked(const std::string& channelId, const std::string& kickingUserId, const std::string& exten) override;
  void onKick(const std::string& channelId, const std::string& kickedUserId, int errorCode,
              const std::string& errorMessage, const std::string& exten) override;
  void onCanceledCall(const std::string& channelId, const std::string& callerUserId, int reason,
                      const std::string& exten) override;
  void onCancelCall(const std::string& channelId, const std::string& calleeUserId, int errorCode,
                    const std::string& errorMessage, const std::string& exten) override;
  void onCallTimeout(const std::string& channelId, const std::string& calleeUserId) override;
  void onRinging(const std::string& channelId, const std::string& callId, const std::string& userId,
                 const std::string& deviceId, const std::string& exten) override;

  // VexoGet4gPhoneNumberCallback: the lookup's answer goes back to the server.
  void onGet4gPhoneNumberResult(const std::string& result) override;
  // IPingCallback: the engine's own relay tests become the "ts" analytics record, the server's go back to it.
  void onPingResult(const VexoTestSpeedResults& results) override;

 private:
  VexoNativeEngineEventHandler* handler() const { return eventHandler_.load(); }
  // Runs use(mediaEngine) when a media engine is held and answers whether one was. Any thread; not from inside a
  // media engine call.
  template <typename Use>
  bool withMedia(Use&& use) {
    std::shared_lock<std::shared_mutex> gate(mediaGate_);
    if (mediaEngine_ == nullptr) {
      return false;
    }
    use(*mediaEngine_);
    return true;
  }
  bool hasMedia() {
    return withMedia([](VexoMediaEngine&) {});
  }
  // Forgets the media engine and answers it (null when none was held); the caller releases it.
  VexoMediaEngine* takeMedia();
  // Copies under stateMu_.
  VexoSignalingChannelConfig config();
  std::string currentChannelId();
  bool hasCurrentChannel() { return !currentChannelId().empty(); }
  // The event handler for a peer event of the channel, which is told only while a channel is current; null
  // otherwise, and without a handler.
  VexoNativeEngineEventHandler* channelEventHandler() {
    VexoNativeEngineEventHandler* eventHandler = handler();
    return eventHandler != nullptr && hasCurrentChannel() ? eventHandler : nullptr;
  }
  VexoJoinChannelConfig channel();
  std::string lastCallId();
  // The analytics record of an engine operation: sendVexoAPIQEData with the user, device and current channel.
  void sendApiRecord(const std::string& text);
  void sendApiRecord(const std::string& channelId, const std::string& text);

  // Connection steps and relay tests (vexo_native_engine_impl_negotiation.cc).
  // Records the cost of one connection step since the previous one ("1" join answer to "4" first ICE connection).
  void uploadIceCostTimeQeData(const char* val, const char* step);
  // The record of the whole connection, from the join to the first ICE connection.
  void uploadIceTotalCostQeData();
  // Starts a relay test of list on the worker of reason, unless the list is empty or that worker is busy.
  void pingTurnSpeedTest(VEXO_PINGTEST_TURN_REASON reason, const VexoTestSpeedResults& list);
  // The relay test after a failure: only once joined and while the server allows automatic tests.
  void pingRelaysAfterFailure();
  void sendStatus(int32_t userStatus);
  void onIceConnected();
  void onIceFailed();
  void onIceDisconnected();
  // Whether a remote description received for channelId belongs to the current channel; one for another channel,
  // or while there is none, is logged and dropped.
  bool isForCurrentChannel(const std::string& channelId);
  // Whether a remote SDP received for channelId goes to the media engine: the SDP guard's time-out marker is
  // reported to the handler as onError(kRemoteSdpTimeout) instead, and one for another channel is dropped.
  bool acceptRemoteSdp(const std::string& channelId);

  // The join answer (vexo_native_engine_impl_join.cc).
  void refuseJoin(int result, const VexoChannelConfig& config);
  // Takes the relay servers and settings of an accepted join answer; the peer connection's record.
  VexoPeerConnectionConfig acceptJoin(const VexoChannelConfig& config);
  // Makes and starts the peer connection; false when the media engine refused it.
  bool startPeerConnection(const VexoPeerConnectionConfig& pcConfig);

  // Statistics (vexo_native_engine_impl_stats.cc).
  void sendStatisticsRecord(const VexoStatistics& statistics);
  // The quality to report for one statistics interval: 0 good, 1 fair, 2 poor.
  int lastmileQuality(const VexoStatistics& statistics);
  // Whole seconds since the call's media started: its first remote frame, else its first ICE connection; 0 before.
  int64_t callDurationSeconds();

  const VexoNativeEngineOptions options_;

  std::atomic<VexoNativeEngineEventHandler*> eventHandler_{nullptr};

  std::shared_mutex mediaGate_;
  // Owned from initMediaEngine to deInitMediaEngine. Guarded by mediaGate_.
  VexoMediaEngine* mediaEngine_ = nullptr;

  // The operation lock.
  std::recursive_mutex opMu_;

  // Made by initialize (under opMu_), deleted by the destructor; not replaced in between.
  std::unique_ptr<VexoSignalingChannelMgr> signaling_;
  std::unique_ptr<VexoCallMgr> callMgr_;
  std::unique_ptr<VexoChannelMgr> channelMgr_;
  std::unique_ptr<VexoMessageMgr> messageMgr_;
  std::unique_ptr<VexoQeUpload> qeUpload_;
  std::unique_ptr<VexoPingWorkers> pingWorkers_;
  std::unique_ptr<VexoGet4gPhoneNumberLookups> phoneLookups_;
  std::atomic<bool> initialized_{false};

  std::mutex stateMu_;
  // Guarded by stateMu_.
  VexoSignalingChannelConfig config_;
  VexoJoinChannelConfig channel_;
  // The latest channel ids this engine made with createChannel, oldest first: joining one of them makes this side
  // the creator. A call joins the channel it makes at once, so only the latest few are kept, not one per call ever.
  static constexpr size_t kRememberedCreatedChannels = 16;
  std::deque<std::string> createdChannels_;
  VexoTestSpeedResults relayList_;
  std::deque<int32_t> frameRateWindow_;
  std::string lastCallId_;
  // The channel of the latest leave: the one that the channel manager's leave guard waits for.
  std::string leftChannelId_;
  int32_t speedTestInterval_ = 10;
  // Monotonic milliseconds (ATimeMillis) of the current call; 0 when not yet.
  uint64_t joinStartMs_ = 0;
  uint64_t stepTimeMs_ = 0;
  uint64_t firstRemoteFrameMs_ = 0;
  uint64_t iceConnectedMs_ = 0;

  // Single flags and figures, read and written from several threads.
  std::atomic<bool> videoCaptureHandOff_{false};
  std::atomic<bool> firstRemoteFrameReported_{false};
  std::atomic<bool> faceBeauty_{false};
  std::atomic<bool> faceBeautyDisabledByServer_{false};
  std::atomic<bool> backCamera_{false};
  std::atomic<bool> frontCameraMirror_{false};
  std::atomic<bool> iceConnectedOnce_{false};
  std::atomic<bool> iceFailed_{false};
  std::atomic<bool> calling_{false};
  std::atomic<bool> enss_{false};
  std::atomic<bool> joined_{false};
  std::atomic<bool> autoSpeedTestOff_{false};
  std::atomic<bool> localAudioMuted_{false};
  std::atomic<int32_t> kickAllowed_{0};
  std::atomic<int32_t> lastIceState_{0};
  // Capture timing of handed-off frames: the time of the latest tenth frame (0 when none is pending), the frame
  // counter and the last processing delay.
  std::atomic<uint64_t> captureNoteMs_{0};
  std::atomic<int32_t> captureCounter_{0};
  std::atomic<int32_t> frameProcessDelayMs_{0};

  // The leave wait.
  std::mutex leaveMu_;
  std::condition_variable leaveAnswered_;
  // Guarded by leaveMu_.
  bool leaveAnsweredFlag_ = false;
};

}  // namespace doridoraz
