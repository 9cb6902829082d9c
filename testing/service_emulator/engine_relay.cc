/*
 * Plays the media service's side of engine signalling. onEngineMessage reads each client engine
 * message by its "api" and first applies a scripted reply from replies_, if one is queued. It then
 * updates channels (members keyed by rtc id), calls (one leg per callee) and phone calls, and
 * answers or notifies clients through sendEngine, which wraps each engine message in an envelope
 * body for outbox_. sendEngine also delays answers: a held one is sent after the next message to
 * the same client, and a crossing one after that client's next own message. dropChannelIfDone
 * clears a channel's rooms and calls together with it.
 */
#include "testing/service_emulator/emulator_codes.h"
#include "testing/service_emulator/engine_relay.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "engine/safe_json.h"
#include "testing/service_emulator/engine_messages.h"
#include "testing/service_emulator/engine_signal.h"

namespace doridoraz {

namespace {

// What a "call" answer carries when no callee is online.
constexpr int32_t kCalleeOffline = 172;
// Error of an "answer" request when the answering client has no ringing leg of that call.
constexpr int32_t kNoSuchCall = 404;
// "peerLeftChannel" status of a normal leave, and of a member whose client stopped answering.
constexpr int32_t kLeftNormally = 3;
// Status that dropUnreachableMembers reports to the remaining members.
constexpr int32_t kLeftUnreachable = 5;
// Role put into caller info that carries none.
constexpr int32_t kDefaultRole = 2;

// Shape {"userId": id}, used in user lists and callee echoes.
Json::Value userIdObject(const std::string& userId) {
  Json::Value info(Json::objectValue);
  info["userId"] = userId;
  return info;
}

// Shape {"deviceList": [{"deviceId", "appkey"}]}, the same form that calleesOf reads back.
Json::Value deviceList(const std::string& deviceId, const std::string& appkey) {
  Json::Value device(Json::objectValue);
  device["deviceId"] = deviceId;
  device["appkey"] = appkey;
  Json::Value info(Json::objectValue);
  info["deviceList"].append(std::move(device));
  return info;
}

}  // namespace

// A "deviceList" array takes precedence even when empty; only when it is absent is
// "calleeUserInfo.userId" used. Entries with an empty "deviceId" are skipped, so
// [{"deviceId":"a"},{"deviceId":""}] gives ["a"].
std::vector<std::string> calleesOf(const Json::Value& data) {
  std::vector<std::string> callees;
  const Json::Value* list = jsonMember(jsonObjectMember(data, "calleeDeviceInfo"), "deviceList");
  if (list != nullptr && list->isArray()) {
    for (const Json::Value& device : *list) {
      if (std::string id = jsonMemberText(device, "deviceId"); !id.empty()) {
        callees.push_back(std::move(id));
      }
    }
    return callees;
  }
  if (std::string id = jsonMemberText(jsonObjectMember(data, "calleeUserInfo"), "userId"); !id.empty()) {
    callees.push_back(std::move(id));
  }
  return callees;
}

EngineRelay::EngineRelay(EmulatorOutbox& outbox, const UserDirectory& users, const MediaEndpoint& media,
                         ScriptBook<EngineReply>& replies)
    : outbox_(outbox), users_(users), media_(media), replies_(replies) {}

void EngineRelay::onEngineMessage(const EnvelopeRecipient& from, const ClientEnvelope& envelope,
                                  const Json::Value& engine) {
  const std::string api = jsonMemberText(engine, "api");
  const Json::Value& data = jsonObjectMember(engine, "data");
  // The engine data's channel id wins; the envelope body is the fallback.
  std::string channelId = jsonMemberText(data, "channelId");
  if (channelId.empty()) {
    channelId = jsonMemberText(envelope.body, "channelId");
  }
  // What waited for this client's next message goes out first: the client sent this one without having seen it.
  for (auto waiting = waitingForSender_.begin(); waiting != waitingForSender_.end();) {
    if (waiting->to.clientId != from.clientId) {
      ++waiting;
      continue;
    }
    // Moved out before erase, since erase invalidates the element; erase returns the next
    // position, so the loop goes on.
    HeldAnswer released = std::move(*waiting);
    waiting = waitingForSender_.erase(waiting);
    outbox_.sendRequest(released.to, released.api, "vexo_media", std::move(released.body),
                        std::move(released.onAcknowledged));
  }
  // Only these requests can take a scripted reply; the other apis go straight to their handlers.
  const bool isRequest = api == "joinChannel" || api == "leaveChannel" || api == "call" || api == "answer" ||
                         api == "cancelCall" || api == "sdpCandidate" || api == "sdp" ||
                         api == "queryChannelUserList";
  if (isRequest) {
    // A held reply marks this client and api, so that sendEngine parks the next answer of that api
    // to this client instead of sending it; normal handling still runs and produces that answer.
    if (std::optional<EngineReply> scripted = replies_.take(api); scripted && scripted->held) {
      holding_ = HeldAnswer{from, api, Json::Value(), {}};
    } else if (scripted) {
      // A scripted answer echoes the channel id and the request's call id next to the scripted
      // error fields.
      if (!scripted->silent) {
        Json::Value answerData(Json::objectValue);
        answerData["channelId"] = channelId;
        answerData["callId"] = jsonMemberText(data, "callId");
        answer(from, channelId, api, *scripted, std::move(answerData));
      }
      // A silent or failing script ends handling here, so no channel or call state changes.
      if (scripted->silent || scripted->errorCode != 0) {
        return;
      }
    }
  }
  if (api == "joinChannel") {
    join(from, envelope, channelId, data);
  } else if (api == "leaveChannel") {
    leave(from, channelId, data);
  } else if (api == "sdpCandidate" || api == "sdp") {
    // Media requests are answered with data from the media endpoint and change no state here.
    answer(from, channelId, api, EngineReply{}, media_.answerData(api, channelId, data));
  } else if (api == "call") {
    placeCall(from, channelId, engine);
  } else if (api == "answer") {
    answerCall(from, channelId, data);
  } else if (api == "cancelCall") {
    cancelCall(from, channelId, data);
  } else if (api == "queryChannelUserList") {
    listUsers(from, channelId);
  } else if (api == "reportStatus") {
    onStatusReport(from, channelId, data);
  } else if (api == "switchMedia") {
    switchMedia(from, channelId, data);
  } else if (api == "muteLocal") {
    muteLocal(from, channelId, data);
  }
  // Trickled candidates, speed-test results and layouts need no answer.
  holding_.reset();
}

void EngineRelay::join(const EnvelopeRecipient& from, const ClientEnvelope& envelope, const std::string& channelId,
                       const Json::Value& data) {
  // The first join creates the channel. Its kind comes from the joining envelope, and its room is
  // any room already bound to this channel id (the last match wins).
  auto [found, created] = channels_.try_emplace(channelId);
  Channel& channel = found->second;
  if (created) {
    channel.kind = jsonMemberText(envelope.body, "doridoRazType");
    for (const auto& [roomId, room] : rooms_) {
      if (room.channelId == channelId) {
        channel.roomId = roomId;
      }
    }
  }
  if (jsonMemberBool(envelope.body, "isCaller")) {
    notePhoneParty(channel, envelope);
  }
  const Json::Value& userInfo = jsonObjectMember(data, "userInfo");
  Member member;
  member.client = from;
  member.engineUserId = jsonMemberText(userInfo, "userId");
  member.deviceId = jsonMemberText(userInfo, "deviceId");
  member.appkey = jsonMemberText(userInfo, "appkey");
  member.uuid = jsonMemberText(envelope.body, "uuid");
  // Strictly increasing, starting at 1; currentConversationOf picks a user's newest channel by it.
  member.joinOrder = ++nextJoinOrder_;
  // The join time counts as a sign of life in dropUnreachableMembers.
  member.joinedAt = users_.now();

  Json::Value answerData(Json::objectValue);
  answerData["channelId"] = channelId;
  answerData["channelConfig"]["outerBizId"] = jsonMemberText(jsonObjectMember(data, "channelConfig"), "outerBizId");
  answerData["turnServers"] = Json::Value(Json::arrayValue);
  for (const VexoTurnServer& server : joinSettings_.relayServers) {
    Json::Value item(Json::objectValue);
    item["address"] = server.address;
    item["username"] = server.username;
    item["password"] = server.password;
    answerData["turnServers"].append(std::move(item));
  }
  answerData["dynamicConfig"] = joinSettings_.dynamicConfig;
  answerData["userList"] = Json::Value(Json::arrayValue);
  // The joiner is not in the list: its own rtc id is filtered out, and it is inserted only below.
  for (const auto& [rtcId, other] : channel.members) {
    if (rtcId != from.rtcId) {
      answerData["userList"].append(userIdObject(other.engineUserId));
    }
  }
  if (channel.phone && channel.phone->present) {
    answerData["userList"].append(userIdObject(channel.phone->participantId));
  }
  Json::Value answerBody(Json::objectValue);
  if (!channel.roomId.empty()) {
    answerBody["peerInfos"] = peerInfosOf(channel, from.rtcId);
  }
  // Inserted before the answer goes out, because sendEngine takes the body's uuid from this
  // membership. A rejoin under the same rtc id replaces the old entry.
  channel.members[from.rtcId] = member;
  sendEngine(from, channelId, engineAnswer("joinChannel", EngineReply{}, std::move(answerData)),
             std::move(answerBody));

  Json::Value peer(Json::objectValue);
  peer["channelId"] = channelId;
  peer["userInfo"]["userId"] = member.engineUserId;
  peer["userInfo"]["deviceId"] = member.deviceId;
  Json::Value extra(Json::objectValue);
  extra["peerInfo"] = participantJson(from.rtcId, users_.customIdOf(from.rtcId), member.uuid);
  // Each other member hears of the joiner with its participant description as "peerInfo".
  for (const auto& [rtcId, other] : channel.members) {
    if (rtcId != from.rtcId) {
      sendEngine(other.client, channelId, engineNotice("peerJoinedChannel", peer), extra);
    }
  }
  for (auto& [callId, call] : calls_) {
    if (call.channelId != channelId) {
      continue;
    }
    // Marking the leg joined lets dropChannelIfDone stop keeping the channel for this callee.
    for (Leg& leg : call.legs) {
      leg.joined = leg.joined || leg.rtcId == from.rtcId;
    }
    // A callee that accepted while its caller was hanging up joins a channel its caller has left.
    if (call.callerLeft && call.caller.rtcId != from.rtcId) {
      Json::Value left(Json::objectValue);
      left["channelId"] = channelId;
      left["userInfo"]["userId"] = jsonMemberText(call.callerUserInfo, "userId");
      left["userInfo"]["deviceId"] = call.caller.rtcId;
      left["userStatus"] = kLeftNormally;
      left["ext"] = "";
      sendEngine(from, channelId, engineNotice("peerLeftChannel", left));
    }
  }
}

void EngineRelay::leave(const EnvelopeRecipient& from, const std::string& channelId, const Json::Value& data) {
  const std::string ext = jsonMemberText(data, "ext");
  Json::Value answerData(Json::objectValue);
  answerData["channelId"] = channelId;
  answerData["ext"] = ext;
  // The answer is sent before the member is removed, so sendEngine still finds its membership and
  // puts the ending session's uuid into the body. A client that is not a member still gets an
  // answer.
  answer(from, channelId, "leaveChannel", EngineReply{}, std::move(answerData));

  auto channel = channels_.find(channelId);
  if (channel == channels_.end() || !channel->second.members.contains(from.rtcId)) {
    return;
  }
  removeMember(channelId, from.rtcId, kLeftNormally, ext);
}

void EngineRelay::dropUnreachableMembers(MonoTime now) {
  std::vector<std::pair<std::string, std::string>> unreachable;  // channel id, user id
  for (const auto& [channelId, channel] : channels_) {
    for (const auto& [rtcId, member] : channel.members) {
      // The later of the join time and the client's last registration counts. For example, with a
      // 30 s window, a join at 10 s, a registration at 25 s and now at 55 s, the gap is 30 s and
      // the member is dropped.
      const MonoTime lastSign =
          std::max(member.joinedAt, users_.lastRegistrationOf(member.client.clientId).value_or(MonoTime{}));
      if (now - lastSign >= users_.presenceWindow()) {
        unreachable.emplace_back(channelId, rtcId);
      }
    }
  }
  // Removal runs after the scan, because removeMember erases from the maps being walked.
  for (const auto& [channelId, rtcId] : unreachable) {
    removeMember(channelId, rtcId, kLeftUnreachable, "");
  }
}

void EngineRelay::removeMember(const std::string& channelId, const std::string& rtcId, int32_t userStatus,
                               const std::string& ext) {
  auto channel = channels_.find(channelId);
  if (channel == channels_.end()) {
    return;
  }
  auto member = channel->second.members.find(rtcId);
  if (member == channel->second.members.end()) {
    return;
  }
  // Copied before the erase, since the notice below still needs its ids.
  const Member left = member->second;
  channel->second.members.erase(member);
  // A phone call placed by the leaving member ends with it.
  if (auto phoneCall = phoneCalls_.find(channelId);
      phoneCall != phoneCalls_.end() && phoneCall->second.caller.rtcId == rtcId) {
    phoneCalls_.erase(phoneCall);
  }
  Json::Value notice(Json::objectValue);
  notice["channelId"] = channelId;
  notice["userInfo"]["userId"] = left.engineUserId;
  notice["userInfo"]["deviceId"] = left.deviceId;
  notice["userStatus"] = userStatus;
  notice["ext"] = ext;
  // Only the members still in the channel are told.
  for (const auto& [otherId, other] : channel->second.members) {
    sendEngine(other.client, channelId, engineNotice("peerLeftChannel", notice));
  }
  // A caller that leaves stops its callees' phones that still ring.
  for (auto& [callId, call] : calls_) {
    if (call.channelId != channelId || call.caller.rtcId != rtcId) {
      continue;
    }
    // Marks the call so that no later "ringing" or "answered" notice reaches the caller, and so
    // that callees joining later are told the caller left.
    call.callerLeft = true;
    for (Leg& leg : call.legs) {
      if (leg.ringing) {
        leg.ringing = false;
        tellCanceled(call, leg, "");
      }
    }
  }
  dropChannelIfDone(channelId);
}

void EngineRelay::placeCall(const EnvelopeRecipient& from, const std::string& channelId, const Json::Value& engine) {
  const Json::Value& data = jsonObjectMember(engine, "data");
  // A non-empty phone callee takes the phone path, and no app call is recorded.
  if (!jsonObjectMember(data, "calleePstnInfo").empty()) {
    placePhoneCall(from, channelId, data);
    return;
  }
  const std::vector<std::string> callees = calleesOf(data);
  // Call ids count up from "call-1" over the relay's lifetime.
  const std::string callId = "call-" + std::to_string(++nextCallNumber_);
  const std::string firstCallee = callees.empty() ? std::string() : callees.front();
  const MonoTime now = users_.now();
  const bool anyOnline = std::any_of(callees.begin(), callees.end(),
                                     [&](const std::string& rtcId) { return users_.isOnline(rtcId, now); });
  Json::Value answerData(Json::objectValue);
  answerData["channelId"] = channelId;
  answerData["callId"] = callId;
  answerData["calleeUserInfo"] = userIdObject(firstCallee);
  // When no callee is online, the caller gets a failing answer and no call is recorded, so a later
  // "answer" or "cancelCall" finds nothing.
  if (!anyOnline) {
    answer(from, channelId, "call", EngineReply::failing(kCalleeOffline, "the callee is not online"),
           std::move(answerData));
    return;
  }
  // The caller's answer goes out before any callee is rung.
  answer(from, channelId, "call", EngineReply{}, std::move(answerData));

  Call& call = calls_[callId];
  call.callId = callId;
  call.channelId = channelId;
  call.caller = from;
  call.callerUserInfo = jsonObjectMember(data, "callerUserInfo");
  if (!call.callerUserInfo.isMember("role")) {
    call.callerUserInfo["role"] = kDefaultRole;
  }
  // The caller's appkey is reused for every leg; tellCanceled puts it into the callee's device
  // list.
  const std::string appkey = jsonMemberText(call.callerUserInfo, "appkey");
  std::string callerUuid;
  // The caller's session uuid is known only if it has already joined the channel; otherwise it is
  // empty.
  if (auto channel = channels_.find(channelId); channel != channels_.end()) {
    if (auto member = channel->second.members.find(from.rtcId); member != channel->second.members.end()) {
      callerUuid = member->second.uuid;
    }
  }

  Json::Value called(Json::objectValue);
  called["channelId"] = channelId;
  called["callId"] = callId;
  called["ext"] = jsonMemberText(data, "ext");
  called["callerUserInfo"] = call.callerUserInfo;
  called["channelConfig"] = jsonObjectMember(data, "channelConfig");
  const std::string serviceName = jsonMemberText(engine, "serviceName");
  Json::Value extra(Json::objectValue);
  extra["callerInfo"] = participantJson(from.rtcId, users_.customIdOf(from.rtcId), callerUuid);
  for (const std::string& rtcId : callees) {
    Leg leg;
    leg.rtcId = rtcId;
    leg.appkey = appkey;
    std::optional<EnvelopeRecipient> client = users_.clientOf(rtcId);
    // Callees that are offline or have no known client still get a leg, but one that is not
    // ringing and has no client, so they are never told of a cancel.
    if (client && users_.isOnline(rtcId, now)) {
      leg.client = client;
      leg.ringing = true;
      // Once the callee's client acknowledges "called", the caller gets "ringing". The call is
      // looked up again by id, because by then it may be gone or its caller may have left.
      sendEngine(*client, channelId, engineNotice("called", called, serviceName.empty() ? "norvel" : serviceName),
                 extra, [this, callId, rtcId](const ClientEnvelope&) {
                   // The callee's device has the call: the caller hears it ring.
                   Call* ringing = findCall(callId);
                   if (ringing == nullptr || ringing->callerLeft) {
                     return;
                   }
                   for (const Leg& each : ringing->legs) {
                     if (each.rtcId == rtcId && each.ringing) {
                       Json::Value notice(Json::objectValue);
                       notice["channelId"] = ringing->channelId;
                       notice["callId"] = callId;
                       notice["userInfo"]["userId"] = rtcId;
                       notice["userInfo"]["deviceId"] = rtcId;
                       sendEngine(ringing->caller, ringing->channelId, engineNotice("ringing", notice));
                     }
                   }
                 });
    }
    call.legs.push_back(std::move(leg));
  }
}

void EngineRelay::answerCall(const EnvelopeRecipient& from, const std::string& channelId, const Json::Value& data) {
  const std::string callId = jsonMemberText(data, "callId");
  const std::string ext = jsonMemberText(data, "ext");
  Json::Value answerData(Json::objectValue);
  answerData["channelId"] = channelId;
  answerData["callId"] = callId;
  answerData["ext"] = ext;
  Call* call = findCall(callId);
  // A default iterator is used only when there is no call; the check below tests the call first
  // and never reads it.
  auto leg = call == nullptr ? std::vector<Leg>::iterator()
                             : std::find_if(call->legs.begin(), call->legs.end(), [&](const Leg& each) {
                                 // Only the exact client that was rung can answer, not merely
                                 // another client of the same user.
                                 return each.rtcId == from.rtcId && each.client && each.client->clientId ==
                                                                                       from.clientId;
                               });
  if (call == nullptr || leg == call->legs.end() || !leg->ringing) {
    answer(from, channelId, "answer", EngineReply::failing(kNoSuchCall, "no such call is ringing"),
           std::move(answerData));
    return;
  }
  answer(from, channelId, "answer", EngineReply{}, std::move(answerData));
  // Out-of-range values are clamped rather than rejected; only kAccepted counts as acceptance.
  const int32_t callResult = jsonMemberInt32(data, "callResult", Int32OutOfRange::kClampToRange);
  leg->ringing = false;
  leg->accepted = callResult == kAccepted;
  // A phone caller gets no "answered" notice.
  if (call->fromPhone) {
    // The phone that called stays in the channel for a callee that accepted; a refusal ends its call.
    if (!leg->accepted) {
      // After a refusal the channel goes if it has no members and no other accepted callee still
      // has to join.
      dropChannelIfDone(call->channelId);
    }
    return;
  }
  // A caller that has left gets no "answered" notice, although the callee's answer already
  // succeeded.
  if (call->callerLeft) {
    return;
  }
  Json::Value answered(Json::objectValue);
  answered["channelId"] = call->channelId;
  answered["callId"] = callId;
  answered["callResult"] = callResult;
  answered["calleeUserInfo"] = jsonObjectMember(data, "calleeUserInfo");
  answered["ext"] = ext;
  sendEngine(call->caller, call->channelId, engineNotice("answered", answered));
}

void EngineRelay::cancelCall(const EnvelopeRecipient& from, const std::string& channelId, const Json::Value& data) {
  const std::vector<std::string> callees = calleesOf(data);
  const std::string ext = jsonMemberText(data, "ext");
  Json::Value answerData(Json::objectValue);
  answerData["channelId"] = channelId;
  answerData["calleeUserInfo"] = userIdObject(callees.empty() ? std::string() : callees.front());
  answerData["ext"] = ext;
  // The cancel is always answered with success, echoing the first listed callee, whether or not
  // anything was ringing.
  answer(from, channelId, "cancelCall", EngineReply{}, std::move(answerData));
  if (!jsonObjectMember(data, "calleePstnInfo").empty()) {
    // The phone stops ringing: its delayed answer finds no call.
    if (auto phoneCall = phoneCalls_.find(channelId);
        phoneCall != phoneCalls_.end() && phoneCall->second.caller.rtcId == from.rtcId) {
      // Only the client that placed the phone call can cancel it.
      phoneCalls_.erase(phoneCall);
    }
    return;
  }
  // A caller with several callees places one call each, and cancels each on its own.
  for (auto& [callId, call] : calls_) {
    if (call.channelId != channelId || call.caller.rtcId != from.rtcId) {
      continue;
    }
    for (Leg& leg : call.legs) {
      // A callee whose acceptance crossed the cancel hears it as well (once): its answer came too late to hold the
      // call.
      if ((leg.ringing || leg.accepted) && std::find(callees.begin(), callees.end(), leg.rtcId) != callees.end()) {
        leg.ringing = false;
        leg.accepted = false;
        tellCanceled(call, leg, ext);
      }
    }
  }
}

// Lists every member, including the one asking; an unknown channel gives an empty list with a
// success answer.
void EngineRelay::listUsers(const EnvelopeRecipient& from, const std::string& channelId) {
  Json::Value answerData(Json::objectValue);
  answerData["channelId"] = channelId;
  answerData["userList"] = Json::Value(Json::arrayValue);
  if (auto channel = channels_.find(channelId); channel != channels_.end()) {
    for (const auto& [rtcId, member] : channel->second.members) {
      Json::Value user(Json::objectValue);
      user["userId"] = member.engineUserId;
      user["deviceId"] = member.deviceId;
      user["appkey"] = member.appkey;
      answerData["userList"].append(std::move(user));
    }
  }
  answer(from, channelId, "queryChannelUserList", EngineReply{}, std::move(answerData));
}

void EngineRelay::tellCanceled(const Call& call, const Leg& leg, const std::string& ext) {
  // Legs rung without a client, that is callees offline when called, are skipped.
  if (!leg.client) {
    return;
  }
  Json::Value notice(Json::objectValue);
  notice["channelId"] = call.channelId;
  notice["callId"] = call.callId;
  notice["callerUserInfo"]["userId"] = jsonMemberText(call.callerUserInfo, "userId");
  notice["callerUserInfo"]["deviceId"] = call.caller.rtcId;
  // The callee's engine knows itself by its device id, which is its user id; its engine user id is not known here.
  notice["calleeDeviceInfo"] = deviceList(leg.rtcId, leg.appkey);
  notice["reason"] = 0;
  notice["ext"] = ext;
  sendEngine(*leg.client, call.channelId, engineNotice("canceledCall", notice));
}

void EngineRelay::answer(const EnvelopeRecipient& from, const std::string& channelId, const std::string& api,
                         const EngineReply& reply, Json::Value data) {
  sendEngine(from, channelId, engineAnswer(api, reply, std::move(data)));
}

void EngineRelay::sendEngine(const EnvelopeRecipient& to, const std::string& channelId, const Json::Value& engine,
                             Json::Value extraBody, EmulatorOutbox::OnAcknowledged onAcknowledged) {
  // The recipient's uuid goes into the body only when its membership in this channel belongs to
  // this very client; otherwise it stays empty.
  Json::Value body = extraBody.isObject() ? std::move(extraBody) : Json::Value(Json::objectValue);
  std::string uuid;
  std::string kind;
  if (auto channel = channels_.find(channelId); channel != channels_.end()) {
    kind = channel->second.kind;
    if (auto member = channel->second.members.find(to.rtcId); member != channel->second.members.end() &&
                                                              member->second.client.clientId == to.clientId) {
      uuid = member->second.uuid;
    }
  }
  body["channelId"] = channelId;
  body["uuid"] = uuid;
  body["doridoRazType"] = kind;
  body["mediaSignal"] = encodeMediaSignal(engine);
  const std::string api = jsonMemberText(engine, "api");
  // The held answer keeps the session id of now: a leave's answer names the session that the leave ends.
  if (holding_ && holding_->to.clientId == to.clientId && holding_->api == api) {
    // The parked answer is released right after the next message that sendEngine sends to this
    // client, so that client sees the two in reverse order.
    held_.push_back(HeldAnswer{to, api, std::move(body), {}});
    holding_.reset();
    return;
  }
  // A crossing hold waits in waitingForSender_ until this client sends its next engine message;
  // onEngineMessage sends it first.
  if (crossingHolds_.take(api)) {
    waitingForSender_.push_back(HeldAnswer{to, api, std::move(body), std::move(onAcknowledged)});
    return;
  }
  outbox_.sendRequest(to, api, "vexo_media", std::move(body), std::move(onAcknowledged));
  // Answers parked for this client follow right behind the message just sent. Their
  // acknowledgement callbacks are not kept.
  for (auto answer = held_.begin(); answer != held_.end();) {
    if (answer->to.clientId != to.clientId) {
      ++answer;
      continue;
    }
    HeldAnswer released = std::move(*answer);
    answer = held_.erase(answer);
    outbox_.sendRequest(released.to, released.api, "vexo_media", std::move(released.body), {});
  }
}

std::vector<ConversationPeer> EngineRelay::peersOf(const std::string& rtcId, const std::string& uuid) const {
  std::vector<ConversationPeer> peers;
  // An empty uuid matches no session and gives no peers.
  if (uuid.empty()) {
    return peers;
  }
  for (const auto& [channelId, channel] : channels_) {
    auto member = channel.members.find(rtcId);
    // Only channels where this user's membership carries the given session uuid count.
    if (member == channel.members.end() || member->second.uuid != uuid) {
      continue;
    }
    for (const auto& [otherId, other] : channel.members) {
      if (otherId != rtcId) {
        peers.push_back(ConversationPeer{other.client, channelId, other.uuid});
      }
    }
  }
  return peers;
}

std::optional<ConversationPeer> EngineRelay::currentConversationOf(const std::string& rtcId) const {
  std::optional<ConversationPeer> latest;
  // Join orders start at 1, so any membership beats the initial 0; the highest join order wins.
  uint64_t latestOrder = 0;
  for (const auto& [channelId, channel] : channels_) {
    auto member = channel.members.find(rtcId);
    if (member != channel.members.end() && member->second.joinOrder > latestOrder) {
      latestOrder = member->second.joinOrder;
      latest = ConversationPeer{member->second.client, channelId, member->second.uuid};
    }
  }
  return latest;
}

std::vector<std::string> EngineRelay::membersOf(const std::string& channelId) const {
  std::vector<std::string> members;
  if (auto channel = channels_.find(channelId); channel != channels_.end()) {
    for (const auto& [rtcId, member] : channel->second.members) {
      members.push_back(rtcId);
    }
  }
  return members;
}

void EngineRelay::dropChannelIfDone(const std::string& channelId) {
  auto channel = channels_.find(channelId);
  // A channel with members stays.
  if (channel == channels_.end() || !channel->second.members.empty()) {
    return;
  }
  // Kept while a callee that accepted has still to join.
  for (const auto& [callId, call] : calls_) {
    if (call.channelId != channelId) {
      continue;
    }
    for (const Leg& leg : call.legs) {
      if (leg.accepted && !leg.joined) {
        return;
      }
    }
  }
  // The channel's phone call, rooms and calls go with it, so later lookups of any of them find
  // nothing.
  channels_.erase(channel);
  phoneCalls_.erase(channelId);
  std::erase_if(rooms_, [&](const auto& entry) { return entry.second.channelId == channelId; });
  std::erase_if(calls_, [&](const auto& entry) { return entry.second.channelId == channelId; });
}

EngineRelay::Call* EngineRelay::findCall(const std::string& callId) {
  // Null for an unknown id; callers check it before use.
  auto found = calls_.find(callId);
  return found == calls_.end() ? nullptr : &found->second;
}

}  // namespace doridoraz
