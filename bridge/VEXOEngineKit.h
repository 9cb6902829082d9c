#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "bridge/VEXOEngineKitOptions.h"
#include "bridge/VEXOEngineKitStatsInfo.h"
#include "bridge/VexoEngineDelegate.h"
#include "bridge/VexoEngineKitBroadcastConfig.h"
#include "bridge/VexoEngineKitCallDeviceInfo.h"
#include "bridge/VexoEngineKitUserInfo.h"
#include "bridge/VexoEngineKitVideoLayoutItem.h"
#include "engine/vexo_call_devices_info.h"
#include "platform/audio_session.h"
#include "platform/export.h"
#include "platform/video_view.h"

namespace doridoraz {

class VexoManager;
class VEXOManagerProtocol;

// The platform side's one door to the native engine. One object for the process (getInstance). For one identity at a
// time (sharedEngineWithOption_delegate) it owns the manager VexoManager, files one API analytics record for nearly
// every operation and forwards the operation to the manager; it relays the manager's events to one weakly held
// delegate (the façade), choosing the first variant of a callback that the delegate implements; it routes call
// audio to the loudspeaker or not and reports the application's state changes.
//
// The kit has no thread of its own: operations run on their callers' threads, relays on the threads that raise
// them (the manager's event-loop thread, engine and media engine threads). One recursive mutex serialises destroy and
// the preview, and a leave waits on it for a destroy under way (not the other way round: the engine's wait for the
// leave's answer holds it back from no other thread); texts and the manager are guarded by a small lock held only while
// a value is copied; flags and numbers are atomic. Without a set-up every forwarding operation answers false, an absent
// text or nothing, but still files its record. View transforms changed for engine events are applied on the main queue.
class DORIDORAZ_EXPORT VEXOEngineKit {
 public:
  // The kit, made on the first call (exactly once, from any thread). Never null; lives for the process.
  static VEXOEngineKit* getInstance();

  VEXOEngineKit(const VEXOEngineKit&) = delete;
  VEXOEngineKit& operator=(const VEXOEngineKit&) = delete;

  // --- Life cycle and channels.

  // Sets the kit up for option, with delegate held weakly: saves the audio category, keeps the screen on, observes
  // the application and the audio route, makes the manager and starts the engine session (and the media engine for
  // the services "rereviva" and "wembla_live"), then reports onInitializeSuccess to the delegate before it returns.
  // A set-up with the service name in force already does nothing; another service name tears the old one down
  // first. A failed step ends the set-up without onInitializeSuccess.
  void sharedEngineWithOption_delegate(const VEXOEngineKitOptions& option,
                                       const std::shared_ptr<VexoEngineDelegate>& delegate);
  // Releases the media engine, stops the preview and the engine session, deletes the manager (joining its
  // event-loop thread, from another thread when called on that thread), stops observing, lets the screen sleep
  // again and puts the saved audio category back.
  void unInitialize();
  // unInitialize under the kit's mutex; the manager is deleted after the mutex is released.
  void destroy();

  // The engine's version text; absent without a set-up.
  std::optional<std::string> getVersion();
  // True when the engine started its media engine.
  bool initMediaEngine();
  void deInitMediaEngine();
  void changeUserId(const std::string& userId);
  void setCallTimeout(int32_t timeout);
  // The new channel id, which becomes the kit's channel; absent without a set-up. The delegate hears nothing.
  std::optional<std::string> createNewChannel(const std::string& bizId);
  // Makes a channel and reports it to the delegate's onCreateChannelSuccess, when the delegate implements it;
  // true whenever the kit is set up.
  bool createChannel(const std::string& bizId);
  // Always "".
  static std::string staticMethodCreateChannel_serviceName_bizId(const std::string& appKey,
                                                                 const std::string& serviceName,
                                                                 const std::string& bizId);
  // Queues the join; the outcome arrives as onJoinChannelSuccess_time or onRejoinChannelSuccess.
  bool joinChannel(const std::string& channelId);
  // leaveChannel with the extension "".
  bool leaveChannel();
  // True when the engine left (it waits up to 3 s for the server's answer). Once a destroy under way is over; the
  // kit's mutex is not held while the engine waits, so that a preview operation of another thread does not wait
  // with it. A destroy that begins meanwhile still waits for the leave before the engine goes.
  bool leaveChannel(const std::string& exten);
  // The engine log's threshold; nothing without a set-up.
  void setOutputLogLevel(int32_t level);
  // The engine log's console output, with or without a set-up.
  void setConsoleLogSwitch(bool on);
  // A received engine message (zlib-compressed or plain) for the engine.
  void onRecvSignalingMessage(std::span<const uint8_t> data);

  // The delegate, held weakly.
  std::weak_ptr<VexoEngineDelegate> callback() const;
  void setCallback(std::weak_ptr<VexoEngineDelegate> callback);

  // --- Calls (on the caller's thread, straight to the engine): true when the engine answered 0.

  bool call_remoteUserID_exten(const std::string& channelId, const std::string& remoteUserId, const std::string& exten);
  bool callDevices_devices_exten(const std::string& channelId, const std::vector<VexoEngineKitCallDeviceInfo>& devices,
                                 const std::string& exten);
  bool callPstn_phoneNumber_mcuNumber_userID_exten(const std::string& channelId, const std::string& phoneNumber,
                                                   const std::string& mcuNumber, const std::string& userId,
                                                   const std::string& exten);
  bool invite_remoteUserID_exten(const std::string& channelId, const std::string& remoteUserId,
                                 const std::string& exten);
  bool answer_callId_remoteUserID_answer_exten(const std::string& channelId, const std::string& callId,
                                               const std::string& remoteUserId, int32_t answer,
                                               const std::string& exten);
  bool answer_callId_remoteUserID_answer(const std::string& channelId, const std::string& callId,
                                         const std::string& remoteUserId, int32_t answer);
  // False, forwarding nothing, when the remote user or the channel id is empty.
  bool kick_remoteUserID_exten(const std::string& channelId, const std::string& remoteUserId, const std::string& exten);
  bool kick_remoteUserID(const std::string& channelId, const std::string& remoteUserId);
  bool cancelCall_remoteUserID_exten(const std::string& channelId, const std::string& remoteUserId,
                                     const std::string& exten);
  bool cancelCall_remoteUserID(const std::string& channelId, const std::string& remoteUserId);
  bool cancelCallDevices_devices_exten(const std::string& channelId,
                                       const std::vector<VexoEngineKitCallDeviceInfo>& devices,
                                       const std::string& exten);
  bool cancelCallPstn_phoneNumber_mcuNumber_userID_exten(const std::string& channelId, const std::string& phoneNumber,
                                                         const std::string& mcuNumber, const std::string& userId,
                                                         const std::string& exten);

  // --- Profiles and media control.

  // Profile 1 also sets the loudspeaker wish to isVideoCall, unless the host chose the loudspeaker itself.
  bool setChannelProfile_isVideoCall_isAudioCall(int32_t profile, bool isVideoCall, bool isAudioCall);
  bool setChannelProfile_isVideoCall(int32_t profile, bool isVideoCall);
  bool setTransportProfile(int32_t profile);
  bool setVideoProfile_isSwap(int32_t profile, bool isSwap);
  bool setVideoResolution_isSwap(int32_t resolution, bool isSwap);
  void setAudioOutputVolume(double volume);
  // The engine's answer; -1 without a set-up.
  int32_t setVideoMinMaxBitrate_maxBitrateBps(int32_t minBitrateBps, int32_t maxBitrateBps);
  bool muteLocalAudioStream(bool mute);
  // The next five answer true, set up or not.
  bool muteLocalVideoStream(bool mute);
  bool muteRemoteAudioStream(bool mute);
  bool muteRemoteVideoStream(bool mute);
  bool enableFaceBeauty(bool enabled);
  bool switchMedia_userId_type_enable(const std::string& channelId, const std::string& userId, int32_t type,
                                      int32_t enable);
  void switchCamera();
  bool setTorch(bool on);
  // Keeps the orientation even without a set-up; always true.
  bool setCaptureVideoOrientation(int32_t orientation);
  void setAVCaptureCallbackSwitch_enabled(int32_t type, bool enabled);
  bool sendVideoFrame_rotation(void* frame, int32_t rotation);
  bool queryUserInChannel(bool enabled);
  void getChannelUserList(const std::string& channelId);
  // Whether the platform is recent enough for audio (flag false) or video (flag true) calls; needs no set-up.
  bool isMediaGuaranteed(bool video);

  // --- Views and preview. setLocalView, swapScreen and setFrontCameraMirror change view transforms on the calling
  // thread, which should then be the main queue.

  bool setLocalView(const std::shared_ptr<VideoView>& view);
  bool setRemoteView_userID(const std::shared_ptr<VideoView>& view, const std::string& userId);
  bool setRemoteView(const std::shared_ptr<VideoView>& view);
  bool setBackgroundView(const std::shared_ptr<VideoView>& view);
  bool setDisplayPixel_heigth(int32_t width, int32_t height);
  // Under the kit's mutex; back to the front camera.
  bool startPreview();
  void stopPreview();
  void swapScreen();
  void setFrontCameraMirror(bool isMirror);
  void setLocalViewMirrorOrNot();
  void setLocalViewMirror(bool mirror);

  // --- Broadcast and layout.

  bool setBroadcastConfig(const VexoEngineKitBroadcastConfig& config);
  void setBroadcastRole(int32_t role);
  // Values of a type other than the one their key calls for are skipped.
  bool setVideoLayout(const VexoEngineKitVideoLayout& layout);

  // --- Audio route.

  // Wants the loudspeaker (or not) from now until tear-down and routes audio so; false, changing nothing, while
  // headphones are plugged in, or when the platform refuses the route.
  bool setEnableSpeakerphone(bool enabled);
  bool isSpeakerphoneEnabled();
  // True when the current route plays on wired headphones.
  bool isHeadPhoneEnable();
  // Overrides the output to the loudspeaker, or back to the route's normal output; the platform's result.
  bool switchAudioCategaryWithSpeaker(bool isSpeaker);
  void audioRouteChangeListenerCallback(const AudioRouteChangeNotification& notification);

  // --- Application state (on the main queue, as the notifications come).

  void onDidBecomeActive();
  void onWillResignActive();
  void onDidEnterBackground();
  void onWillEnterForeground();
  void onDidChangeStatusBarOrientation();

  // --- The kit's side of VexoEngineDelegate: what the manager calls. Each relay logs, files its record, updates
  // the kit's fields and calls the first variant the delegate implements; see VEXOEngineKit_Relays.cc and
  // VEXOEngineKit_CallRelays.cc.

  // The kit's implementation of the protocol, bound to the methods below; what the manager's callback holder
  // points at.
  std::shared_ptr<VexoEngineDelegate> relays() const { return relays_; }

  void onInitializeSuccess();
  // Only logs: the delegate hears of a created channel from createChannel.
  void onCreateChannelSuccess(const std::string& channelId);
  void onJoinChannelSuccess_time(const std::string& channelId, int32_t elapsedMs);
  void onRejoinChannelSuccess(const std::string& channelId);
  void onChannelIdUpdated(const std::string& channelId);
  void onError_code_errorMsg(int32_t errorEvent, int32_t code, const std::string& errorMsg);
  void onError_code_errorMsg_channelId(int32_t errorEvent, int32_t code, const std::string& errorMsg,
                                       const std::string& channelId);
  void onConnectionInterrupted();
  void onConnectionLost();
  void onFirstRemoteVideoFrame_height_time(int32_t width, int32_t height, int32_t elapsedMs);
  void onUserJoinedChannel_remoteUserId(const std::string& channelId, const std::string& remoteUserId);
  void onUserLeftChannel_remoteUserId_leftReason_exten(const std::string& channelId, const std::string& remoteUserId,
                                                       int32_t leftReason, const std::string& exten);
  void onLeaveChannel_exten(const std::string& channelId, const std::string& exten);
  void onVexoMsg_level(const std::string& msg, int32_t level);
  void onVexoStats(const VEXOEngineKitStatsInfo& stats);
  void onCpuOverload();
  void onLastmileQuality(int32_t quality);
  void onCall_callID_userID_result_resultMsg_exten(const std::string& channelId, const std::string& callId,
                                                   const std::string& userId, int32_t result,
                                                   const std::string& resultMsg, const std::string& exten);
  void onCalled_callID_userID_result_role_exten(const std::string& channelId, const std::string& callId,
                                                const std::string& userId, bool result, bool role,
                                                const std::string& exten);
  void onInvite_callID_userID_result_resultMsg_exten(const std::string& channelId, const std::string& callId,
                                                     const std::string& userId, int32_t result,
                                                     const std::string& resultMsg, const std::string& exten);
  void onInvited_callID_userID_result_exten(const std::string& channelId, const std::string& callId,
                                            const std::string& userId, bool result, const std::string& exten);
  void onCallTimeout_userID(const std::string& channelId, const std::string& userId);
  void onAnswer_callID_result_resultMsg_exten(const std::string& channelId, const std::string& callId, int32_t result,
                                              const std::string& resultMsg, const std::string& exten);
  void onAnswered_callID_userID_result_role_exten(const std::string& channelId, const std::string& callId,
                                                  const std::string& userId, int32_t result, bool role,
                                                  const std::string& exten);
  void onKick_remoteUserID_errCode_errMsg_exten(const std::string& channelId, const std::string& userId,
                                                int32_t errCode, const std::string& errMsg, const std::string& exten);
  void onKicked_remoteUserID_exten(const std::string& channelId, const std::string& userId, const std::string& exten);
  void onCancelCall_remoteUserID_errCode_errMsg_exten(const std::string& channelId, const std::string& userId,
                                                      int32_t errCode, const std::string& errMsg,
                                                      const std::string& exten);
  void onCanceledCall_remoteUserID_exten(const std::string& channelId, const std::string& userId,
                                         const std::string& exten);
  void onCanceledCallEX_remoteUserID_exten(const std::string& channelId, const std::string& userId,
                                           const std::string& exten);
  void onChannelClosed_reason_reasonId_exten(const std::string& channelId, const std::string& reason, int32_t reasonId,
                                             const std::string& exten);
  void onVideoFrameCaptured_rotation(void* frame, int32_t rotation);
  void onChannelUserList(const std::map<std::string, VexoEngineKitUserInfo>& users);
  void onAudioFrameProcess_audio10ms_length_samplingFreq_isStereo(bool flag, int16_t* audio10ms, uint64_t length,
                                                                  int32_t samplingFreq, bool isStereo);
  // Kept by the kit: the capture orientation flips and the local view's mirror follows the camera.
  void onUseBackCamera(bool backCamera);
  void onSendingSignalingMessage_param_onSuccess_onError(const std::string& cmd,
                                                         std::shared_ptr<const VexoSignalingHandOff> param,
                                                         VexoSignalingSuccessBlock onSuccess,
                                                         VexoSignalingErrorBlock onError);
  // The delegate's answer (absent included) when it implements the question; "WiFi" otherwise.
  std::optional<std::string> onGetNetworkType();
  void onUserInChannel(const std::vector<std::string>& userIds);
  void onVexoLog_logInfo(int32_t level, const std::string& logInfo);
  void onActiveSpeakerDetected(const std::vector<std::string>& userIds);
  // Kept by the kit: the local view's mirror follows the interface orientation.
  void onVideoResolutionChanged_height(int32_t width, int32_t height);
  void onUserPublishVideo_positionX_positionY_positionZ_width_heigth_bgWidth_bgHeight_requestView(
      const std::string& userId, int32_t positionX, int32_t positionY, int32_t positionZ, int32_t width, int32_t heigth,
      int32_t bgWidth, int32_t bgHeight, bool requestView);
  void onUserUnpublishVideo(const std::string& userId);
  void onShowBackgroundView();
  void onHideBackgroundView();
  void onCreateBackgroundView();
  void onUserMutedLocal_userId_muteType_mute_extension(const std::string& channelId, const std::string& userId,
                                                       int32_t muteType, bool mute, const std::string& extension);
  void onRinging_callId_userId_deviceId_extension(const std::string& channelId, const std::string& callId,
                                                  const std::string& userId, const std::string& deviceId,
                                                  const std::string& extension);
  void onUserSwitchedMedia_userId_type_enable_extension(const std::string& channelId, const std::string& userId,
                                                        int32_t type, bool enable, const std::string& extension);
  void onSwitchMedia_userId_type_enable(const std::string& channelId, const std::string& userId, int32_t type,
                                        bool enable);
  void onUserDisconnected_remoteUserId_extension(const std::string& channelId, const std::string& remoteUserId,
                                                 const std::string& extension);
  void onVexoAppMonitorcommit_monitorPoint_arg(const std::string& page, const std::string& monitorPoint,
                                               const std::string& arg);

 private:
  VEXOEngineKit();
  ~VEXOEngineKit() = default;

  // Binds every member of the protocol to the relay of the same name.
  std::shared_ptr<VexoEngineDelegate> makeRelays();

  // Set-up steps.
  void observeOnce();
  void stopObserving();
  // Waits until a manager deleted from the loop thread is gone, so that a new set-up never finds it again.
  void waitForManagerDeletion();
  // Joins the threads of earlier deletions from loop threads, if any. Never called on a loop thread.
  void joinManagerDeleter();
  // The teardown that runs under the kit's mutex; returns the manager, now detached from the kit, for deletion.
  std::shared_ptr<VexoManager> unInitializeLocked();
  // The rest of the teardown, without the kit's mutex: deletes the detached manager, stops observing, lets the
  // screen sleep and restores the audio category.
  void finishUnInitialize(std::shared_ptr<VexoManager> detached);
  // Deletes the manager singleton (joining its loop thread); when called on the loop thread itself, a thread of
  // the kit's does it.
  void deleteManager(std::shared_ptr<VexoManager> detached);
  static void deleteIfCurrent(std::shared_ptr<VexoManager> detached);

  // The manager while set up; null otherwise.
  std::shared_ptr<VexoManager> manager() const;
  std::shared_ptr<VexoEngineDelegate> delegate() const;
  std::string peerId() const;
  std::string deviceID() const;
  std::string channelID() const;
  void setChannelID(std::string channelId);
  std::string callID() const;
  void setCallID(std::string callId);
  std::string serviceName() const;

  // Files one API analytics record with the kit's user, device and channel ids, or the channel id given.
  void sendApiRecord(const std::string& text) const;
  void sendApiRecordForChannel(const std::string& channelId, const std::string& text) const;
  // Sends an application-state or orientation record {"pid", "mtp", "val", "time"}.
  void sendStateRecord(const char* mtp, const std::string& value) const;
  // Applies the audio route a first join calls for.
  void routeAudioAfterFirstJoin();
  // Converts a list of kit call devices into the engine's record.
  static VexoCallDevicesInfo callDevicesRecord(const std::string& channelId,
                                               const std::vector<VexoEngineKitCallDeviceInfo>& devices,
                                               const std::string& exten);

  // Constant after construction. The kit's own implementation of the protocol.
  const std::shared_ptr<VexoEngineDelegate> relays_;

  // Serialises destroy and the preview; a leave takes it only to find the manager. Recursive: destroy stops the
  // preview.
  std::recursive_mutex mtxManager_;

  // Held only while a value is copied in or out.
  mutable std::mutex stateMu_;
  // Guarded by stateMu_.
  std::shared_ptr<VexoManager> manager_;
  // The only owner of the callback holder: the manager holds it weakly.
  std::shared_ptr<VEXOManagerProtocol> managerProtocol_;
  std::weak_ptr<VexoEngineDelegate> callback_;
  std::string peerId_;
  std::string deviceID_;
  std::string channelID_;
  std::string serviceName_;
  std::string callID_;
  std::string currentAudioSessionCategory_;
  std::shared_ptr<VideoView> videoView1_;
  std::shared_ptr<VideoView> videoView2_;
  // Observer ids; 0 when not observing.
  std::vector<uint64_t> applicationObservers_;
  uint64_t routeObserver_ = 0;

  std::atomic<bool> isView1LocalView_{false};
  std::atomic<bool> isView2LocalView_{false};
  std::atomic<bool> isPortrait_{false};
  std::atomic<bool> isPreviewON_{false};
  std::atomic<bool> isSessionON_{false};
  std::atomic<bool> isSounderOpened_{false};
  std::atomic<bool> hadSetSpeakerphone_{false};
  std::atomic<bool> isMirrored_{false};
  std::atomic<bool> isBackCamera_{false};
  std::atomic<int32_t> channelProfile_{0};
  std::atomic<int32_t> transportProfile_{0};
  std::atomic<int32_t> orientation_{0};
  std::atomic<bool> hadInitManager_{false};
  std::atomic<bool> initMediaEngineInternal_{false};

  // Held only while deleters_ is changed or taken.
  std::mutex deleterMu_;
  // Guarded by deleterMu_. The threads that delete a manager when the kit was torn down on a loop thread; each is
  // joined before the next set-up or teardown off the loop threads, never left to run on its own.
  std::vector<std::thread> deleters_;
};

}  // namespace doridoraz
