#pragma once

#include <json/value.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "engine/vexo_channel_config.h"
#include "platform/result.h"
#include "testing/service_emulator/emulator_envelope.h"
#include "testing/service_emulator/emulator_outbox.h"
#include "testing/service_emulator/media_endpoint.h"
#include "testing/service_emulator/service_scripts.h"
#include "testing/service_emulator/user_directory.h"

namespace doridoraz {

// What a join answer carries besides the channel's users.
struct JoinSettings {
  std::vector<VexoTurnServer> relayServers;
  // Members of "dynamicConfig" as the service writes them (texts); empty: the engine's defaults.
  Json::Value dynamicConfig = Json::Value(Json::objectValue);
};

// How the emulated telephone gateway treats the telephone and call-centre calls it gets.
struct PhoneGatewayScript {
  // The phone rings at once: the caller hears "cs_ring".
  bool ring = true;
  // Then the phone answers with this call result (1 accepted, 2 refused, 3 busy); none: it rings until the caller
  // gives up or a command ends the call.
  std::optional<int32_t> answer = 1;
  Duration answerDelay = Duration::zero();
};

// The mixed video of a video room as its members last set it: its layout template, its size and the members shown
// first.
struct RoomLayout {
  std::string templateCode;
  int64_t width = 0;
  int64_t height = 0;
  std::vector<std::string> mainParticipants;
};

// Why the service refused a request about a room: the answer's code with its "causeCode" and "cause".
struct RoomRefusal {
  int code = 400;
  std::string cause;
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
// answer is answered and the caller hears "answered"; a cancel is answered and each callee it names that still rings,
// or whose acceptance crossed the cancel, hears "canceledCall". Channels hold any number of members. Every message to
// a party carries that party's own session id (from its join) or none.
//
// It is also the telephone gateway (engine_relay_phone.cc): a call to a telephone number is answered, the phone
// rings ("cs_ring") and answers as scripted, and then joins the channel; a call-centre call (a join that names a
// number but places no call) is taken up the same way once the caller's media is connected; and a phone can call a
// user (callFromPhone). Emulator queue only.
class EngineRelay {
 public:
  EngineRelay(EmulatorOutbox& outbox, const UserDirectory& users, const MediaEndpoint& media,
              ScriptBook<EngineReply>& replies);
  EngineRelay(const EngineRelay&) = delete;
  EngineRelay& operator=(const EngineRelay&) = delete;

  void setJoinSettings(JoinSettings settings) { joinSettings_ = std::move(settings); }
  // The next times engine messages of api that the service sends (a notice such as "answered" or "canceledCall")
  // each wait until their client's next engine message reaches the service, and go out before it is handled: the
  // client sent that message without having seen them, as when the two cross on their way. Times 0 clears it.
  void holdUntilHeard(const std::string& api, int times) { crossingHolds_.set(api, CrossingHold{}, times); }
  void clearHolds() { crossingHolds_.clearAll(); }
  void setPhoneScript(PhoneGatewayScript script) { phoneScript_ = script; }

  // A telephone calls user rtcId: the user hears "called" from a telephone party with that number. A failure when
  // the user is not online.
  Result callFromPhone(const std::string& rtcId, const std::string& phoneNumber, const std::string& showNumber);

  // An engine message from a client, whose envelope the service has already answered.
  void onEngineMessage(const EnvelopeRecipient& from, const ClientEnvelope& envelope, const Json::Value& engine);

  // Drops every channel's member whose client has stopped answering: it has neither registered nor joined within
  // the users' presence window before now. The other members hear it leave ("peerLeftChannel", status 5), as for a
  // leave of its own; a room without members is gone.
  void dropUnreachableMembers(MonoTime now);

  // The other members of the channel in which user rtcId takes part with session id uuid.
  std::vector<ConversationPeer> peersOf(const std::string& rtcId, const std::string& uuid) const;
  // The channel user rtcId joined last and its session id there; nothing when it is in none.
  std::optional<ConversationPeer> currentConversationOf(const std::string& rtcId) const;
  // The user ids of the channel's members; empty for a channel that does not exist.
  std::vector<std::string> membersOf(const std::string& channelId) const;
  size_t channelCount() const { return channels_.size(); }

  // Rooms (engine_relay_room.cc). A room is a channel that users reach by the host's room id: the first request for
  // a room id makes its channel, later ones get the same channel while a member is in it. The join answer of a room
  // carries the members already there ("peerInfos"), the members hear "peerJoinedChannel" and "peerLeftChannel".

  // The channel of room roomId ("cs_get_channel_id"), made when needed, for a conversation of kind
  // ("multiAudio", "multiVideo"); a video room's first request sets its layout. A refusal for an empty room id.
  std::variant<std::string, RoomRefusal> channelOfRoom(const std::string& roomId, const std::string& kind,
                                                       const RoomLayout& layout);
  // A member of the room in which from takes part with session id uuid removes the member that participant names
  // (by "uuid", else by "rtcId"): that member hears "kicked" and is out of the channel, the others hear it leave.
  std::optional<RoomRefusal> removeParticipant(const EnvelopeRecipient& from, const std::string& uuid,
                                               const Json::Value& participant);
  // A member of a video room changes its layout template or the members shown first.
  std::optional<RoomRefusal> setRoomTemplate(const EnvelopeRecipient& from, const std::string& uuid,
                                             const std::string& templateCode);
  std::optional<RoomRefusal> setMainParticipants(const EnvelopeRecipient& from, const std::string& uuid,
                                                 std::vector<std::string> uuids);
  // The room's channel id and layout; nothing for a room id the service does not know.
  std::optional<std::string> roomChannel(const std::string& roomId) const;
  std::optional<RoomLayout> roomLayout(const std::string& roomId) const;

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
    MonoTime joinedAt{};
  };
  // The telephone or call centre that takes part in a channel.
  struct PhoneParty {
    std::string participantId;  // how the channel's members know it
    std::string number;
    std::string showNumber;
    bool callCentre = false;
    bool dialled = false;  // the gateway has called it
    bool present = false;  // has answered and is in the channel
  };
  // A call that the gateway is putting through to a phone.
  struct PhoneCall {
    std::string callId;
    EnvelopeRecipient caller;
  };
  struct Channel {
    std::string kind;  // the conversation kind ("doridoRazType") of its first join
    std::map<std::string, Member> members;  // by user id
    std::optional<PhoneParty> phone;
    std::string roomId;  // set for the channel of a room
  };
  struct RoomRecord {
    std::string channelId;
    std::string kind;
    RoomLayout layout;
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
    bool fromPhone = false;  // the caller is the channel's phone party
  };

  // An engine answer held back until the service's next engine message to the same client, or an engine message
  // held until the client's next engine message.
  struct HeldAnswer {
    EnvelopeRecipient to;
    std::string api;
    Json::Value body;
    EmulatorOutbox::OnAcknowledged onAcknowledged;
  };
  struct CrossingHold {};

  void join(const EnvelopeRecipient& from, const ClientEnvelope& envelope, const std::string& channelId,
            const Json::Value& data);
  void leave(const EnvelopeRecipient& from, const std::string& channelId, const Json::Value& data);
  // Takes user rtcId out of the channel: the others hear "peerLeftChannel" with userStatus and ext, a call it placed
  // there stops ringing, and a channel left empty goes.
  void removeMember(const std::string& channelId, const std::string& rtcId, int32_t userStatus, const std::string& ext);
  void placeCall(const EnvelopeRecipient& from, const std::string& channelId, const Json::Value& engine);
  void answerCall(const EnvelopeRecipient& from, const std::string& channelId, const Json::Value& data);
  void cancelCall(const EnvelopeRecipient& from, const std::string& channelId, const Json::Value& data);
  void listUsers(const EnvelopeRecipient& from, const std::string& channelId);
  // A member's switch of another member's medium ("switchMedia") and of its own camera ("muteLocal"): the sender
  // hears the switch, the other members hear "peerSwitchedMedia" or "peerMutedLocal".
  void switchMedia(const EnvelopeRecipient& from, const std::string& channelId, const Json::Value& data);
  void muteLocal(const EnvelopeRecipient& from, const std::string& channelId, const Json::Value& data);
  // The members' "peerInfos" of a room's join answer: everyone in the channel but rtcId.
  Json::Value peerInfosOf(const Channel& channel, const std::string& rtcId) const;
  // The room in which from takes part with session id uuid, and its channel; a refusal when there is none.
  std::variant<std::pair<RoomRecord*, Channel*>, RoomRefusal> roomOfMember(const EnvelopeRecipient& from,
                                                                          const std::string& uuid);

  // The telephone gateway (engine_relay_phone.cc).
  // The phone party that a caller's join names in its "calleeInfo" ("voip2pstn": a telephone; no kind: a call
  // centre).
  void notePhoneParty(Channel& channel, const ClientEnvelope& envelope);
  void placePhoneCall(const EnvelopeRecipient& from, const std::string& channelId, const Json::Value& data);
  void onStatusReport(const EnvelopeRecipient& from, const std::string& channelId, const Json::Value& data);
  // Rings the phone of the channel's call and answers it as scripted.
  void putThrough(const std::string& channelId);
  void phoneAnswers(const std::string& channelId, const std::string& callId, int32_t callResult);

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
  PhoneGatewayScript phoneScript_;
  // The request whose answer is being held back while it is handled, and the answers held back, oldest first.
  std::optional<HeldAnswer> holding_;
  std::vector<HeldAnswer> held_;
  // The messages of holdUntilHeard, oldest first.
  ScriptBook<CrossingHold> crossingHolds_;
  std::vector<HeldAnswer> waitingForSender_;
  std::map<std::string, PhoneCall> phoneCalls_;  // by channel id
  std::map<std::string, RoomRecord> rooms_;       // by room id
  uint64_t nextCallNumber_ = 0;
  uint64_t nextJoinOrder_ = 0;
};

// The callees that a "call" or "cancelCall" message names: the device ids of its "calleeDeviceInfo" list, or else
// the user id of its "calleeUserInfo"; empty ids are left out.
std::vector<std::string> calleesOf(const Json::Value& data);

}  // namespace doridoraz
