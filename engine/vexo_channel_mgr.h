#pragma once

#include <json/value.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "engine/vexo_channel_mgr_guard.h"
#include "engine/vexo_signaling_channel_config.h"
#include "engine/vexo_signaling_channel_mgr_handler.h"

namespace doridoraz {

class VexoChannelMgrHandler;
class VexoSignalingChannelMgr;
struct VexoChannelConfig;
struct VexoJoinChannelConfig;

// How long the channel manager's join and leave wait for their answers before the engine hears of a time-out.
struct VexoChannelMgrOptions {
  std::chrono::milliseconds joinTimeout{std::chrono::seconds(15)};
  std::chrono::milliseconds leaveTimeout{std::chrono::seconds(15)};
};

// The engine's manager of channel membership: asks the server to let the local user into a channel
// ("joinChannel"), out of it ("leaveChannel") and to list who is in it ("queryChannelUserList"), guards the join
// and the leave so that the engine hears of a request that is never answered, and turns the server's channel
// messages into calls of its VexoChannelMgrHandler (the engine).
// The engine makes one on its signaling channel in initialize and deletes it before the channel; the manager
// registers itself with the channel for the whole of its life.
// Threads: requests run on the engine's operation thread; received messages arrive on the thread that delivers
// them; the guards' time-out calls run on the guard threads. So the handler is called from all three. The
// configuration is guarded by configMu_, the two channel ids by idsMu_; no lock is held while the handler runs.
class VexoChannelMgr final : public VexoSignalingChannelMgrHandler {
 public:
  // joinChannel and leaveChannel: the guard thread could not be started; nothing was sent.
  static constexpr int32_t kGuardNotStarted = -3;
  // receiveMessage: the message is unreadable, or an answer for another channel.
  static constexpr int32_t kRefusedMessage = -5;
  // The channel id with which the handler hears that a join or a leave was not answered in time.
  static constexpr const char* kTimeoutChannelId = "timeout";

  // Registers the manager with signalingChannel (not owned; it must outlive the manager).
  explicit VexoChannelMgr(VexoSignalingChannelMgr* signalingChannel, VexoChannelMgrOptions options = {});
  // Unregisters from the signaling channel, then ends both guards without a time-out call and waits for them.
  ~VexoChannelMgr();
  VexoChannelMgr(const VexoChannelMgr&) = delete;
  VexoChannelMgr& operator=(const VexoChannelMgr&) = delete;

  // Keeps a copy of the engine configuration, whose texts go into every message; returns 0.
  int32_t initialize(const VexoSignalingChannelConfig& config);
  void changeUserId(const std::string& userId);
  // The handler (not owned) receives every call from now on; returns 0.
  int32_t registerHandler(VexoChannelMgrHandler* handler);
  // No calls from now on, except one that has already begun; returns 0.
  int32_t unRegisterHandler();

  // Sends "joinChannel" for config's channel and starts the join guard: unless the answer comes first, the
  // handler's onJoinChannel gets "timeout", -1 and a configuration whose errorMsg is "joinChannel timeout" when
  // the join time-out has passed. A join still guarded is ended first, without its time-out call, and reported
  // to the remote log. Returns the signaling channel's result, or kGuardNotStarted.
  int32_t joinChannel(const VexoJoinChannelConfig& config);
  // Sends "leaveChannel" for channelId with ext and starts the leave guard (time-out: onLeaveChannel with
  // "timeout", -1 and empty ext). Ends the join guard without a call; leaving the channel of the latest join
  // makes a later answer to that join refused. Returns the signaling channel's result, or kGuardNotStarted.
  int32_t leaveChannel(const std::string& channelId, const std::string& ext);
  // Sends "queryChannelUserList" for channelId; the answer comes as onChannelUserList. Returns the signaling
  // channel's result.
  int32_t getChannelUserList(const std::string& channelId);

  // Handles one received engine message: each channel message becomes one handler call. Returns 0 when the
  // message was handled or is not a channel message, kRefusedMessage when it is unusable (not a JSON object,
  // no "api") or an answer for a channel that was not asked about. Members of unexpected types read as missing.
  int32_t receiveMessage(const Json::Value& message);
  // The signaling channel's delivery: receiveMessage, whose result nobody needs.
  void onReceiveMessage(const Json::Value& message) override;

 private:
  struct ReceivedMessage;
  using ReceiveStep = int32_t (VexoChannelMgr::*)(const ReceivedMessage&);

  VexoSignalingChannelConfig config();
  static Json::Value joinChannelData(const VexoJoinChannelConfig& join, const VexoSignalingChannelConfig& config);
  void onJoinTimeout();
  void onLeaveTimeout();
  // The handler now registered; null when none is.
  VexoChannelMgrHandler* handler() const { return handler_.load(); }

  // One step per received api.
  static ReceiveStep stepFor(const std::string& api);
  int32_t onJoinChannelAnswer(const ReceivedMessage& received);
  int32_t onLeaveChannelAnswer(const ReceivedMessage& received);
  int32_t onPeerJoinedChannel(const ReceivedMessage& received);
  int32_t onPeerLeftChannel(const ReceivedMessage& received);
  int32_t onPeerClosedChannel(const ReceivedMessage& received);
  int32_t onQueryChannelUserListAnswer(const ReceivedMessage& received);
  int32_t onUpdateConfig(const ReceivedMessage& received);
  int32_t onPeerMutedLocal(const ReceivedMessage& received);
  int32_t onPeerSwitchedMedia(const ReceivedMessage& received);
  int32_t onPeerDisconnected(const ReceivedMessage& received);
  std::string joinChannelId();
  std::string leaveChannelId();
  // True when received equals expected (two empty ids are equal); otherwise logs errorFormat with both ids.
  static bool checkChannel(const std::string& received, const std::string& expected, const char* errorFormat);

  VexoSignalingChannelMgr* const signalingChannel_;
  std::atomic<VexoChannelMgrHandler*> handler_{nullptr};

  std::mutex configMu_;
  // Guarded by configMu_.
  VexoSignalingChannelConfig config_;

  std::mutex idsMu_;
  // The channel of the latest join, until a leave of that channel clears it. Guarded by idsMu_.
  std::string m_joinChannelId;
  // The channel of the latest leave. Guarded by idsMu_.
  std::string m_leaveChannelId;

  // Last, so that they end (and stop calling) before the members above go.
  VexoChannelMgrGuard joinGuard_;
  VexoChannelMgrGuard leaveGuard_;
};

}  // namespace doridoraz
