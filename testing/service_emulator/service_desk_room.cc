// The room requests of the service desk: a room's channel, the removal of a member and a video room's layout.
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/safe_json.h"
#include "testing/service_emulator/service_desk.h"

namespace doridoraz {

namespace {

// A whole number of a body that may carry it as a number or as decimal text; 0 otherwise.
int64_t wholeNumber(const Json::Value& body, const char* key) {
  const Json::Value* value = jsonMember(body, key);
  if (value == nullptr) {
    return 0;
  }
  // An integral value that does not fit in int64 gives 0.
  if (value->isIntegral()) {
    return value->isInt64() ? value->asInt64() : 0;
  }
  if (value->isString()) {
    // std::stoll reads leading digits and stops at the first other character: "720" and "720p"
    // both give 720, while "p720" and out-of-range text throw and give 0.
    try {
      return std::stoll(value->asString());
    } catch (...) {
      return 0;
    }
  }
  return 0;
}

}  // namespace

ServiceDesk::Answer ServiceDesk::roomChannel(const ClientEnvelope& request) {
  // The layout is read from every request; absent sizes become 0. The relay decides whether the
  // layout is used.
  RoomLayout layout;
  layout.templateCode = jsonMemberText(request.body, "mcuTemplateCode");
  layout.width = wholeNumber(request.body, "mcuWidth");
  layout.height = wholeNumber(request.body, "mcuHeight");
  const std::string roomId = jsonMemberText(request.body, "customRoomId");
  auto channel = relay_.channelOfRoom(roomId, jsonMemberText(request.body, "doridoRazType"), layout);
  // The relay returns either a refusal, whose code and cause become the answer, or the room's
  // channel id.
  if (const RoomRefusal* refused = std::get_if<RoomRefusal>(&channel)) {
    return failure(refused->code, refused->cause);
  }
  Answer answer;
  answer.body["channelId"] = std::get<std::string>(channel);
  answer.body["customRoomId"] = roomId;
  // The answer repeats the request's customRoomId and uuid beside the channel.
  answer.body["uuid"] = jsonMemberText(request.body, "uuid");
  return answer;
}

ServiceDesk::Answer ServiceDesk::removeParticipant(const TokenGrant& sender, const ClientEnvelope& request) {
  // The sender is named by its user and client. A refusal from the relay becomes the answer's code
  // and cause; no refusal means 200.
  const EnvelopeRecipient from{sender.rtcId, sender.clientId};
  if (auto refused = relay_.removeParticipant(from, jsonMemberText(request.body, "uuid"),
                                              jsonObjectMember(request.body, "participant"))) {
    return failure(refused->code, refused->cause);
  }
  return Answer{};
}

ServiceDesk::Answer ServiceDesk::setTemplate(const TokenGrant& sender, const ClientEnvelope& request) {
  const EnvelopeRecipient from{sender.rtcId, sender.clientId};
  if (auto refused = relay_.setRoomTemplate(from, jsonMemberText(request.body, "uuid"),
                                            jsonMemberText(request.body, "mcuTemplateCode"))) {
    return failure(refused->code, refused->cause);
  }
  return Answer{};
}

ServiceDesk::Answer ServiceDesk::setMainParticipants(const TokenGrant& sender, const ClientEnvelope& request) {
  std::vector<std::string> uuids;
  const Json::Value* list = jsonMember(request.body, "mainParticipants");
  // A missing or non-array list yields an empty list, and non-text entries are skipped: ["a", 5,
  // "b"] passes ["a", "b"].
  if (list != nullptr && list->isArray()) {
    for (const Json::Value& uuid : *list) {
      if (uuid.isString()) {
        uuids.push_back(uuid.asString());
      }
    }
  }
  const EnvelopeRecipient from{sender.rtcId, sender.clientId};
  if (auto refused = relay_.setMainParticipants(from, jsonMemberText(request.body, "uuid"), std::move(uuids))) {
    return failure(refused->code, refused->cause);
  }
  return Answer{};
}

}  // namespace doridoraz
