#pragma once

#include <json/value.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/vexo_channel_config.h"
#include "engine/vexo_native_engine_user_info.h"

namespace doridoraz {

// Test support: the provider's server as the native engine meets it. It takes the engine's outgoing messages (the
// compressed bytes that the engine hands to its event handler's onSendingSignalingMessage, or that the bridge
// carries on), inflates them, records them and answers as the server would: "joinChannel" with relay servers,
// settings and users, "leaveChannel", "call" (then "ringing" and "answered"), "answer", "kick", "cancelCall",
// "invite" and "queryChannelUserList"; it plays the remote peer of each channel with a stand-in media engine of its
// own, which answers the engine's "sdpCandidate" offer with its SDP and candidates. Tests push the server's own
// messages ("called", "answered", "ringing", "peerLeftChannel", ...) and script each answer to come at once, late,
// with an error code, or not at all.
//
// Messages reach the engine through the deliver function given to the constructor (the engine's
// onRecvSignalingMessage, or the bridge's receive road), one at a time and in order, on the service's own delivery
// thread, as the bridge's receive thread would deliver them. A late answer waits there in real time: tests set
// short delays. Every message the service sends carries a sequence id of its own.
//
// Any thread: the engine may hand messages over from several threads at once, also from inside a delivery. The
// service's lock is never held while it delivers, or while it makes or releases a remote peer. detach() (or the
// destructor) stops the delivery thread and releases the remote peers; the engine must not be deleted while the
// service may still deliver to it.
class ScriptedEngineService {
 public:
  using Deliver = std::function<void(const std::string& message)>;

  // How the service answers one of the engine's requests.
  struct Reply {
    bool silent = false;                 // no answer at all
    std::chrono::milliseconds delay{0};  // the answer comes this much later
    int32_t errorCode = 0;               // the answer's "errorCode"
    std::string errorMsg;                // the answer's "errorMsg"

    static Reply none() {
      Reply reply;
      reply.silent = true;
      return reply;
    }
    static Reply after(std::chrono::milliseconds delay) {
      Reply reply;
      reply.delay = delay;
      return reply;
    }
    static Reply failing(int32_t errorCode, std::string errorMsg) {
      Reply reply;
      reply.errorCode = errorCode;
      reply.errorMsg = std::move(errorMsg);
      return reply;
    }
  };
  // What an accepted "joinChannel" answer carries.
  struct JoinAnswer {
    std::vector<VexoTurnServer> turnServers = {{"turn:127.0.0.1:3478", "relay-user", "relay-secret"}};
    // Members of "dynamicConfig", as the server writes them (texts).
    Json::Value dynamicConfig = Json::Value(Json::objectValue);
    std::vector<std::string> userList;
    std::string outerBizId;
  };
  // What follows the answer to a "call" to a user.
  struct CallProgress {
    bool ringing = true;
    // The callee's answer ("answered" with this "callResult": 1 accepted, 2 refused, 3 busy); none: no answer.
    std::optional<int32_t> answered = 1;
    int32_t calleeRole = 2;
  };
  // How the remote peer sends its SDP and candidates.
  enum class SdpStyle {
    kSdpCandidate,       // one "sdpCandidate" message
    kSdpThenCandidates,  // an "sdp" message, then one "candidate" message per candidate
  };
  // An incoming call ("called").
  struct CalledNotice {
    std::string channelId;
    std::string callId;
    std::string callerUserId = "bob";
    std::string serviceName = "norvel";
    bool allowVideo = false;
    std::string callType = "chat";
    std::string outerBizId;
    int32_t role = 2;
    std::string ext;
  };

  explicit ScriptedEngineService(Deliver deliver);
  // detach().
  ~ScriptedEngineService();
  ScriptedEngineService(const ScriptedEngineService&) = delete;
  ScriptedEngineService& operator=(const ScriptedEngineService&) = delete;

  // A zlib compressor in the shape of the engine's compression hook (VexoPlatformHooks), standing in for the
  // bridge's codec in engine tests: the bytes stay valid until the same thread compresses again.
  static void compress(const std::string& text, const uint8_t*& bytes, int32_t& length);

  // The engine's outgoing message, as its event handler receives it.
  void onSendingSignalingMessage(const std::string& api, const std::string& channelId, const std::string& seqId,
                                 const std::string& fansId, const uint8_t* data, int length);
  // The compressed bytes of one outgoing engine message, however they came.
  void receiveCompressed(const std::string& bytes);

  // Scripts. Each holds until changed.
  // The answer to requests of api ("joinChannel", "leaveChannel", "call", "answer", "kick", "cancelCall",
  // "invite", "queryChannelUserList"), and to "sdpCandidate", whose answer is the remote peer's SDP.
  void setReply(const std::string& api, Reply reply);
  void setJoinAnswer(JoinAnswer answer);
  void setCallProgress(CallProgress progress);
  void setRemoteSdpStyle(SdpStyle style);
  // The users that "queryChannelUserList" lists.
  void setChannelUsers(std::vector<VexoNativeEngineUserInfo> users);

  // Server messages, delivered after what is already queued.
  void pushCalled(const CalledNotice& notice);
  void pushAnswered(const std::string& channelId, const std::string& callId, const std::string& calleeUserId,
                    int32_t callResult, int32_t role = 2);
  void pushRinging(const std::string& channelId, const std::string& callId, const std::string& userId,
                   const std::string& deviceId);
  void pushPeerJoinedChannel(const std::string& channelId, const std::string& userId);
  void pushPeerLeftChannel(const std::string& channelId, const std::string& userId, int32_t userStatus);
  // Any message; a "seqId" is added unless it has one.
  void pushMessage(Json::Value message, std::chrono::milliseconds delay = std::chrono::milliseconds(0));

  // What the engine sent, inflated and parsed, in the order received.
  std::vector<Json::Value> received();
  // The engine's messages of api.
  std::vector<Json::Value> received(const std::string& api);
  // Waits until the engine has sent count messages of api; false after the deadline.
  bool waitForReceived(const std::string& api, size_t count,
                       std::chrono::milliseconds deadline = std::chrono::seconds(20));
  // Waits until nothing is queued for delivery and no delivery runs; false after the deadline.
  bool waitUntilIdle(std::chrono::milliseconds deadline = std::chrono::seconds(20));
  // Messages delivered so far.
  size_t deliveredCount();
  // Outgoing bytes that did not inflate to a JSON object.
  size_t unreadableCount();

  // Stops the delivery thread (a delivery under way finishes first), drops what is queued and releases the remote
  // peers. Later messages of the engine are still recorded, but nothing is delivered any more. Not from a delivery.
  void detach();

 private:
  class RemotePeer;
  struct Pending {
    std::chrono::steady_clock::time_point due;
    uint64_t order = 0;
    std::string text;
  };

  void handle(const Json::Value& message);
  void answerJoin(const Json::Value& message, const std::string& channelId, const Reply& reply);
  void answerCall(const Json::Value& message, const std::string& channelId, const Reply& reply);
  void answerSimple(const std::string& api, const Json::Value& message, const std::string& channelId,
                    const Reply& reply);
  void offerToRemotePeer(const Json::Value& message, const std::string& channelId, const Reply& reply);
  void forwardToRemotePeer(const std::string& api, const Json::Value& message, const std::string& channelId);
  void releaseRemotePeer(const std::string& channelId);
  // The remote peer's SDP and candidates, on its media thread.
  void onRemoteDescription(const std::string& channelId, const Json::Value& sdpInfo, const Json::Value& candidates);

  Reply replyFor(const std::string& api);
  // Queues one message for delivery; a "seqId" is added unless it has one.
  void enqueue(Json::Value message, std::chrono::milliseconds delay);
  void deliveryLoop();

  const Deliver deliver_;

  std::mutex mu_;
  std::condition_variable changed_;
  // Guarded by mu_.
  std::map<std::string, Reply> replies_;
  JoinAnswer joinAnswer_;
  CallProgress callProgress_;
  SdpStyle sdpStyle_ = SdpStyle::kSdpCandidate;
  std::vector<VexoNativeEngineUserInfo> channelUsers_;
  std::vector<Json::Value> received_;
  size_t unreadable_ = 0;
  std::vector<Pending> queue_;
  uint64_t nextOrder_ = 0;
  uint64_t nextCallId_ = 0;
  bool delivering_ = false;
  bool detached_ = false;
  size_t delivered_ = 0;
  std::map<std::string, std::shared_ptr<RemotePeer>> remotePeers_;

  std::thread deliveryThread_;
};

}  // namespace doridoraz
