#pragma once

#include <json/value.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/recent_seq_ids.h"

namespace doridoraz {

class VexoNativeEngineEventHandler;
class VexoSignalingChannelMgrHandler;

// The single road of the engine's JSON signaling messages. Outgoing: sendMessage stamps a message with a sequence
// id, writes it as styled JSON, compresses it and hands the bytes to the engine's event handler. Incoming:
// recvMessage parses a message once, drops unusable and repeated ones and gives the parsed message to every
// registered handler (the call, channel and media message managers, in registration order).
// The engine makes one in initialize and deletes it with itself; while it exists it is the live channel, which
// the push channel's entry (VexoHuboRecvDataCallback) reaches. A channel being deleted waits for the entry's
// deliveries into it that other threads are making; one deleted from inside such a delivery (on its thread) is
// left at once by that delivery.
// Threads: sendMessage runs on any thread (manager threads, media engine threads, guard threads) at once.
// recvMessage runs on the one thread that delivers received messages; handlers run there, synchronously, and
// may register or unregister handlers while they run. The ids and the handler list are guarded by mu_.
class VexoSignalingChannelMgr {
 public:
  // sendMessage's results.
  static constexpr int32_t kSent = 0;
  // The message could not be written or compressed; nothing was handed out.
  static constexpr int32_t kNotSent = -1;

  // eventHandler (not owned, may be null) receives every outgoing message for the channel's whole life.
  explicit VexoSignalingChannelMgr(VexoNativeEngineEventHandler* eventHandler,
                                   RecentSeqIds::Limits seqIdLimits = RecentSeqIds::kDefaultLimits);
  ~VexoSignalingChannelMgr();
  VexoSignalingChannelMgr(const VexoSignalingChannelMgr&) = delete;
  VexoSignalingChannelMgr& operator=(const VexoSignalingChannelMgr&) = delete;

  // Stores the device and user ids the channel's analytics records carry (the service id is only logged); returns 0.
  int32_t init(const std::string& serviceId, const std::string& deviceId, const std::string& userId);
  void changeUserId(const std::string& userId);
  // Appends handler (not owned) unless it is registered already; returns 0.
  int32_t registerHandler(VexoSignalingChannelMgrHandler* handler);
  // Removes handler if it is registered; returns 0.
  int32_t unRegisterHandler(VexoSignalingChannelMgrHandler* handler);

  // Sets the message's "seqId" (wall-clock milliseconds directly followed by the channel's message counter),
  // writes the message as styled JSON, compresses it and hands it synchronously, on the calling thread, to the
  // event handler's onSendingSignalingMessage with its api, channel id, sequence id and target user.
  // Returns kSent (also without an event handler), or kNotSent when message is not an object or compression gave
  // nothing, in which case nothing is handed out.
  int32_t sendMessage(Json::Value& message);
  // Accepts one received message (sourceTag names the road it came by). Unparsable text, a root that is not an
  // object, or a message without "api" reaches nobody; a message whose "seqId" was accepted lately reaches
  // nobody; a message without "seqId" always goes through.
  void recvMessage(const std::string& sourceTag, const std::string& message);
  // Nothing is queued, so there is nothing to discard; returns 0.
  int32_t cancelSending();

  // Gives message to the live channel's recvMessage; nothing without a live channel. The first argument is not
  // used.
  static void signalingChannelRecvDataCallback(const std::string& unused, const std::string& sourceTag,
                                               const std::string& message);

 private:
  // Sets handler to the entry at index; false past the end of the list.
  bool handlerAt(size_t index, VexoSignalingChannelMgrHandler*& handler);
  void deliver(const Json::Value& message);
  // The ids the analytics records carry.
  std::string userId();
  std::string deviceId();

  // The process-wide record of the live channel (vexo_signaling_channel_mgr.cc).
  struct LiveChannel;
  static LiveChannel& liveChannel();
  // True while this channel is the live one.
  bool isLive();

  VexoNativeEngineEventHandler* const eventHandler_;
  std::atomic<int32_t> seqCounter_{0};

  std::mutex mu_;
  // Guarded by mu_.
  std::vector<VexoSignalingChannelMgrHandler*> handlers_;
  RecentSeqIds recentSeqIds_;
  std::string deviceId_;
  std::string userId_;
};

// The push channel's entry: gives message to the live channel's recvMessage, if there is one. The first argument
// is not used.
void VexoHuboRecvDataCallback(const std::string& unused, const std::string& sourceTag, const std::string& message);

}  // namespace doridoraz
