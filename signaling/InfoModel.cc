/*
 * Turns a received service message from JSON into an InfoModel: the envelope's fields are read
 * directly, and "body", "from" and "to" become BodyModel, FromModel and ToModel only when each is
 * a dictionary with at least one member. While a body is read, one ListCuts gathers every list
 * that reached its bound, from readModels for "iceServer" and "otherCalleeInfos" and from
 * distinctParticipants for "peerInfos", and logs them together once the body is built. bodyOrEmpty
 * gives readers a default body when none was read.
 */
#include "signaling/InfoModel.h"

#include <string>
#include <unordered_set>
#include <vector>

#include "engine/safe_json.h"
#include "signaling/NVLogger.h"
#include "signaling/model_readings.h"

namespace doridoraz {

namespace {

// The member key of dictionary when it is a dictionary holding at least one member; null otherwise.
const Json::Value* filledDictionary(const Json::Value& dictionary, const char* key) {
  // An empty dictionary counts as absent, so a message with "body": {} leaves bodyModel empty and
  // bodyOrEmpty returns the default body.
  const Json::Value* value = jsonMember(dictionary, key);
  return value != nullptr && value->isObject() && !value->empty() ? value : nullptr;
}

// Unlike filledDictionary, an empty dictionary still yields a participant built from it; anything
// that is not a dictionary yields none.
std::optional<Participant> readParticipant(const Json::Value& dictionary, const char* key) {
  const Json::Value* value = jsonMember(dictionary, key);
  if (value == nullptr || !value->isObject()) {
    return std::nullopt;
  }
  return Participant(*value);
}

// The lists of one body that were read only up to their bound, named in one log line.
class ListCuts {
 public:
  // Each call appends one part, separated by commas, such as "iceServer kept the first 64 of 70";
  // entries counts every element of the list, dictionaries or not.
  void note(const char* key, size_t kept, size_t entries) {
    text_.append(text_.empty() ? "" : ", ")
        .append(key)
        .append(" kept the first ")
        .append(std::to_string(kept))
        .append(" of ")
        .append(std::to_string(entries));
  }
  // Writes nothing when no list was cut, so an ordinary body leaves no log line.
  void log() const {
    if (!text_.empty()) {
      nvLog(kLogWarn, "Dropped the entries of a received body's lists past their bounds: " + text_);
    }
  }

 private:
  std::string text_;
};

// One model per element of the list under key that is a dictionary, in order, the first limit; empty when there is
// no list.
template <typename Model>
std::vector<Model> readModels(const Json::Value& dictionary, const char* key, size_t limit, ListCuts& cuts) {
  std::vector<Model> models;
  const Json::Value* list = jsonMember(dictionary, key);
  if (list == nullptr || !list->isArray()) {
    return models;
  }
  for (const Json::Value& element : *list) {
    if (!element.isObject()) {
      continue;
    }
    // The bound is checked only when one more dictionary turns up: with limit 64, a list of
    // exactly 64 dictionaries is read whole and noted nowhere, while a 65th stops the loop and
    // notes the cut; non-dictionaries past the bound never trigger it.
    if (models.size() == limit) {
      cuts.note(key, limit, list->size());
      break;
    }
    // Builds the model from the element through its constructor taking a Json::Value, which
    // IceModel and Participant both have.
    models.emplace_back(element);
  }
  return models;
}

// One participant per uuid of a list (the first dictionary with it), in list order, the first kMaxRoomMembers.
std::vector<Participant> distinctParticipants(const Json::Value& list, ListCuts& cuts) {
  std::vector<Participant> participants;
  // Found by their uuid, as the engine knows members: no copy of the dictionaries, no comparison of whole values.
  std::unordered_set<std::string> uuids;
  for (const Json::Value& element : list) {
    // The uuid is inserted before the bound check, so repeats are skipped without counting toward
    // kMaxRoomMembers; dictionaries whose uuid is missing or not a text all share one key, so only
    // the first of them is kept.
    if (!element.isObject() || !uuids.insert(readText(element, "uuid").value_or("")).second) {
      continue;
    }
    // As in readModels, the cut is noted only when a further distinct participant exists beyond
    // the kMaxRoomMembers kept.
    if (participants.size() == kMaxRoomMembers) {
      cuts.note("peerInfos", kMaxRoomMembers, list.size());
      break;
    }
    participants.emplace_back(element);
  }
  return participants;
}

}  // namespace

IceModel::IceModel(const Json::Value& dictionary)
    : uri(readText(dictionary, "uri")),
      username(readText(dictionary, "username")),
      credential(readText(dictionary, "credential")) {}

BodyModel::BodyModel(const Json::Value& dictionary)
    : uuid(readText(dictionary, "uuid")),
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
  // One ListCuts serves all three lists, so a body with several cut lists writes one log line, at
  // the end.
  ListCuts cuts;
  iceModelArray = readModels<IceModel>(dictionary, "iceServer", kMaxUnreadListEntries, cuts);
  otherCalleeInfos = readModels<Participant>(dictionary, "otherCalleeInfos", kMaxUnreadListEntries, cuts);
  // "peerInfos" is a list of the room's participants, or one participant.
  if (const Json::Value* peers = jsonMember(dictionary, "peerInfos")) {
    if (peers->isArray()) {
      participantArray = distinctParticipants(*peers, cuts);
    } else if (peers->isObject()) {
      participant = Participant(*peers);
    }
  }
  cuts.log();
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
  // Each part is read only when filledDictionary finds a non-empty dictionary; otherwise its
  // optional stays empty.
  if (const Json::Value* body = filledDictionary(envelope, "body")) {
    bodyModel.emplace(*body);
  }
  if (const Json::Value* from = filledDictionary(envelope, "from")) {
    formModel = FromModel(*from);
  }
  if (const Json::Value* to = filledDictionary(envelope, "to")) {
    toModel = ToModel(*to);
  }
}

// Lets readers use body fields without checking for a body: when none was read they get a default
// BodyModel, whose flags are false and integers 0.
const BodyModel& InfoModel::bodyOrEmpty() const {
  static const BodyModel* const empty = new BodyModel();  // never destroyed: read from any thread until exit
  return bodyModel ? *bodyModel : *empty;
}

}  // namespace doridoraz
