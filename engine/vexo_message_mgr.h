#pragma once

#include <json/value.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/guard_thread.h"
#include "engine/vexo_candidate_info.h"
#include "engine/vexo_sdp_info.h"
#include "engine/vexo_signaling_channel_config.h"
#include "engine/vexo_signaling_channel_mgr_handler.h"
#include "engine/vexo_video_layout.h"

namespace doridoraz {

class VexoMessageMgrHandler;
class VexoSignalingChannelMgr;
struct VexoTestSpeedResults;

// Settings of a VexoMessageMgr that tests change; the defaults are the engine's.
struct VexoMessageMgrOptions {
  // How long the SDP guard waits for the remote side's SDP and candidates after the local ones went out.
  std::chrono::milliseconds sdpGuardTimeout{15'000};
  // Starts the SDP guard's thread running body and stores it in thread; false when no thread could be started.
  // Empty: a std::thread.
  std::function<bool(std::thread& thread, std::function<void()> body)> startGuardThread;
};

// The engine's manager of media negotiation and status messages. Outgoing, it builds the messages that carry
// the local SDP and ICE candidates, the user's connection status, speed-test results, media switches, mute
// notices, the mixed-video layout and the answer of a cellular number lookup, and hands each to the signaling
// channel. Incoming, it turns the remote side's SDP and candidates and the service's media requests into calls
// on its VexoMessageMgrHandler (the engine), accepting only messages of the channel that its last negotiation
// message named ("getMsisdn" excepted).
// It keeps the SDP guard: a thread that reports channel id "timeout" to onReceiveSdpCandidates when the remote
// SDP and candidates have not come within the guard's time-out after the local "sdpCandidate" went out.
//
// Owned by the engine, which makes it in initialize and deletes it with itself; the signaling channel and the
// handler are not owned and must outlive it. It registers itself with the signaling channel while it lives.
// Threads: the send operations run on any thread at once (media engine threads, speed-test workers, the lookup
// thread, engine API threads); received messages come on the signaling channel's delivery thread; the guard
// reports on its own thread. The configuration, the handler, the remembered channel id and the guard's state are
// guarded by mu_, which is never held while the manager sends, calls its handler or joins the guard thread.
// At most one guard thread exists; it is joined before the next one starts and before the manager is gone.
// The manager must not be deleted from within its handler's guard report.
class VexoMessageMgr final : public VexoSignalingChannelMgrHandler {
 public:
  // Results.
  static constexpr int32_t kOk = 0;
  // The SDP guard's thread could not be started; nothing was sent.
  static constexpr int32_t kGuardNotStarted = -3;
  // A received message that is not a JSON object, or that has no "api".
  static constexpr int32_t kUnparsableMessage = -5;
  // A received message of a channel other than the one of the last negotiation message sent.
  static constexpr int32_t kOtherChannel = -12;

  // The channel id with which the SDP guard reports that the remote side's SDP did not come in time.
  static constexpr const char* kSdpTimeoutChannelId = "timeout";

  // User statuses that the engine reports with sendStatus.
  static constexpr int32_t kStatusJoinRefused = 2;
  static constexpr int32_t kStatusLocalSdpFailed = 10;
  static constexpr int32_t kStatusIceConnected = 20;
  static constexpr int32_t kStatusIceFailed = 21;
  static constexpr int32_t kStatusIceDisconnected = 22;

  // Mute types of muteLocal.
  static constexpr int32_t kMuteAudio = 1;
  static constexpr int32_t kMuteVideo = 2;

  // The most candidates taken from one received message and the most hosts taken from one speed-test request;
  // the rest are dropped, so a hostile message cannot make the engine work without end.
  static constexpr size_t kMaxReceivedCandidates = 64;
  static constexpr size_t kMaxSpeedTestHosts = 64;

  // Registers with signalingChannel (not owned, not null) as one of its handlers.
  explicit VexoMessageMgr(VexoSignalingChannelMgr* signalingChannel, VexoMessageMgrOptions options = {});
  // Unregisters from the signaling channel, then stops the SDP guard and waits for its thread to end.
  virtual ~VexoMessageMgr();
  VexoMessageMgr(const VexoMessageMgr&) = delete;
  VexoMessageMgr& operator=(const VexoMessageMgr&) = delete;

  // Keeps a copy of the engine configuration; returns 0.
  int32_t initialize(const VexoSignalingChannelConfig& config);
  // Stores handler (not owned); returns 0.
  int32_t registerHandler(VexoMessageMgrHandler* handler);
  // Forgets the handler; returns 0.
  int32_t unRegisterHandler();
  void changeUserId(const std::string& userId);
  // Stops the SDP guard without a report and without waiting for its thread; nothing when none runs.
  void dismissTimer();

  // Each send hands one message to the signaling channel and returns what its sendMessage returned (0 when the
  // message went out).
  // "reportStatus": the user's connection status (kStatus...).
  int32_t sendStatus(const std::string& channelId, int32_t userStatus);
  // "reportTestSpeed": the results of a relay speed test that the service asked for.
  int32_t sendPingTurnResult(const VexoTestSpeedResults& results, const std::string& channelId);
  // "sdp": the local SDP alone; remembers channelId as the negotiation's channel.
  int32_t sendSdp(const std::string& channelId, const std::string& sdp, bool isOffer);
  // "candidate": one local candidate; remembers channelId as the negotiation's channel.
  int32_t sendCandidate(const std::string& channelId, const std::string& id, int32_t label,
                        const std::string& candidate);
  // "sdpCandidate": the local SDP with its candidates. Starts the SDP guard (ending a running one without a
  // report) and remembers channelId first; kGuardNotStarted, with nothing sent, when the guard cannot start,
  // which includes a call from within the guard's own report (its thread cannot wait for itself).
  int32_t sendSdpCandidate(const std::string& channelId, const VexoSdpInfo& sdp,
                           const std::vector<VexoCandidateInfo>& candidates);
  // "switchMedia": the local user switched userId's medium of the given type on or off.
  int32_t switchMedia(const std::string& channelId, const std::string& userId, int32_t type, int32_t enable);
  // "setVideoLayout": the mixed-video layout; its tiles only when it has any.
  int32_t sendVideoLayout(const std::string& channelId, VexoVideoLayout layout);
  // "reportMsisdn": the answer of a cellular number lookup.
  int32_t sendGet4gPhoneNumberResult(const std::string& response);
  // "muteLocal": the local user muted or unmuted a medium (kMuteAudio, kMuteVideo).
  int32_t muteLocal(const std::string& channelId, bool mute, int32_t type);

  // Handles one received message: kOk (whether or not its api is a media one), kUnparsableMessage or
  // kOtherChannel. Runs the handler on the calling thread.
  int32_t receiveMessage(const Json::Value& message);
  // The signaling channel's delivery: receiveMessage, whose result nobody uses.
  void onReceiveMessage(const Json::Value& message) override;

 private:
  static constexpr int32_t kGuardIdle = 0;
  static constexpr int32_t kGuardWaiting = 3;

  VexoSignalingChannelConfig configSnapshot();
  VexoMessageMgrHandler* currentHandler();
  void rememberSdpChannelId(const std::string& channelId);
  // A body that starts with the sender's identity ("userInfo") and the channel id, as most do.
  static Json::Value channelData(const std::string& channelId, const VexoSignalingChannelConfig& config);
  int32_t send(Json::Value& message);

  // Ends a running guard and waits for its thread; then remembers channelId and starts a new guard.
  int32_t startSdpGuard(const std::string& channelId);
  // Tells the running guard, if any, to end without a report; does not wait.
  void stopSdpGuard();
  // Stops the guard and joins its thread. REQUIRES: guardThreadMu_ held.
  void stopAndJoinGuardLocked();
  // The guard thread: waits for a stop or the time-out, and reports the time-out to the handler.
  void Timer();

  // A member of a received message as a signed 32-bit integer, never throwing: a real truncated toward zero, a
  // boolean as 1 or 0, and a number outside the 32-bit range or a member of another type as 0.
  static int32_t memberInt(const Json::Value& obj, const char* key);

  // Received messages, one per media api. channelId is the message's own.
  void onRemoteSdpCandidate(const std::string& channelId, const Json::Value& data);
  void onRemoteSdp(const std::string& channelId, const Json::Value& data);
  void onRemoteCandidate(const std::string& channelId, const Json::Value& data);
  void onTestSpeedRequest(const Json::Value& data);
  void onSdkConfigUpdate(const Json::Value& data);
  void onServerMediaSwitch(const std::string& channelId, const Json::Value& data);
  void onPhoneNumberRequest(const Json::Value& data);

  VexoSignalingChannelMgr* const signalingChannel_;
  const VexoMessageMgrOptions options_;

  // The guard mutex: guards the fields below and wakes the guard thread through guardWake_.
  std::mutex mu_;
  std::condition_variable guardWake_;
  // Guarded by mu_.
  VexoMessageMgrHandler* handler_ = nullptr;
  VexoSignalingChannelConfig config_;
  // The SDP guard's state: kGuardIdle or kGuardWaiting.
  int32_t m_status = kGuardIdle;
  // The channel of the last "sdp", "candidate" or "sdpCandidate" sent; received messages of other channels are
  // refused. Never cleared.
  std::string m_sdpChannelId;
  // Ends the guard's wait without a report.
  bool stopGuard_ = false;

  // Serialises starting and joining the guard thread among the sending threads and the destructor. The guard
  // thread itself never takes it.
  std::mutex guardThreadMu_;
  // Guarded by guardThreadMu_.
  GuardThread guardThread_;
};

}  // namespace doridoraz
