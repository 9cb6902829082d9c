#include "signaling/InfoModel.h"

#include <set>
#include <vector>

#include "engine/safe_json.h"
#include "signaling/model_readings.h"

namespace doridoraz {

namespace {

// The member key of dictionary when it is a dictionary holding at least one member; null otherwise.
const Json::Value* filledDictionary(const Json::Value& dictionary, const char* key) {
  const Json::Value* value = jsonMember(dictionary, key);
  return value != nullptr && value->isObject() && !value->empty() ? value : nullptr;
}

std::optional<Participant> readParticipant(const Json::Value& dictionary, const char* key) {
  const Json::Value* value = jsonMember(dictionary, key);
  if (value == nullptr || !value->isObject()) {
    return std::nullopt;
  }
  return Participant(*value);
}

// One model per element of the list under key that is a dictionary, in order; empty when there is no list.
template <typename Model>
std::vector<Model> readModels(const Json::Value& dictionary, const char* key) {
  std::vector<Model> models;
  const Json::Value* list = jsonMember(dictionary, key);
  if (list == nullptr || !list->isArray()) {
    return models;
  }
  for (const Json::Value& element : *list) {
    if (element.isObject()) {
      models.emplace_back(element);
    }
  }
  return models;
}

// The distinct dictionaries of a list, each read once, in the order of their first appearance.
std::vector<Participant> distinctParticipants(const Json::Value& list) {
  std::vector<Participant> participants;
  // Ordered by value, so that a long hostile list costs n log n comparisons, not n squared.
  std::set<Json::Value> seen;
  for (const Json::Value& element : list) {
    if (element.isObject() && seen.insert(element).second) {
      participants.emplace_back(element);
    }
  }
  return participants;
}

}  // namespace

IceModel::IceModel(const Json::Value& dictionary)
    : uri(readText(dictionary, "uri")),
      username(readText(dictionary, "username")),
      credential(readText(dictionary, "credential")) {}

BodyModel::BodyModel(const Json::Value& dictionary)
    : iceModelArray(readModels<IceModel>(dictionary, "iceServer")),
      uuid(readText(dictionary, "uuid")),
      serverId(readText(dictionary, "serverId")),
      room(readText(dictionary, "room")),
      customRoomId(readText(dictionary, "customRoomId")),
      relativeSid(readText(dictionary, "relativeSid")),
      causeCode(readNumber(dictionary, "causeCode")),
      cause(readText(dictionary, "cause")),
      msg(readText(dictionary, "msg")),
      code(readText(dictionary, "code")),
      callerNumber(readText(dictionary, "callerNumber")),
      info_type(readText(dictionary, "info_type")),
      version(readNumber(dictionary, "version")),
      muted(readBool(dictionary, "muted")),
      doridoRazType(readText(dictionary, "doridoRazType")),
      mediaSignal(readText(dictionary, "mediaSignal")),
      isCaller(readBool(dictionary, "isCaller")),
      callerInfo(readParticipant(dictionary, "callerInfo")),
      calleeInfo(readParticipant(dictionary, "calleeInfo")),
      otherCalleeInfos(readModels<Participant>(dictionary, "otherCalleeInfos")),
      channelId(readText(dictionary, "channelId")),
      peerInfo(readParticipant(dictionary, "peerInfo")),
      dtmf(readText(dictionary, "dtmf")),
      timestamp(readInteger(dictionary, "timestamp")),
      mode(readText(dictionary, "mode")),
      logUploadType(readInteger(dictionary, "logUploadType")),
      endpoint(readText(dictionary, "endpoint")),
      bucket(readText(dictionary, "bucket")),
      time(readText(dictionary, "time")),
      accessKeyId(readText(dictionary, "accessKeyId")),
      accessKeySecret(readText(dictionary, "accessKeySecret")),
      expiration(readText(dictionary, "expiration")),
      securityToken(readText(dictionary, "securityToken")),
      targetRtcId(readText(dictionary, "targetRtcId")),
      sourceRtcId(readText(dictionary, "sourceRtcId")),
      sequence(readInteger(dictionary, "sequence")),
      content(readText(dictionary, "content")),
      project(readText(dictionary, "project")),
      logLogStore(readText(dictionary, "logLogStore")),
      statsLogStore(readText(dictionary, "statsLogStore")),
      partnerId(readInteger(dictionary, "partnerId")) {
  // "peerInfos" is a list of the room's participants, or one participant.
  if (const Json::Value* peers = jsonMember(dictionary, "peerInfos")) {
    if (peers->isArray()) {
      participantArray = distinctParticipants(*peers);
    } else if (peers->isObject()) {
      participant = Participant(*peers);
    }
  }
}

FromModel::FromModel(const Json::Value& dictionary)
    : sessionId(readText(dictionary, "sessionId")),
      transportId(readText(dictionary, "transportId")),
      transportType(readText(dictionary, "transportType")) {}

ToModel::ToModel(const Json::Value& dictionary) : sessionId(readText(dictionary, "sessionId")) {}

InfoModel::InfoModel(const Json::Value& envelope)
    : bornTime(readNumber(envelope, "bornTime")),
      responseCode(readNumber(envelope, "responseCode")),
      encryptedBody(readBool(envelope, "encryptedBody")),
      messageId(readText(envelope, "messageId")),
      messageType(readText(envelope, "messageType")),
      requestId(readText(envelope, "requestId")),
      response(readBool(envelope, "response")),
      topic(readText(envelope, "topic")) {
  if (const Json::Value* body = filledDictionary(envelope, "body")) {
    bodyModel = BodyModel(*body);
  }
  if (const Json::Value* from = filledDictionary(envelope, "from")) {
    formModel = FromModel(*from);
  }
  if (const Json::Value* to = filledDictionary(envelope, "to")) {
    toModel = ToModel(*to);
  }
}

}  // namespace doridoraz
