#pragma once

#include <json/value.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "testing/service_emulator/emulator_envelope.h"
#include "testing/service_emulator/emulator_outbox.h"
#include "testing/service_emulator/media_endpoint.h"
#include "testing/service_emulator/service_scripts.h"
#include "testing/service_emulator/user_directory.h"

namespace doridoraz {

// A relay server that join answers name.
struct RelayServer {
  std::string address;  // "turn:<host>:<port>"
  std::string username;
  std::string password;
};

// What a join answer carries besides the channel's users.
struct JoinSettings {
  std::vector<RelayServer> relayServers;
  // Members of "dynamicConfig" as the service writes them (texts); empty: the engine's defaults.
  Json::Value dynamicConfig = Json::Value(Json::objectValue);
};

// A party of a conversation, as another party's message reaches it.
struct ConversationPeer {
  EnvelopeRecipient client;
  std::string channelId;
  std::string uuid;  // that party's own session id in the conversation
};

// The engine side of the emulated service: channels with their members, calls with their callees. It answers each
// engine request as the provider's server does and tells the other parties: a join gets the channel's settings and
// users and the other members hear "peerJoinedChannel"; a leave gets its answer and the others hear
// "peerLeftChannel"; an offer is answered by the service's media endpoint (every client's media connects to the
// service, not to the peer, so a caller's media is up before the callee is even called); a call is answered and
// each callee that is online hears "called", whose acknowledgement makes the caller hear "ringing"; a callee's
// answer is answered and the caller hears "answered"; a cancel is answered and each callee still ringing hears
// "canceledCall". Channels hold any number of members. Every message to a party carries that party's own session id
// (from its join) or none. Emulator queue only.
class EngineRelay {
 public:
  EngineRelay(EmulatorOutbox& outbox, const UserDirectory& users, const MediaEndpoint& media,
              ScriptBook<EngineReply>& replies);
  EngineRelay(const EngineRelay&) = delete;
  EngineRelay& operator=(const EngineRelay&) = delete;

  void setJoinSettings(JoinSettings settings) { joinSettings_ = std::move(settings); }

  // An engine message from a client, whose envelope the service has already answered.
  void onEngineMessage(const EnvelopeRecipient& from, const ClientEnvelope& envelope, const Json::Value& engine);

  // The other members of the channel in which user rtcId takes part with session id uuid.
  std::vector<ConversationPeer> peersOf(const std::string& rtcId, const std::string& uuid) const;
  // The channel user rtcId joined last and its session id there; nothing when it is in none.
  std::optional<ConversationPeer> currentConversationOf(const std::string& rtcId) const;
  // The user ids of the channel's members; empty for a channel that does not exist.
  std::vector<std::string> membersOf(const std::string& channelId) const;
  size_t channelCount() const { return channels_.size(); }

  // Sends an engine message to a party of a channel, in an envelope whose body carries the channel id, the party's
  // session id, the channel's conversation kind and the members of extraBody.
  void sendEngine(const EnvelopeRecipient& to, const std::string& channelId, const Json::Value& engine,
                  Json::Value extraBody = Json::Value(Json::objectValue),
                  EmulatorOutbox::OnAcknowledged onAcknowledged = {});

 private:
  struct Member {
    EnvelopeRecipient client;
    std::string engineUserId;
    std::string deviceId;
    std::string appkey;
    std::string uuid;
    uint64_t joinOrder = 0;
  };
  struct Channel {
    std::string kind;  // the conversation kind ("doridoRazType") of its first join
    std::map<std::string, Member> members;  // by user id
  };
  // One callee of a call. Its user id is the device id the caller named.
  struct Leg {
    std::string rtcId;
    std::string appkey;
    std::optional<EnvelopeRecipient> client;  // set once "called" has gone out
    bool ringing = false;                     // called, neither answered nor cancelled
    bool accepted = false;
    bool joined = false;  // has joined the call's channel since
  };
  struct Call {
    std::string callId;
    std::string channelId;
    EnvelopeRecipient caller;
    Json::Value callerUserInfo;
    std::vector<Leg> legs;
    bool callerLeft = false;
  };

  void join(const EnvelopeRecipient& from, const ClientEnvelope& envelope, const std::string& channelId,
            const Json::Value& data);
  void leave(const EnvelopeRecipient& from, const std::string& channelId, const Json::Value& data);
  void placeCall(const EnvelopeRecipient& from, const std::string& channelId, const Json::Value& engine);
  void answerCall(const EnvelopeRecipient& from, const std::string& channelId, const Json::Value& data);
  void cancelCall(const EnvelopeRecipient& from, const std::string& channelId, const Json::Value& data);
  void listUsers(const EnvelopeRecipient& from, const std::string& channelId);

  // Sends the engine answer of api to from (with the "errorCode" of reply).
  void answer(const EnvelopeRecipient& from, const std::string& channelId, const std::string& api,
              const EngineReply& reply, Json::Value data);
  void tellCanceled(const Call& call, const Leg& leg, const std::string& ext);
  void dropChannelIfDone(const std::string& channelId);
  Call* findCall(const std::string& callId);

  EmulatorOutbox& outbox_;
  const UserDirectory& users_;
  const MediaEndpoint& media_;
  ScriptBook<EngineReply>& replies_;
  JoinSettings joinSettings_;

  std::map<std::string, Channel> channels_;
  std::map<std::string, Call> calls_;  // by call id
  uint64_t nextCallNumber_ = 0;
  uint64_t nextJoinOrder_ = 0;
};

// The callees that a "call" or "cancelCall" message names: the device ids of its "calleeDeviceInfo" list, or else
// the user id of its "calleeUserInfo"; empty ids are left out.
std::vector<std::string> calleesOf(const Json::Value& data);

}  // namespace doridoraz
