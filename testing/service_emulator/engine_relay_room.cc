// The rooms of the engine relay: channels reached by a room id, their members' removal and layout, and the media
// switches that members of any channel announce to each other.
#include <algorithm>
#include <cctype>
#include <utility>

#include "engine/safe_json.h"
#include "platform/random_id.h"
#include "testing/service_emulator/emulator_codes.h"
#include "testing/service_emulator/engine_messages.h"
#include "testing/service_emulator/engine_relay.h"

namespace doridoraz {

namespace {

constexpr int kNotFound = 404;
// "peerLeftChannel" status of a member that another member removed.
constexpr int32_t kLeftRemoved = 4;
// Only rooms created with this kind keep a layout: channelOfRoom stores the given layout just for
// it, and setRoomTemplate and setMainParticipants refuse every other kind.
constexpr char kVideoRoomKind[] = "multiVideo";

// A fresh channel id: 32 lower-case hexadecimal digits.
std::string newChannelId() {
  // Keeps every character but hyphens and lowers its case through unsigned char, since
  // std::tolower on a negative char is undefined.
  std::string id;
  for (char c : newUuidString()) {
    if (c != '-') {
      id.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
  }
  return id;
}

RoomRefusal refusal(int code, std::string cause) { return RoomRefusal{code, std::move(cause)}; }

}  // namespace

// try_emplace creates a record only on the first request for an id, so later requests get the
// stored channel whatever kind or layout they pass, and the first caller's kind and layout stay.
// An empty id is refused before any record is made.
std::variant<std::string, RoomRefusal> EngineRelay::channelOfRoom(const std::string& roomId, const std::string& kind,
                                                                  const RoomLayout& layout) {
  if (roomId.empty()) {
    return refusal(kBadRequest, "a room needs a room id");
  }
  auto [found, created] = rooms_.try_emplace(roomId);
  RoomRecord& room = found->second;
  if (created) {
    room.channelId = newChannelId();
    room.kind = kind;
    if (kind == kVideoRoomKind) {
      room.layout = layout;
    }
  }
  return room.channelId;
}

// Lists every member except rtcId, in the order the member map iterates, each with the custom id
// that users_ holds for it.
Json::Value EngineRelay::peerInfosOf(const Channel& channel, const std::string& rtcId) const {
  Json::Value infos(Json::arrayValue);
  for (const auto& [memberId, member] : channel.members) {
    if (memberId != rtcId) {
      infos.append(participantJson(memberId, users_.customIdOf(memberId), member.uuid));
    }
  }
  return infos;
}

// Scans every channel for one that has a room id and holds the sender's rtcId with the same uuid.
// The first such channel whose room record still exists wins. A sender who has not joined gets
// 404, as when a layout change comes before joining.
std::variant<std::pair<EngineRelay::RoomRecord*, EngineRelay::Channel*>, RoomRefusal> EngineRelay::roomOfMember(
    const EnvelopeRecipient& from, const std::string& uuid) {
  for (auto& [channelId, channel] : channels_) {
    auto member = channel.members.find(from.rtcId);
    if (channel.roomId.empty() || member == channel.members.end() || member->second.uuid != uuid) {
      continue;
    }
    auto room = rooms_.find(channel.roomId);
    if (room != rooms_.end()) {
      return std::make_pair(&room->second, &channel);
    }
  }
  return refusal(kNotFound, "the sender is in no room");
}

std::optional<RoomRefusal> EngineRelay::removeParticipant(const EnvelopeRecipient& from, const std::string& uuid,
                                                          const Json::Value& participant) {
  auto found = roomOfMember(from, uuid);
  if (const RoomRefusal* refused = std::get_if<RoomRefusal>(&found)) {
    return *refused;
  }
  // A copy rather than a reference into the room record, because it is still passed to
  // dropChannelIfDone after the member is erased.
  const std::string channelId = std::get<0>(found).first->channelId;
  Channel& channel = *std::get<0>(found).second;
  const std::string wantedUuid = jsonMemberText(participant, "uuid");
  const std::string wantedRtcId = jsonMemberText(participant, "rtcId");
  // A non-empty uuid decides alone and the rtcId is then ignored. Only an empty uuid falls back to
  // the map key, so {"uuid":"", "rtcId":"carol"} matches member "carol", and both empty match
  // nothing.
  auto target = std::find_if(channel.members.begin(), channel.members.end(), [&](const auto& entry) {
    return wantedUuid.empty() ? !wantedRtcId.empty() && entry.first == wantedRtcId : entry.second.uuid == wantedUuid;
  });
  if (target == channel.members.end()) {
    return refusal(kNotFound, "no such member in the room");
  }
  if (target->first == from.rtcId) {
    return refusal(kBadRequest, "a member cannot remove itself; it leaves");
  }
  // at cannot throw here, since roomOfMember only returns a channel holding from.rtcId. Both
  // members are copied because target is invalid after the erase below.
  const Member remover = channel.members.at(from.rtcId);
  const Member removed = target->second;
  Json::Value kicked(Json::objectValue);
  kicked["channelId"] = channelId;
  kicked["callerUserInfo"]["userId"] = remover.engineUserId;
  kicked["callerUserInfo"]["deviceId"] = remover.deviceId;
  kicked["kickUserInfo"]["userId"] = removed.engineUserId;
  kicked["kickUserInfo"]["deviceId"] = removed.deviceId;
  kicked["ext"] = "";
  // Told while still a member, so that the notice carries its session id.
  sendEngine(removed.client, channelId, engineNotice("kicked", kicked));
  // After this erase, the "peerLeftChannel" loop reaches the remover and every remaining member,
  // but not the removed one.
  channel.members.erase(target);

  Json::Value left(Json::objectValue);
  left["channelId"] = channelId;
  left["userInfo"]["userId"] = removed.engineUserId;
  left["userInfo"]["deviceId"] = removed.deviceId;
  left["userStatus"] = kLeftRemoved;
  left["ext"] = "";
  for (const auto& [rtcId, other] : channel.members) {
    sendEngine(other.client, channelId, engineNotice("peerLeftChannel", left));
  }
  // Runs only after every notice is sent, so the notices still see the channel and its id.
  dropChannelIfDone(channelId);
  return std::nullopt;
}

std::optional<RoomRefusal> EngineRelay::setRoomTemplate(const EnvelopeRecipient& from, const std::string& uuid,
                                                        const std::string& templateCode) {
  auto found = roomOfMember(from, uuid);
  if (const RoomRefusal* refused = std::get_if<RoomRefusal>(&found)) {
    return *refused;
  }
  RoomRecord& room = *std::get<0>(found).first;
  if (room.kind != kVideoRoomKind) {
    return refusal(kBadRequest, "only a video room has a layout");
  }
  if (templateCode.empty()) {
    return refusal(kBadRequest, "a layout needs a template code");
  }
  // Only the template code changes; width, height and main participants keep their values.
  room.layout.templateCode = templateCode;
  return std::nullopt;
}

std::optional<RoomRefusal> EngineRelay::setMainParticipants(const EnvelopeRecipient& from, const std::string& uuid,
                                                            std::vector<std::string> uuids) {
  auto found = roomOfMember(from, uuid);
  if (const RoomRefusal* refused = std::get_if<RoomRefusal>(&found)) {
    return *refused;
  }
  RoomRecord& room = *std::get<0>(found).first;
  if (room.kind != kVideoRoomKind) {
    return refusal(kBadRequest, "only a video room has a layout");
  }
  // Replaces the whole list, and an empty list is accepted. The uuids are not checked against the
  // channel's members.
  room.layout.mainParticipants = std::move(uuids);
  return std::nullopt;
}

// Unknown ids, including rooms already dropped, give nullopt rather than an empty id.
std::optional<std::string> EngineRelay::roomChannel(const std::string& roomId) const {
  auto room = rooms_.find(roomId);
  return room == rooms_.end() ? std::nullopt : std::optional<std::string>(room->second.channelId);
}

std::optional<RoomLayout> EngineRelay::roomLayout(const std::string& roomId) const {
  auto room = rooms_.find(roomId);
  return room == rooms_.end() ? std::nullopt : std::optional<RoomLayout>(room->second.layout);
}

// An unknown channel or a sender outside it is ignored without any answer. The target userId is
// copied from data unchecked, and any non-zero "enable" counts as true, so 5 gives true. The
// sender gets the notice back as "switchMedia" and the others get it as "peerSwitchedMedia".
void EngineRelay::switchMedia(const EnvelopeRecipient& from, const std::string& channelId, const Json::Value& data) {
  auto channel = channels_.find(channelId);
  if (channel == channels_.end() || !channel->second.members.contains(from.rtcId)) {
    return;
  }
  const std::string userId = jsonMemberText(data, "userId");
  const int32_t type = jsonMemberInt32(data, "type", Int32OutOfRange::kClampToRange);
  const bool enable = jsonMemberInt32(data, "enable", Int32OutOfRange::kClampToRange) != 0;
  Json::Value switched(Json::objectValue);
  switched["channelId"] = channelId;
  switched["userId"] = userId;
  switched["type"] = type;
  switched["enable"] = enable;
  switched["ext"] = "";
  sendEngine(from, channelId, engineNotice("switchMedia", switched));
  for (const auto& [rtcId, other] : channel->second.members) {
    if (rtcId != from.rtcId) {
      sendEngine(other.client, channelId, engineNotice("peerSwitchedMedia", switched));
    }
  }
}

// Unlike switchMedia, the identity in the notice comes from the sender's member record rather than
// from data, and the sender hears nothing back.
void EngineRelay::muteLocal(const EnvelopeRecipient& from, const std::string& channelId, const Json::Value& data) {
  auto channel = channels_.find(channelId);
  if (channel == channels_.end()) {
    return;
  }
  auto member = channel->second.members.find(from.rtcId);
  if (member == channel->second.members.end()) {
    return;
  }
  Json::Value muted(Json::objectValue);
  muted["channelId"] = channelId;
  muted["userInfo"]["userId"] = member->second.engineUserId;
  muted["userInfo"]["deviceId"] = member->second.deviceId;
  muted["muteType"] = jsonMemberInt32(data, "muteType", Int32OutOfRange::kClampToRange);
  muted["mute"] = jsonMemberInt32(data, "mute", Int32OutOfRange::kClampToRange) != 0;
  muted["ext"] = "";
  for (const auto& [rtcId, other] : channel->second.members) {
    if (rtcId != from.rtcId) {
      sendEngine(other.client, channelId, engineNotice("peerMutedLocal", muted));
    }
  }
}

}  // namespace doridoraz
