// The telephone gateway of the engine relay: telephone and call-centre calls, and calls from a telephone.
#include <chrono>
#include <utility>

#include "engine/safe_json.h"
#include "platform/hex.h"
#include "platform/random_id.h"
#include "testing/service_emulator/emulator_codes.h"
#include "testing/service_emulator/engine_messages.h"
#include "testing/service_emulator/engine_relay.h"

namespace doridoraz {

namespace {

// The call result of a busy phone (the gateway script's 3); phoneAnswers marks the "answered"
// notice of this result alone with ext "busy".
constexpr int32_t kBusy = 3;
// The status an engine reports once its media is connected.
constexpr int32_t kMediaConnected = 20;
// The role the phone party carries in the "calleeUserInfo" of "answered" and in the caller info of
// a call from a phone.
constexpr int32_t kPhoneRole = 2;

}  // namespace

// Records the channel's phone party once. A join without a "phoneNumber", or a channel that
// already has a phone, leaves the channel unchanged. Unless "isPstn" reads true, the party is a
// call centre, which onStatusReport dials later. Without a "uuid" the party gets a fresh id, so
// members can always name it.
void EngineRelay::notePhoneParty(Channel& channel, const ClientEnvelope& envelope) {
  const Json::Value& callee = jsonObjectMember(envelope.body, "calleeInfo");
  const std::string number = jsonMemberText(callee, "phoneNumber");
  if (number.empty() || channel.phone) {
    return;
  }
  PhoneParty party;
  party.number = number;
  party.showNumber = jsonMemberText(callee, "showNumber");
  party.callCentre = !jsonMemberBool(callee, "isPstn");
  party.participantId = jsonMemberText(callee, "uuid");
  if (party.participantId.empty()) {
    party.participantId = newUuidString();
  }
  channel.phone = party;
}

// Answers the call at once, then makes the channel's phone party a dialled telephone, whatever the
// join noted. Its number and shown number come from "calleePstnInfo". The request's "userId" wins
// as participant id; failing that, a noted id is kept; failing that, a fresh one is made.
void EngineRelay::placePhoneCall(const EnvelopeRecipient& from, const std::string& channelId,
                                 const Json::Value& data) {
  const Json::Value& pstn = jsonObjectMember(data, "calleePstnInfo");
  // Call ids come from the counter shared with call-centre calls and calls from a phone: "call-1",
  // "call-2", and so on.
  const std::string callId = "call-" + std::to_string(++nextCallNumber_);
  const std::string participantId = jsonMemberText(pstn, "userId");
  Json::Value answerData(Json::objectValue);
  answerData["channelId"] = channelId;
  answerData["callId"] = callId;
  answerData["calleeUserInfo"]["userId"] = participantId;
  answer(from, channelId, "call", EngineReply{}, std::move(answerData));

  // operator[] makes the channel when no join has made it yet.
  Channel& channel = channels_[channelId];
  if (!channel.phone) {
    channel.phone = PhoneParty{};
  }
  channel.phone->number = jsonMemberText(pstn, "phone");
  channel.phone->showNumber = jsonMemberText(pstn, "mcuPhone");
  channel.phone->callCentre = false;
  channel.phone->dialled = true;
  if (!participantId.empty()) {
    channel.phone->participantId = participantId;
  } else if (channel.phone->participantId.empty()) {
    channel.phone->participantId = newUuidString();
  }
  // One phone call per channel. A later call replaces an earlier one, whose pending answer
  // phoneAnswers then drops by its call id.
  phoneCalls_[channelId] = PhoneCall{callId, from};
  putThrough(channelId);
}

void EngineRelay::onStatusReport(const EnvelopeRecipient& from, const std::string& channelId,
                                 const Json::Value& data) {
  // A "userStatus" outside int32 reads as zero, which never equals kMediaConnected, so such a
  // report is ignored.
  if (jsonMemberInt32(data, "userStatus", Int32OutOfRange::kReadAsZero) != kMediaConnected) {
    return;
  }
  auto channel = channels_.find(channelId);
  // Only an undialled call-centre party in a channel where the reporter is a member is reached.
  // Setting dialled below turns every later report into a no-op.
  if (channel == channels_.end() || !channel->second.phone || !channel->second.phone->callCentre ||
      channel->second.phone->dialled || channel->second.members.count(from.rtcId) == 0) {
    return;
  }
  // A call centre places no call request: it is reached once the caller's media is up, once per channel.
  channel->second.phone->dialled = true;
  phoneCalls_[channelId] = PhoneCall{"call-" + std::to_string(++nextCallNumber_), from};
  putThrough(channelId);
}

void EngineRelay::putThrough(const std::string& channelId) {
  auto phoneCall = phoneCalls_.find(channelId);
  auto channel = channels_.find(channelId);
  if (phoneCall == phoneCalls_.end() || channel == channels_.end()) {
    return;
  }
  const PhoneCall call = phoneCall->second;
  if (phoneScript_.ring) {
    Json::Value body(Json::objectValue);
    auto caller = channel->second.members.find(call.caller.rtcId);
    // The caller's session id in the channel, or empty once it is no longer a member.
    body["uuid"] = caller == channel->second.members.end() ? std::string() : caller->second.uuid;
    body["channelId"] = channelId;
    // The ring goes as a service request on topic "vexo_biz", not as an engine notice, and always
    // before any answer.
    outbox_.sendRequest(call.caller, "cs_ring", "vexo_biz", std::move(body));
  }
  // With no scripted answer, nothing is scheduled: the phone rings until a cancel or a leave ends
  // the call.
  if (!phoneScript_.answer) {
    return;
  }
  const int32_t result = *phoneScript_.answer;
  // The answer runs later on the outbox's timer. The captured call id lets phoneAnswers tell
  // whether this call is still the channel's.
  outbox_.after(phoneScript_.answerDelay, [this, channelId, callId = call.callId, result] {
    phoneAnswers(channelId, callId, result);
  });
}

void EngineRelay::phoneAnswers(const std::string& channelId, const std::string& callId, int32_t callResult) {
  auto phoneCall = phoneCalls_.find(channelId);
  auto channel = channels_.find(channelId);
  // The caller cancelled or left meanwhile.
  if (phoneCall == phoneCalls_.end() || phoneCall->second.callId != callId || channel == channels_.end() ||
      !channel->second.phone) {
    return;
  }
  const PhoneCall call = phoneCall->second;
  const PhoneParty& phone = *channel->second.phone;
  Json::Value answered(Json::objectValue);
  answered["channelId"] = channelId;
  answered["callId"] = callId;
  answered["callResult"] = callResult;
  answered["calleeUserInfo"]["userId"] = phone.participantId;
  answered["calleeUserInfo"]["role"] = kPhoneRole;
  answered["ext"] = callResult == kBusy ? "busy" : "";
  sendEngine(call.caller, channelId, engineNotice("answered", answered));
  // Any result but accepted ends the call here: its record goes and the phone never joins the
  // channel.
  if (callResult != kAccepted) {
    phoneCalls_.erase(phoneCall);
    return;
  }
  channel->second.phone->present = true;
  Json::Value joined(Json::objectValue);
  joined["channelId"] = channelId;
  joined["userInfo"]["userId"] = phone.participantId;
  // The phone's device id is its number.
  joined["userInfo"]["deviceId"] = phone.number;
  Json::Value extra(Json::objectValue);
  extra["peerInfo"] = phoneParticipantJson(phone.number, phone.showNumber, phone.participantId);
  extra["peerInfo"]["isPstn"] = !phone.callCentre;
  // Every member, the caller included, hears the phone join. peerInfo's "isPstn" tells a telephone
  // (true) from a call centre (false).
  for (const auto& [rtcId, member] : channel->second.members) {
    sendEngine(member.client, channelId, engineNotice("peerJoinedChannel", joined), extra);
  }
}

// Fails and makes nothing when the user has no client or is not online now, when the number is
// empty, or when random bytes fail. The new channel's id is 16 random bytes in lower-case hex, so
// it is 32 characters long.
Result EngineRelay::callFromPhone(const std::string& rtcId, const std::string& phoneNumber,
                                  const std::string& showNumber) {
  std::optional<EnvelopeRecipient> client = users_.clientOf(rtcId);
  if (!client || !users_.isOnline(rtcId, users_.now())) {
    return Result::failure(Result::kGeneric, rtcId + " is not online");
  }
  if (phoneNumber.empty()) {
    return Result::failure(Result::kGeneric, "a phone call needs the caller's number");
  }
  auto random = randomBytes(16);
  if (!random.ok()) {
    return random.result();
  }
  const std::string channelId = hexLower(random.value());
  const std::string callId = "call-" + std::to_string(++nextCallNumber_);
  Channel& channel = channels_[channelId];
  channel.kind = "pstn2voip";
  // Aggregate order: participantId, number, showNumber, callCentre false, dialled true, present
  // true. The phone is in the channel before the user answers.
  channel.phone = PhoneParty{newUuidString(), phoneNumber, showNumber, false, true, true};
  const PhoneParty& phone = *channel.phone;

  Call& call = calls_[callId];
  call.callId = callId;
  call.channelId = channelId;
  // The phone is the call's caller, so callerLeft and the caller envelope stay unset. The single
  // leg is the user, already ringing.
  call.fromPhone = true;
  call.callerUserInfo["userId"] = phone.participantId;
  call.callerUserInfo["deviceId"] = phoneNumber;
  call.callerUserInfo["appkey"] = "";
  call.callerUserInfo["platform"] = "pstn";
  call.callerUserInfo["role"] = kPhoneRole;
  Leg leg;
  leg.rtcId = rtcId;
  leg.client = client;
  leg.ringing = true;
  call.legs.push_back(leg);

  Json::Value called(Json::objectValue);
  called["channelId"] = channelId;
  called["callId"] = callId;
  called["ext"] = "";
  called["callerUserInfo"] = call.callerUserInfo;
  called["channelConfig"]["allowVideo"] = 0;
  called["channelConfig"]["callType"] = "chat";
  called["channelConfig"]["outerBizId"] = "norvel";
  Json::Value extra(Json::objectValue);
  extra["callerInfo"] = phoneParticipantJson(phoneNumber, showNumber, phone.participantId);
  // The user has not joined this channel, so the "called" envelope carries no session id of its
  // own.
  sendEngine(*client, channelId, engineNotice("called", called), extra);
  return Result::success();
}

}  // namespace doridoraz
