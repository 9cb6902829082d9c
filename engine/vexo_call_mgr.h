#pragma once

#include <json/value.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/guard_thread.h"
#include "engine/vexo_call_devices_info.h"
#include "engine/vexo_signaling_channel_config.h"
#include "engine/vexo_signaling_channel_mgr_handler.h"

namespace doridoraz {

class VexoCallMgrHandler;
class VexoSignalingChannelMgr;

// Settings of a call manager; the defaults are the production values.
struct VexoCallMgrOptions {
  // How long an outgoing call waits for its answer until setCallTimeout says otherwise.
  std::chrono::milliseconds callTimeout = std::chrono::seconds(60);
  // Starts the call guard's thread running body. Throws std::system_error when no thread can be made, as
  // std::thread's constructor does; tests put a gate or a failure in front. Empty: a plain std::thread.
  std::function<std::thread(std::function<void()> body)> startGuardThread;
};

// The engine's call signaling: builds the messages by which this user calls a user, a telephone number or a list
// of devices, answers, removes a user from the channel, cancels and invites, and hands them to the signaling
// channel; reads the call messages that the service sends back and tells its handler (the engine). Keeps the call
// guard, a thread that tells the handler (onCallTimeout) when the latest outgoing call to a user or to devices has
// no answer within the call time-out, and the caller's identity of each incoming call until it is answered (the
// newest kMaxCallerInfos at most).
//
// Owned by the engine, which also owns the signaling channel (it must outlive the manager). The manager registers
// itself with the channel on construction and leaves it on destruction.
// Threads: requests come on the engine's threads, received messages on the thread that delivers them,
// onCallTimeout comes on the guard thread. One mutex guards the manager's state; it is never held while the
// manager sends, calls its handler, logs or joins the guard thread. The handler may call the manager back from
// any of its callbacks, the guard's report included (a call made from inside the report re-arms the same guard
// thread), and may destroy the manager from inside the report (the guard thread then ends by itself).
class VexoCallMgr : public VexoSignalingChannelMgrHandler {
 public:
  // call and callDevices: the guard thread could not be started; nothing was sent.
  static constexpr int32_t kGuardStartFailed = -3;
  // The caller identities of unanswered incoming calls kept at once; the oldest arrival is dropped first.
  static constexpr size_t kMaxCallerInfos = 64;
  // The role written into this user's identity until setBroadcastRole says otherwise.
  static constexpr int32_t kDefaultRole = 2;

  explicit VexoCallMgr(VexoSignalingChannelMgr* signalingChannel, VexoCallMgrOptions options = {});
  // Leaves the signaling channel, then stops the call guard without a report and joins its thread.
  virtual ~VexoCallMgr();
  VexoCallMgr(const VexoCallMgr&) = delete;
  VexoCallMgr& operator=(const VexoCallMgr&) = delete;

  // Copies the engine configuration (identity, service name, engine version); forgets the guarded callee and
  // idles the guard, so that a guard still waiting reports nothing. Returns 0.
  int32_t initialize(const VexoSignalingChannelConfig& config);
  // handler (not owned, may be null) hears about calls from now on. Returns 0.
  int32_t registerHandler(VexoCallMgrHandler* handler);
  // Forgets the handler; later messages and a guard that expires tell nobody. Returns 0.
  int32_t unRegisterHandler();
  // Later messages carry userId as this user's id, and received notices are matched against it.
  void changeUserId(const std::string& userId);
  // The call time-out of the guards started from now on, in seconds (a negative value counts as 0).
  void setCallTimeout(int32_t seconds);
  // The role written into this user's identity from now on (1 for a broadcaster).
  void setBroadcastRole(int32_t role);

  // Each request writes one log line, builds its message and returns the signaling channel's sendMessage result
  // (0 when handed out, -1 when it could not be handed out). Texts go out as given, empty ones as empty members.

  // Starts the call guard for remoteUserId in channelId (ending any guard before it without a report), then
  // sends "call" to that user. kGuardStartFailed, and nothing sent, when the guard thread cannot start.
  int32_t call(const std::string& channelId, const std::string& remoteUserId, const std::string& exten,
               int32_t allowVideo, const std::string& callType, const std::string& outerBizId);
  // Sends "call" to a telephone number; the guard is left as it is.
  int32_t callPstn(const std::string& channelId, const std::string& phoneNumber, const std::string& mcuNumber,
                   const std::string& userId, const std::string& exten);
  // As call, for the record's devices: the guard names the record's channel and no user.
  int32_t callDevices(const VexoCallDevicesInfo& info);
  // Sends "answer" for an incoming call. The caller's identity stored when its "called" came goes with it and is
  // then forgotten; without one, a short identity naming remoteUserId goes.
  int32_t answer(const std::string& channelId, const std::string& callId, const std::string& remoteUserId,
                 int32_t answer, const std::string& exten);
  // Sends "kick" for remoteUserId. The guard keeps running, but no longer names that user.
  int32_t kick(const std::string& channelId, const std::string& remoteUserId, const std::string& exten);
  // Stops the call guard without a report, then sends "cancelCall" for a call to one user.
  int32_t cancelCall(const std::string& channelId, const std::string& remoteUserId, const std::string& exten);
  // Sends "cancelCall" for a telephone call; the guard is left as it is.
  int32_t cancelCallPstn(const std::string& channelId, const std::string& phoneNumber, const std::string& mcuNumber,
                         const std::string& userId, const std::string& exten);
  // Stops the call guard without a report, then sends "cancelCall" for the record's devices.
  int32_t cancelCallDevices(const VexoCallDevicesInfo& info);
  // Sends "invite" into a conference channel.
  int32_t invite(const std::string& channelId, const std::string& remoteUserId, const std::string& exten,
                 int32_t allowVideo, const std::string& outerBizId);

  // Handles one received engine message: the call apis update the guard and the stored caller identities and
  // make one handler call (or one log line); every other api, and a message that is not a JSON object with an
  // "api", is ignored. Members of the wrong type read as missing, so no message can break the manager.
  void onReceiveMessage(const Json::Value& message) override;

 private:
  struct ReceivedCallMessage;
  using ReceivedCallHandling = void (VexoCallMgr::*)(const ReceivedCallMessage&, VexoCallMgrHandler*);
  struct StoredCallerInfo {
    VexoSignalingChannelConfig identity;
    // Arrival order, to drop the oldest when the store is full.
    uint64_t arrival = 0;
  };

  static constexpr int32_t kGuardIdle = 0;
  static constexpr int32_t kGuardWaiting = 4;

  // This user's identity: the nine texts of the configuration, the network type asked anew, and role when
  // withRole.
  Json::Value ownIdentity(bool withRole);
  // The message of api with data, serviceName and sdkVersion, handed to the signaling channel.
  int32_t send(const char* api, Json::Value data);
  VexoCallMgrHandler* handler();
  VexoSignalingChannelConfig config();

  // Keeps the caller's identity of an incoming call, dropping the oldest when kMaxCallerInfos are kept.
  void storeCallerInfo(const std::string& callId, const VexoSignalingChannelConfig& caller);
  // The caller's identity kept for callId, forgotten as it is taken; false when none is kept.
  bool takeCallerInfo(const std::string& callId, VexoSignalingChannelConfig& caller);

  // The call guard (vexo_call_mgr_guard.cc).
  int32_t startGuard(const std::string& channelId, const std::string& calleeId);
  void stopGuard();
  // True on the thread in guardThread_, that is, inside the guard's own report. Needs mu_.
  bool onGuardThreadLocked() const;
  // Ends the thread in guardThread_ without a report and joins it, with mu_ released meanwhile.
  void joinGuardThreadLocked(std::unique_lock<std::mutex>& lock);
  // The guard thread of the start numbered generation: waits for the time-out or a stop, reports an expiry once,
  // and waits again when the report itself started a new guard. destroyed is the flag it shares with the manager:
  // set when the report destroyed the manager, after which the thread touches nothing of it.
  void Timer(uint64_t generation, const std::atomic<bool>& destroyed);

  // Received messages (vexo_call_mgr_received.cc), one per call api.
  static ReceivedCallHandling handlingOf(const std::string& api);
  void onCallResult(const ReceivedCallMessage& message, VexoCallMgrHandler* handler);
  void onCalledNotice(const ReceivedCallMessage& message, VexoCallMgrHandler* handler);
  void onInviteResult(const ReceivedCallMessage& message, VexoCallMgrHandler* handler);
  void onInvitedNotice(const ReceivedCallMessage& message, VexoCallMgrHandler* handler);
  void onAnsweredNotice(const ReceivedCallMessage& message, VexoCallMgrHandler* handler);
  void onKickedNotice(const ReceivedCallMessage& message, VexoCallMgrHandler* handler);
  void onKickResult(const ReceivedCallMessage& message, VexoCallMgrHandler* handler);
  void onCanceledCallNotice(const ReceivedCallMessage& message, VexoCallMgrHandler* handler);
  void onCancelCallResult(const ReceivedCallMessage& message, VexoCallMgrHandler* handler);
  void onAnswerResult(const ReceivedCallMessage& message, VexoCallMgrHandler* handler);
  void onRingingNotice(const ReceivedCallMessage& message, VexoCallMgrHandler* handler);

  VexoSignalingChannelMgr* const signalingChannel_;
  const std::function<std::thread(std::function<void()> body)> startGuardThread_;

  std::mutex mu_;
  // Wakes the guard thread when it is stopped.
  std::condition_variable guardWake_;
  // Guarded by mu_.
  VexoCallMgrHandler* handler_ = nullptr;
  VexoSignalingChannelConfig config_;
  int32_t m_role = kDefaultRole;
  std::chrono::milliseconds m_callTimeout;
  std::map<std::string, StoredCallerInfo> m_callerInfos;
  uint64_t nextCallerArrival_ = 0;
  // The guarded call: the user whose answer it waits for (empty for devices, or once kicked) and its channel.
  std::string m_timeoutCalleeId;
  std::string m_timeoutChannelId;
  int32_t m_status = kGuardIdle;
  // Set to end the guard's wait without a report.
  bool stop_ = false;
  // Counts guard starts; a guard reports only for the start it waits for.
  uint64_t guardGeneration_ = 0;
  // The guard thread that no one has joined yet, if any.
  GuardThread guardThread_;
  // Shared with every guard thread; set by a destructor that runs inside the guard's own report.
  const std::shared_ptr<std::atomic<bool>> destroyed_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace doridoraz
