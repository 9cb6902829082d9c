#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bridge/EventLoop.h"
#include "bridge/NSString_StdString.h"
#include "bridge/VEXOManagerProtocol.h"
#include "bridge/VexoEngineDelegate.h"
#include "bridge/VexoManagerLiveOption.h"
#include "engine/vexo_broadcast_config.h"
#include "engine/vexo_call_devices_info.h"
#include "engine/vexo_engine_enums.h"
#include "engine/vexo_native_engine.h"
#include "engine/vexo_native_engine_event_handler.h"
#include "engine/vexo_video_layout.h"
#include "platform/export.h"

namespace doridoraz {

class Looper;

// Session retries allowed after each successful join, when the engine asks for a restart in broadcast mode.
// Read at each use.
extern std::atomic<int32_t> kMaxRetryConnectTimes;
// How many times in all one outgoing engine message is handed to the engine kit (the first hand-off and the
// resends after reported failures). Read at each failure.
extern std::atomic<int32_t> kMaxSignalingRetryTimes;

// An engine text as the kit receives it: the same UTF-8 bytes, or the empty text when they are not valid UTF-8.
// Taken by value, so that a caller done with its text moves it in.
inline std::string vexoKitText(std::string engineText) {
  if (!isValidUtf8(engineText)) {
    engineText.clear();
  }
  return engineText;
}

// The arguments of a deferred task; each task reads the fields its name calls for.
struct taskInfo {
  std::string remoteUserId;
  int32_t answer = 0;
  std::string callId;
  std::string channelId;
  std::string exten;
  // "joinChannelTask": the join's number (VexoManager::joinChannel counts them).
  uint64_t joinNumber = 0;
  // "onSendingSignalingMessageTask": the hand-off record, its command name and sequence id.
  std::shared_ptr<const VexoSignalingHandOff> param;
  std::string cmd;
  std::string seqId;
};

class VexoManager;

// One deferred task of the manager, run on its event-loop thread: Execute runs the manager operation that its name
// names; Release deletes it. A name that matches none does nothing.
class CLoopTask final : public ILoopTask {
 public:
  CLoopTask(std::string name, VexoManager* manager, taskInfo info)
      : name_(std::move(name)), manager_(manager), info_(std::move(info)) {}

  void Execute() override;
  void Release() override { delete this; }

 private:
  const std::string name_;
  // Not owned: the manager owns and joins the loop that runs its tasks.
  VexoManager* const manager_;
  const taskInfo info_;
};

// The bridge's process-wide manager between the engine kit, which calls it directly, and the native engine, which it
// drives and whose callbacks it receives. It owns an event loop whose thread runs its deferred tasks (join, session
// retry, signaling resend), its retry timer and the events into which it turns the engine's channel and call
// callbacks; those events reach the kit in the engine's order. Other callbacks reach the kit directly, on the
// engine's thread. Every call to the kit goes through the weakly held VEXOManagerProtocol and is skipped when the
// kit or the method is missing.
//
// Made and deleted only through getInstance / deleteInstance (or the C entry points), from one thread at a time,
// never on its own loop thread. Operations may be called from any thread: the session, preview, media and call
// operations that say so hold the recursive session mutex; event delivery holds the recursive event mutex (the kit
// may call session operations from an event, never the other way round). The engine kit stops the session before
// it deletes the manager.
//
// Locks, in the order in which one thread may take them: m_eventMutex, m_sessionMutex, then the engine in use
// (EngineInUse). Every call into the engine (by an operation, a deferred task or a received message) is made through
// an EngineInUse handle that lives for that call, and nothing reads the engine pointer otherwise. Taking a handle
// never waits for the end of the session: stopVexoSession, with the session mutex held, first clears the pointer
// (handles taken from then on come empty) and then waits until the handles already out are dropped, and only then
// deletes the engine. So a handle may be taken on any thread with any lock held, again on a thread that holds one
// already (an engine callback that comes back into the manager on the thread of an engine call), and by a received
// message while a leave waits up to 3 s for the answer that message carries. What a thread must not do while it
// holds a handle is wait for the end of the session: stop the session, or take the session mutex (or the kit's
// mutex, which its destroy holds while it stops the session) that it does not hold already. The manager's own engine
// callbacks only post, hand off or report to the kit, and the kit's relays of those reports take none of its locks.
// (A reader-writer lock would not do: one thread may not take it shared twice, and a writer waiting for it may hold
// back new readers, such as the message that a leave waits for.)
//
// The leave is the one session operation that calls the engine without the session mutex: the engine waits up to
// 3 s for the service's answer, and no other operation may wait with it (the host's main queue, which calls session
// operations, is what delivers that answer). The leave takes the session mutex only to cancel the joins still
// queued, which then join nothing, and calls the engine with a handle alone; meanwhile a join asked for after it
// goes on, and a stop of the session waits for that handle before it deletes the engine.
class VexoManager final : public IHandler,
                          public VexoNativeEngineEventHandler,
                          public std::enable_shared_from_this<VexoManager> {
 public:
  // Where the session gets its engine and gives it back; the engine's C entry points unless set.
  struct NativeEngineSource {
    std::function<VexoNativeEngine*()> getInstance;
    std::function<void()> deleteInstance;
  };
  // Replaces the engine source (tests set a fake before the session starts); an empty source restores the
  // default. Any thread.
  static void setNativeEngineSource(NativeEngineSource source);

  // The manager, made on the first call from option and protocol; later calls return it and ignore their
  // arguments.
  static VexoManager* getInstance(VexoManagerLiveOption option, const std::shared_ptr<VEXOManagerProtocol>& protocol);
  // Shuts the manager down (loop thread joined, pending tasks and events dropped, the kit forgotten) and forgets
  // it; nothing when there is none. Completion blocks and relays that still run afterwards do nothing.
  static void deleteInstance();
  // The manager now made, for the relays and blocks on any thread; null when there is none. Holding the result
  // keeps the object valid (a deleted manager answers nothing and posts nothing).
  static std::shared_ptr<VexoManager> current();

  // The kit's error type for an engine error event: 1, 2 → 2; 3, 4 → 3; 5 → 4; 6 → 5; 8, 9 → 9; 16 → 10; anything
  // else → 8.
  static int32_t kitErrorType(int32_t errorEvent);

  ~VexoManager() override;

  // --- Engine session.

  // Creates, registers and initialises the engine. True when the session is on after the call; false when it was
  // already on, or when no engine came or it refused to initialise (it is then released at once).
  bool startVexoSession();
  // Unregisters and deletes the engine (once a message being received is through with it) and switches the engine
  // log's callback sink off. True when it stopped a session.
  bool stopVexoSession();
  // True when the engine started its media engine (0); false without engine.
  bool initMediaEngine();
  void deInitMediaEngine();
  // The engine's version text; empty without engine.
  std::string getVersion();
  // Disarms a pending retry timer.
  void clearLoopTask();

  // --- Channel, view and preview. Without an engine each reports success, except where it says otherwise.

  // The engine's new channel id for bizId (kept as the current channel); empty without engine.
  std::string createChannel(const std::string& bizId);
  // Queues the engine's join as the deferred task "joinChannelTask" and returns true at once. A leave that comes
  // before the task runs cancels it (queuedJoinTask).
  bool joinChannel(const std::string& channelId);
  // The join itself, on the loop thread: true when the engine answered 0.
  bool joinChannelTask(const std::string& channelId);
  // The queued join numbered joinNumber, on the loop thread: joinChannelTask, unless a leave has come since the join
  // was queued; then it joins nothing (false), since the channel it would join has been left.
  bool queuedJoinTask(const std::string& channelId, uint64_t joinNumber);
  // Clears the join flag and cancels the joins still queued, then leaves (the engine waits up to 3 s for the
  // answer, without the session mutex): true when the engine answered 0.
  bool leaveChannel(const std::string& exten);
  bool setLocalView(void* view);
  bool setRemoteView(void* view, const std::string& userId);
  // False when the preview already runs or the engine refused.
  bool startPreview();
  // True only when a running preview was stopped by the engine.
  bool stopPreview();

  // --- Media pass-through: each forwards to the engine operation of the same name (nothing without engine).

  void changeUserId(const std::string& userId);
  void setCallTimeout(int32_t seconds);
  void setBroadcastRole(int32_t role);
  bool setTransportProfile(VexoTransportProfile profile);
  bool setChannelProfile(VexoChannelProfile profile, bool isVideoCall, bool isAudioCall);
  bool setVideoProfile(VexoVideoProfile profile, bool swapWidthAndHeight);
  void setAudioOutputVolume(double volume);
  void setAVCaptureCallbackSwitch(int32_t type, bool enabled);
  // False without engine.
  bool sendVideoFrame(void* frame, int32_t rotation);
  bool setDisplayPixel(int32_t width, int32_t height);
  bool setBackgroundView(void* view);
  // Forwarded only while the preview runs; true when not forwarded.
  bool swapScreen();
  bool switchCamera();
  // The engine's answer; false without engine.
  bool setTorch(bool on);
  bool muteLocalAudioStream(bool mute);
  bool muteLocalVideoStream(bool mute);
  bool muteRemoteAudioStream(bool mute);
  bool muteRemoteVideoStream(bool mute);
  bool switchMedia(const std::string& channelId, const std::string& userId, int32_t type, int32_t enable);
  bool enableFaceBeauty(bool enable);
  // Switches to broadcast mode for good, with or without engine.
  bool setBroadcastConfig(const VexoBroadcastConfig& config);
  void setFrontCameraMirror(bool on);
  // The engine's answer; -1 without engine.
  int32_t setVideoMinMaxBitrate(int32_t minimum, int32_t maximum);
  // Sets the engine log's threshold.
  void setOutputLogLevel(int32_t level);
  bool queryUserInChannel(bool query);
  bool getChannelUserList(const std::string& channelId);
  bool setVideoLayout(const VexoVideoLayout& layout);
  // Only logs; the capture orientation is the kit's business. Returns 0.
  int32_t setCaptureVideoOrientation(int32_t orientation);

  // --- Call operations, on the caller's thread under the session mutex: true when the engine answered 0 (also
  // without engine).

  bool callTask(const std::string& channelId, const std::string& remoteUserId, const std::string& exten);
  bool callDevicesTask(VexoCallDevicesInfo& devices);
  bool callPstnTask(const std::string& channelId, const std::string& phoneNumber, const std::string& mcuNumber,
                    const std::string& userId, const std::string& exten);
  bool cancelCallDevicesTask(VexoCallDevicesInfo& devices);
  bool cancelCallPstnTask(const std::string& channelId, const std::string& phoneNumber, const std::string& mcuNumber,
                          const std::string& userId, const std::string& exten);
  bool inviteTask(const std::string& channelId, const std::string& remoteUserId, const std::string& exten);
  bool answerTask(const std::string& channelId, const std::string& callId, const std::string& remoteUserId,
                  int32_t answer, const std::string& exten);
  bool kickTask(const std::string& channelId, const std::string& remoteUserId, const std::string& exten);
  bool cancelCallTask(const std::string& channelId, const std::string& remoteUserId, const std::string& exten);

  // --- Session retry after an engine restart request in broadcast mode.

  // Arms the retry timer (delayMs) unless the retries since the last join success reached kMaxRetryConnectTimes;
  // true when armed.
  bool retryVexoSession(uint32_t delayMs);
  // The retry timer's callback, on the loop thread; userData is the manager.
  static void retry_timer_cb(int32_t timerId, void* userData);
  void retryTimerOutFun(int32_t timerId);
  // On the loop thread: leaves, makes a new channel, restores the views and the preview and joins again.
  void retryVexoSessionTask();
  // On the loop thread: the call-mode answer to a restart request (leave with "service error", stop the preview,
  // report error type 10).
  void restartInCallModeTask();

  // --- Signaling: resend of a message whose hand-off failed, on the loop thread; and a received engine message
  // (zlib-compressed or plain text) for the engine, on the caller's thread. Without engine the message is dropped,
  // and so is one that inflates past the codec's bound (MFZLibUtils::maxInflatedBytes), with one log line.
  void onSendingSignalingMessageTask(const std::string& cmd, const std::string& seqId,
                                     const std::shared_ptr<const VexoSignalingHandOff>& param);
  void onRecvSignalingMessage(std::span<const uint8_t> data);

  // The kit's network type text for the engine: its answer (absent → empty); "error" without a callback or method.
  std::string onGetNetworkType();
  // The kit's callback object now; null when the holder or the callback is gone.
  std::shared_ptr<VexoEngineDelegate> kitCallback() const;

  // --- State, any thread.

  bool isSessionON() const { return m_isSessionON.load(); }
  bool isPreviewON() const { return m_isPreviewON.load(); }
  bool isJoined() const { return m_isJoined.load(); }
  int32_t mode() const { return m_mode.load(); }
  uint32_t vexoRetryCount() const { return m_vexoRetryCount.load(); }
  std::string channelId() const;
  std::string callId() const;
  // Reported failures of the outgoing message seqId; 0 when it has none.
  int32_t signalingFailureCount(const std::string& seqId) const;

  // --- The event loop's handler: delivers the events of the engine's channel and call callbacks to the kit.
  void onEvent(const Event& event) override;

  // --- The engine's callbacks (VexoNativeEngineEventHandler), on the engine's threads.
  void onJoinChannelSuccess(const std::string& channelId, int elapsedMs) override;
  void onUserJoinedChannel(const std::string& channelId, const std::string& userId) override;
  void onUserLeftChannel(const std::string& channelId, const std::string& userId, VexoUserLeftChannelReason reason,
                         const std::string& exten) override;
  void onChannelClosed(const std::string& channelId, const std::string& reason, int status,
                       const std::string& exten) override;
  void onLeaveChannel(const std::string& channelId, const std::string& exten) override;
  void onWarning(VexoWarningEvent warning, int code, const std::string& text) override;
  void onError(VexoErrorEvent error, int code, const std::string& text, const std::string& channelId) override;
  void onLastmileQuality(int quality) override;
  void onVexoStats(VexoStats stats) override;
  void onConnectionInterrupted() override;
  void onConnectionLost() override;
  void onFirstRemoteVideoFrame(int width, int height, int elapsedMs) override;
  void onActiveSpeakerDetected(std::vector<std::string> userIds) override;
  void onCall(const std::string& channelId, const std::string& callId, const std::string& calleeUserId, int errorCode,
              const std::string& errorMessage, const std::string& exten) override;
  void onCalled(const std::string& channelId, const std::string& callId, const std::string& callerUserId,
                bool isVideoCall, int role, const std::string& exten) override;
  void onInvite(const std::string& channelId, const std::string& callId, const std::string& calleeUserId, int errorCode,
                const std::string& errorMessage, const std::string& exten) override;
  void onInvited(const std::string& channelId, const std::string& callId, const std::string& callerUserId,
                 bool isVideoCall, const std::string& exten) override;
  void onCallTimeout(const std::string& channelId, const std::string& calleeUserId) override;
  void onAnswer(const std::string& channelId, const std::string& callId, int errorCode, const std::string& errorMessage,
                const std::string& exten) override;
  void onAnswered(const std::string& channelId, const std::string& callId, const std::string& calleeUserId, int answer,
                  int role, const std::string& exten) override;
  void onKick(const std::string& channelId, const std::string& kickedUserId, int errorCode,
              const std::string& errorMessage, const std::string& exten) override;
  void onKicked(const std::string& channelId, const std::string& kickingUserId, const std::string& exten) override;
  void onCancelCall(const std::string& channelId, const std::string& calleeUserId, int errorCode,
                    const std::string& errorMessage, const std::string& exten) override;
  void onCanceledCall(const std::string& channelId, const std::string& callerUserId, int reason,
                      const std::string& exten) override;
  void onChannelUserList(const std::vector<VexoNativeEngineUserInfo>& users) override;
  void onUserInChannel(const std::vector<std::string>& userIds) override;
  // A restart request: in call mode the leave and the error report run as a deferred task on the loop thread (the
  // request arrives on the thread that delivers received messages, and the leave waits for an answer on that
  // thread); in broadcast mode a session retry.
  void onRestart() override;
  void onCpuOverload() override;
  void onVideoFrameCaptured(void* frame, int rotation) override;
  void onAudioFrameProcess(bool flag, int16_t* samples, unsigned long sampleCount, int samplingFrequency,
                           bool isStereo) override;
  void onUseBackCamera(bool back) override;
  void onVideoResolutionChanged(int width, int height) override;
  void onSendingSignalingMessage(const std::string& api, const std::string& channelId, const std::string& seqId,
                                 const std::string& fansId, const uint8_t* data, int length) override;
  void onUserPublishVideo(std::string userId, int positionX, int positionY, int positionZ, int width, int height,
                          int bgWidth, int bgHeight, bool requestView) override;
  void onUserUnpublishVideo(std::string userId) override;
  void onShowBackgroundView() override;
  void onHideBackgroundView() override;
  void onCreateBackgroundView() override;
  void onUserMutedLocal(const std::string& channelId, const std::string& userId, int muteType, bool mute,
                        const std::string& exten) override;
  void onRinging(const std::string& channelId, const std::string& callId, const std::string& userId,
                 const std::string& deviceId, const std::string& exten) override;
  void onUserSwitchedMedia(const std::string& channelId, const std::string& userId, int type, bool enable,
                           const std::string& exten) override;
  void onSwitchMedia(const std::string& channelId, const std::string& userId, int type, int enable) override;
  void onUserDisconnected(const std::string& channelId, const std::string& userId, const std::string& exten) override;

 private:
  // The manager's modes.
  static constexpr int32_t kBroadcastMode = 1;
  static constexpr int32_t kCallMode = 2;

  VexoManager(VexoManagerLiveOption option, const std::shared_ptr<VEXOManagerProtocol>& protocol);
  // The part of deletion that depends on the thread: stops and joins the loop, drops what is pending and forgets
  // the kit. Runs once, on the deleting thread, before the last reference goes.
  void shutdown();

  // Calls the kit's member with args when the callback exists and implements it; true when called.
  template <typename Member, typename... Args>
  bool sendToKit(Member VexoEngineDelegate::*member, Args&&... args) const {
    return callIfImplemented(kitCallback(), member, std::forward<Args>(args)...);
  }

  // Posts an event with code and payload (whose strings it duplicates) to the loop; nothing once shut down.
  void postEvent(uint32_t code, Param payload);
  // Queues the deferred task name with info; nothing once shut down.
  void postTask(std::string name, taskInfo info);
  // Runs use with the loop while it exists; false when it is gone.
  bool withLooper(const std::function<void(Looper&)>& use);
  // Files an API analytics record with the live option's user and device ids.
  void sendApiRecord(const std::string& channelId, const std::string& text) const;
  // The engine held in use for one call into it: while the handle exists, the end of the session does not delete
  // the engine that it holds. Empty without a session. Made on any thread, under any of the manager's locks, and
  // nested on one thread; it never waits for the end of the session (it copies the pointer and counts itself).
  class EngineInUse {
   public:
    explicit EngineInUse(VexoManager& manager);
    ~EngineInUse();
    EngineInUse(const EngineInUse&) = delete;
    EngineInUse& operator=(const EngineInUse&) = delete;

    VexoNativeEngine* get() const { return engine_; }
    VexoNativeEngine* operator->() const { return engine_; }
    explicit operator bool() const { return engine_ != nullptr; }

   private:
    VexoManager& manager_;
    VexoNativeEngine* engine_ = nullptr;
  };

  // The engine's answer to call(engine), made through a handle held for the call; 0 without an engine.
  template <typename Call>
  int32_t engineAnswer(Call&& call) {
    const EngineInUse engine{*this};
    return engine ? call(*engine.get()) : 0;
  }

  // Makes engine the one that handles reach. Session mutex held.
  void publishEngine(VexoNativeEngine* engine);
  // Forgets the engine: handles taken from now on come empty; returns once the handles already out are dropped,
  // and the caller then deletes the engine. Session mutex held, no handle held by this thread.
  void forgetEngine();

  // Delivery of the events, one function per group (on the loop thread, under m_eventMutex).
  void deliverChannelEvent(uint32_t code, Param& payload);
  void deliverErrorEvent(Param& payload);
  void deliverCallEvent(uint32_t code, Param& payload);
  void deliverCallEndEvent(uint32_t code, Param& payload);
  void deliverMediaEvent(uint32_t code, Param& payload);

  // Hands an outgoing message to the kit with a fresh pair of blocks; retry selects the resend's log lines.
  void handOffSignaling(const std::string& cmd, const std::string& seqId, const std::string& channelId,
                        const std::shared_ptr<const VexoSignalingHandOff>& record, bool retry);
  void signalingSucceeded(const std::string& seqId);
  void signalingFailed(const std::string& cmd, const std::string& seqId,
                       const std::shared_ptr<const VexoSignalingHandOff>& record);

  void setChannelId(std::string channelId);
  void setCallId(std::string callId);
  std::string bizId() const;

  // Constant after construction.
  const VexoManagerLiveOption m_liveOption;
  Event m_eventTemplate;

  // False from shutdown on: nothing is posted, no block or relay acts.
  std::atomic<bool> running_{true};

  std::atomic<uint32_t> m_vexoRetryCount{0};
  std::atomic<int32_t> m_mode{kCallMode};
  std::atomic<bool> m_isJoined{false};
  std::atomic<int32_t> m_retryTimerId{-1};
  std::atomic<bool> m_isSessionON{false};
  std::atomic<bool> m_isPreviewON{false};
  std::atomic<void*> m_localView{nullptr};
  std::atomic<void*> m_remoteView{nullptr};

  // Held by onEvent and by shutdown's final clean-up. Recursive: the kit may react to an event on the same thread.
  std::recursive_mutex m_eventMutex;
  // Held by the session, preview, media and call operations that say so. Recursive: they call each other.
  std::recursive_mutex m_sessionMutex;
  // The joins queued so far, counted by joinChannel (any thread).
  std::atomic<uint64_t> joinsQueued_{0};
  // Guarded by m_sessionMutex. The number of joins queued when the latest leave began: the queued joins up to it
  // join nothing.
  uint64_t joinsCancelled_ = 0;

  // The engine in use (see Locks above). Held only while a handle copies the pointer and counts itself in or out,
  // and while the session publishes or forgets the engine; never while the engine is called. Received messages
  // take handles without the session mutex, which a leave holds while it waits for the answer they bring.
  std::mutex engineInUseMu_;
  // Notified when the last handle is dropped.
  std::condition_variable engineIdle_;
  // Guarded by engineInUseMu_. The engine while the session is on, null otherwise; read only by EngineInUse.
  VexoNativeEngine* m_vexoNative = nullptr;
  // Guarded by engineInUseMu_. Handles now holding m_vexoNative.
  int32_t engineUsers_ = 0;

  // Held only while a value is copied in or out.
  mutable std::mutex idsMu_;
  // Guarded by idsMu_.
  std::string m_channelId;
  std::string m_bizId;
  std::string m_callId;

  // Held only for one lookup and update.
  mutable std::mutex signalingMu_;
  // Guarded by signalingMu_. Failure counts of outgoing messages by sequence id.
  std::map<std::string, int32_t> m_signalingFailures;

  mutable std::mutex protocolMu_;
  // Guarded by protocolMu_.
  std::weak_ptr<VEXOManagerProtocol> m_protocol;

  // Held while the loop is used from any thread, so that shutdown never destroys it under a user.
  std::mutex looperMu_;
  // Guarded by looperMu_. Null once shut down.
  std::unique_ptr<Looper> m_looper;
};

}  // namespace doridoraz

extern "C" {
// The manager singleton, made on the first call (later calls ignore their arguments).
DORIDORAZ_EXPORT doridoraz::VexoManager* VexoManager_getInstance(
    doridoraz::VexoManagerLiveOption option, std::shared_ptr<doridoraz::VEXOManagerProtocol> protocol);
// Deletes the singleton, if there is one, and forgets it.
DORIDORAZ_EXPORT void VexoManager_deleteInstance();
}
