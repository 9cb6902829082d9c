/*
 * Builds the JSON messages this client sends to the signaling service over MQTT, the
 * acknowledgements it returns, and the broker connection settings. Each request builder starts
 * from commonParameters, which sets the message type, a fresh request id, the topic and response
 * false. It adds its own values, then passes them to
 * composeSignalingWithToken_userId_customId_withParameterDic. That function copies a static
 * envelope template and fills it from the token, the stored user and custom ids, and the
 * parameters. It keeps in the body only the keys allowed for that message type. Acknowledgements
 * are built separately, from a received InfoModel, and the token upload bypasses the envelope
 * entirely.
 */
#include <cmath>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "engine/safe_json.h"
#include "signaling/InfoModel.h"
#include "signaling/NVToken.h"
#include "signaling/RTCTool.h"
#include "signaling/RTCToolHost.h"
#include "signaling/ServiceDeviceFacts.h"
#include "signaling/sdk_version.h"
#include "signaling/user_default_keys.h"

namespace doridoraz {

namespace {

// Fixed texts shared by every envelope: the service's session id in "to", the transport in both
// "from" and "to", this client's type, and the two topics (vexo_biz for the call-control builders,
// biz for those built through bizRequest).
constexpr char kServiceSessionId[] = "norvelbiz";
constexpr char kTransportType[] = "mqtt";
constexpr char kClientType[] = "iOS_vexo";
constexpr char kBizTopic[] = "vexo_biz";
constexpr char kPlainBizTopic[] = "biz";

// Body keys copied from the parameters whatever the message type.
constexpr std::initializer_list<const char*> kCommonBodyKeys = {
    "channelId",        "doridoRazType", "mediaSignal",  "uuid",         "relativeUuid",     "isCaller",  "calleeInfo",
    "otherCalleeInfos", "callerInfo",    "customRoomId", "norvelExtend", "mainParticipants", "needRecord"};

// Pairs a message type with the extra parameter names its body may carry; copyBodyMembers looks
// the type up here and allows no extra names for a type that is absent (cs_get_zelk_sts,
// cs_main_participants).
struct TypeBodyKeys {
  const char* messageType;
  std::initializer_list<const char*> keys;
};

// Body keys that only their own message types carry. ("cs_custom_message_send" also always carries "timestamp".)
const TypeBodyKeys kTypeBodyKeys[] = {
    {"cs_set_template", {"mcuTemplateCode", "mcuWidth", "mcuHeight"}},
    {"cs_get_channel_id", {"mcuTemplateCode", "mcuWidth", "mcuHeight"}},
    {"cs_register", {"ip", "sdk_version", "device_brand", "device_model", "os_version"}},
    {"cs_remove_participant", {"participant"}},
    {"cs_rtc_mode", {"mode"}},
    {"cs_upload_log_result", {"causeCode", "cause", "fileName"}},
    {"cs_custom_message_send", {"sequence", "content", "targetRtcId"}},
    {"cs_send_dtmf", {"dtmf"}},
};

// Gives std::string copies for the acknowledgement and token upload, which build their members
// from strings rather than from Json::Value like tokenValue.
std::string tokenText(const NVToken* token, const NVToken::Text& (NVToken::*field)() const) {
  return token != nullptr ? (token->*field)().value_or("") : std::string();
}

// Every envelope is built anew for each message: its names, and the texts that are the same in every envelope, are
// literals that members refer to (Json::StaticString) instead of copies of their own.
using Key = Json::StaticString;

// The token's text as a value, copied once; the empty text without a token or the text.
Json::Value tokenValue(const NVToken* token, const NVToken::Text& (NVToken::*field)() const) {
  // The token's optional text is referenced, not copied, so the only copy is the one made into the
  // returned value.
  const NVToken::Text* text = token != nullptr ? &(token->*field)() : nullptr;
  return text != nullptr && text->has_value() ? Json::Value(**text) : Json::Value(Key(""));
}

// The parameter as jsonMemberText reads it, as a value: a text parameter is copied as it is.
Json::Value textParameter(const Json::Value& parameters, const char* key) {
  const Json::Value* value = jsonMember(parameters, key);
  // A missing parameter and a non-text one go through jsonText, so messageType, requestId and
  // topic are always texts: in the tests a missing one becomes "" and the number 5 becomes "5".
  return value != nullptr && value->isString() ? *value : Json::Value(jsonText(value));
}

// The text a value holds, in place; empty for a value that holds none.
std::string_view textOf(const Json::Value& value) {
  const char* begin = nullptr;
  const char* end = nullptr;
  // getString fails for any non-string value, and the view then is empty; the view points into
  // value's own storage, so it lasts only as long as value is unchanged.
  return value.getString(&begin, &end) ? std::string_view(begin, static_cast<size_t>(end - begin))
                                       : std::string_view();
}

// The body key among keys named name, or null.
const char* bodyKeyNamed(std::string_view name, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    if (name == key) {
      return key;
    }
  }
  return nullptr;
}

// Copies into body the parameters that a body of messageType carries: the common keys, and the keys of its own type.
// The parameters are walked once (a handful), rather than looked up for each of the keys.
void copyBodyMembers(const Json::Value& parameters, std::string_view messageType, Json::Value& body) {
  if (!parameters.isObject()) {
    return;
  }
  // Stays empty for a type that kTypeBodyKeys does not list, so only the common keys are copied.
  std::initializer_list<const char*> typeKeys;
  for (const auto& type : kTypeBodyKeys) {
    if (messageType == type.messageType) {
      typeKeys = type.keys;
    }
  }
  // Each parameter name is checked against the common keys first, then against the type's own
  // keys; any other name is dropped. For example, with msgType cs_rtc_mode the parameters uuid,
  // mode, data and dtmf yield uuid (common) and mode (its type), while data and dtmf (which only
  // cs_send_dtmf carries) are left out.
  for (auto member = parameters.begin(); member != parameters.end(); ++member) {
    const char* end = nullptr;
    const char* begin = member.memberName(&end);
    const std::string_view name(begin, static_cast<size_t>(end - begin));
    const char* key = bodyKeyNamed(name, kCommonBodyKeys);
    if (key == nullptr) {
      key = bodyKeyNamed(name, typeKeys);
    }
    if (key != nullptr) {
      // key is a literal: the member refers to it instead of keeping a copy of the name.
      body[Key(key)] = *member;
    }
  }
}

bool readFlag(const Json::Value& parameters, const char* key) {
  const Json::Value* value = jsonMember(parameters, key);
  // Only a bool or a number counts: 1 gives true, while a missing member or a text such as "true"
  // gives false.
  return value != nullptr && (value->isBool() || value->isNumeric()) && value->asBool();
}

// A room's video size as whole numbers: truncated, and 0 for a size that is not a finite number in range.
Json::Int64 wholeNumber(double size) {
  // The bound stays below the largest Int64 (about 9.22e18), so the cast is always defined; 368.9
  // becomes 368, and NaN, infinity or 1e19 become 0.
  return std::isfinite(size) && std::fabs(size) < 9.0e18 ? static_cast<Json::Int64>(size) : 0;
}

// The full participant as remembered for a failed removal, although the request body itself
// carries only the participant's uuid.
Json::Value participantRecord(const Participant& participant) {
  Json::Value record(Json::objectValue);
  record["isPstn"] = participant.isPstn;
  record["rtcId"] = participant.rtcId;
  record["customId"] = participant.customId;
  record["phoneNumber"] = participant.phoneNumber;
  record["showNumber"] = participant.showNumber;
  record["uuid"] = participant.uuid;
  return record;
}

}  // namespace

// Without a token there are no connection settings; otherwise missing texts become "" and missing
// numbers 0, giving nine keys, with a tenth (password) only when the token has a non-empty one.
std::optional<Json::Value> RTCTool::transportConnectParameter(const NVToken* token) {
  if (token == nullptr) {
    return std::nullopt;
  }
  const auto number = [](const NVToken::Number& value) { return value.value_or(Json::Value(0)); };
  Json::Value topics(Json::objectValue);
  topics["conferenceTopic"] = token->conferenceTopic().value_or("");
  topics["dataTopic"] = token->dataTopic().value_or("");
  Json::Value param(Json::objectValue);
  param["topics"] = std::move(topics);
  param["cleansession"] = number(token->cleansession());
  param["targetClientId"] = token->serverId().value_or("");
  param["host"] = token->host().value_or("");
  param["tlsport"] = number(token->tlsport());
  param["clientPort"] = number(token->sdkClientPort());
  param["username"] = token->username().value_or("");
  param["reconnectTimeout"] = number(token->reconnectTimeout());
  param["clientId"] = token->clientId().value_or("");
  if (const NVToken::Text& password = token->password(); password && !password->empty()) {
    param["password"] = *password;
  }
  return param;
}

std::string RTCTool::storedUserId() { return storedText(kLoginRtcIdKey); }

Json::Value RTCTool::requestFrom(const NVToken* token, const std::string& userId) {
  Json::Value from(Json::objectValue);
  // The template's from is built with no token and an empty user id; the request builder
  // overwrites both of those members for each message.
  from[Key("transportId")] = tokenValue(token, &NVToken::clientId);
  from[Key("transportType")] = Key(kTransportType);
  from[Key("sessionId")] = userId;
  from[Key("clientType")] = Key(kClientType);
  return from;
}

Json::Value RTCTool::requestTemplate() {
  Json::Value to(Json::objectValue);
  to[Key("sessionId")] = Key(kServiceSessionId);
  to[Key("transportType")] = Key(kTransportType);
  Json::Value body(Json::objectValue);
  // Null placeholders that the request builder overwrites; customId is not here because it is
  // added only when non-empty.
  for (const char* key : {"token", "deviceId", "userId"}) {
    body[Key(key)] = Json::Value();
  }
  Json::Value envelope(Json::objectValue);
  for (const char* key : {"bornTime", "messageType", "requestId", "response", "topic", "messageId"}) {
    envelope[Key(key)] = Json::Value();
  }
  envelope[Key("encryptedBody")] = false;
  envelope[Key("from")] = requestFrom(nullptr, std::string());
  envelope[Key("to")] = std::move(to);
  envelope[Key("body")] = std::move(body);
  return envelope;
}

Json::Value RTCTool::composeSignalingWithToken_withParameterDic(const NVToken* token,
                                                                const Json::Value& parameters) const {
  return composeSignalingWithToken_userId_customId_withParameterDic(token, storedUserId(),
                                                                    storedText(kLoginCustomIdKey), parameters);
}

Json::Value RTCTool::composeSignalingWithToken_userId_customId_withParameterDic(const NVToken* token,
                                                                                const std::string& userId,
                                                                                const std::string& customId,
                                                                                const Json::Value& parameters) const {
  const Json::Value userIdValue(userId);
  Json::Value messageType = textParameter(parameters, "msgType");
  // messageTypeText views the text inside messageType, so both of its uses (copying body members
  // and the timestamp check) must come before messageType is moved into the envelope below.
  const std::string_view messageTypeText = textOf(messageType);
  // One reading of the clock serves bornTime and the custom message's timestamp, so the two are
  // always equal.
  const int64_t now = getMillisecondTimeStamp();

  // Copied from the envelope that every request starts from, then filled in: copying members is cheaper than
  // inserting them one by one. Never destroyed: the main queue may still send while the process exits.
  static const Json::Value* const kRequestTemplate = new Json::Value(requestTemplate());
  Json::Value envelope(*kRequestTemplate);
  Json::Value& body = envelope[Key("body")];
  body[Key("token")] = tokenValue(token, &NVToken::tokenData);
  body[Key("deviceId")] = userIdValue;
  body[Key("userId")] = userIdValue;
  if (!customId.empty()) {
    body[Key("customId")] = customId;
  }
  // Runs after token, deviceId, userId and customId are set, so a parameter named like one of
  // those would not replace them: none of them is in the common or per-type key lists.
  copyBodyMembers(parameters, messageTypeText, body);
  if (messageTypeText == "cs_custom_message_send") {
    body[Key("timestamp")] = static_cast<Json::Int64>(now);
  }

  envelope[Key("bornTime")] = static_cast<Json::Int64>(now);
  envelope[Key("messageType")] = std::move(messageType);
  envelope[Key("requestId")] = textParameter(parameters, "requestId");
  envelope[Key("response")] = readFlag(parameters, "response");
  envelope[Key("topic")] = textParameter(parameters, "topic");
  envelope[Key("messageId")] = createUUID();
  Json::Value& from = envelope[Key("from")];
  from[Key("transportId")] = tokenValue(token, &NVToken::clientId);
  from[Key("sessionId")] = userIdValue;
  return envelope;
}

// The fresh requestId is what removeParticipantWithParameter_andParticipant later reads back from
// the envelope to store the participant under.
Json::Value RTCTool::commonParameters(const char* msgType, const char* topic) {
  Json::Value parameters(Json::objectValue);
  parameters["msgType"] = msgType;
  parameters["requestId"] = createUUID();
  parameters["topic"] = topic;
  parameters["response"] = false;
  return parameters;
}

void RTCTool::uploadLocationToSeverWithParameter(const NVToken* token) {
  if (token == nullptr) {
    return;
  }
  // With no device facts the ip and device texts are sent as ""; the envelope goes to the token's
  // server id.
  Json::Value parameters = commonParameters("cs_register", kBizTopic);
  auto facts = serviceDeviceFacts();
  parameters["ip"] = facts ? facts->getIPAddress(true) : "";
  auto facade = host();
  // The device texts are added only when the host is present and reports a first upload;
  // cs_register's type keys let them into the body.
  if (facade && facade->isFirstUploadLocation()) {
    // The first registration of a broker session describes the device.
    parameters["sdk_version"] = kSdkVersion;
    parameters["device_brand"] = facts ? facts->getTheTerminalBrandName() : "";
    parameters["device_model"] = facts ? facts->getTheTerminalModelType() : "";
    parameters["os_version"] = facts ? facts->getTheTerminalSystemVersion() : "";
  }
  transportSendMsg_to(composeSignalingWithToken_withParameterDic(token, parameters), token->serverId().value_or(""));
}

std::optional<Json::Value> RTCTool::removeParticipantWithParameter_andParticipant(const NVToken* token,
                                                                                  const Participant& participant) {
  if (token == nullptr) {
    return std::nullopt;
  }
  // Without a token nothing is built or stored, and the caller gets no envelope.
  Json::Value parameters = commonParameters("cs_remove_participant", kBizTopic);
  parameters["uuid"] = storedText(kSessionIdKey);
  parameters["participant"]["uuid"] = participant.uuid;
  Json::Value envelope = composeSignalingWithToken_withParameterDic(token, parameters);
  // Read back by the façade when the service answers that the removal failed.
  if (auto facade = host()) {
    facade->storeMessageRequestId_withDic(envelope["requestId"].asString(), participantRecord(participant));
  }
  return envelope;
}

Json::Value RTCTool::updateMcuTemplateWithParameter_withTemplateId(const NVToken* token,
                                                                   const std::optional<std::string>& templateId) {
  Json::Value parameters = commonParameters("cs_set_template", kBizTopic);
  parameters["doridoRazType"] = "multiVideo";
  parameters["uuid"] = storedText(kSessionIdKey);
  parameters["mcuTemplateCode"] = templateId.value_or("");
  return composeSignalingWithToken_withParameterDic(token, parameters);
}

Json::Value RTCTool::updateMainParticipantsWithParameter_withUuids(const NVToken* token, const Json::Value& uuids) {
  Json::Value parameters = commonParameters("cs_main_participants", kBizTopic);
  parameters["doridoRazType"] = "multiVideo";
  parameters["uuid"] = storedText(kSessionIdKey);
  // A null uuid list is sent as "" rather than as null.
  parameters["mainParticipants"] = uuids.isNull() ? Json::Value("") : uuids;
  return composeSignalingWithToken_withParameterDic(token, parameters);
}

Json::Value RTCTool::requestChannelIdWithParameter_withRoomId(const NVToken* token,
                                                              const std::optional<std::string>& roomId) {
  constexpr int64_t kAudioRoom = 1;
  constexpr int64_t kVideoRoom = 3;
  auto facade = host();
  // -1 stands for no host, which matches neither room type, so doridoRazType is then "" and no
  // size is added.
  const int64_t chatType = facade ? facade->chatType() : -1;
  Json::Value parameters = commonParameters("cs_get_channel_id", kBizTopic);
  parameters["doridoRazType"] = chatType == kAudioRoom ? "multiAudio" : chatType == kVideoRoom ? "multiVideo" : "";
  parameters["uuid"] = storedText(kSessionIdKey);
  parameters["customRoomId"] = roomId.value_or("");
  // facade is non-null here because chatType is -1 without one; a missing resolution sends 0 by 0.
  if (chatType == kVideoRoom) {
    const auto size = facade->videoRoomResolution().value_or(std::pair<double, double>{0, 0});
    parameters["mcuTemplateCode"] = "system_grid_a_1x1";
    parameters["mcuWidth"] = wholeNumber(size.first);
    parameters["mcuHeight"] = wholeNumber(size.second);
  }
  return composeSignalingWithToken_withParameterDic(token, parameters);
}

Json::Value RTCTool::requestRtcModeWithParameter_withMode(const NVToken* token,
                                                          const std::optional<std::string>& mode) {
  Json::Value parameters = commonParameters("cs_rtc_mode", kBizTopic);
  parameters["uuid"] = storedText(kSessionIdKey);
  parameters["mode"] = mode.value_or("");
  return composeSignalingWithToken_withParameterDic(token, parameters);
}

// The dic's members are set after the common ones, so a dic member named msgType, requestId, topic
// or response replaces that common value; only the body keys allowed for msgType reach the body.
Json::Value RTCTool::bizRequest(const NVToken* token, const char* msgType, const Json::Value& dic) const {
  Json::Value parameters = commonParameters(msgType, kPlainBizTopic);
  if (dic.isObject()) {
    for (const std::string& key : dic.getMemberNames()) {
      parameters[key] = dic[key];
    }
  }
  return composeSignalingWithToken_withParameterDic(token, parameters);
}

Json::Value RTCTool::requestUploadLogResultWithParameter_withDic(const NVToken* token, const Json::Value& dic) {
  return bizRequest(token, "cs_upload_log_result", dic);
}

Json::Value RTCTool::requestCustomMessageSendWithParameter_withDic(const NVToken* token, const Json::Value& dic) {
  return bizRequest(token, "cs_custom_message_send", dic);
}

Json::Value RTCTool::requestZELKStsWithToken_withDic(const NVToken* token, const Json::Value& dic) {
  return bizRequest(token, "cs_get_zelk_sts", dic);
}

Json::Value RTCTool::requestSendDtmfWithToken_withDic(const NVToken* token, const Json::Value& dic) {
  return bizRequest(token, "cs_send_dtmf", dic);
}

Json::Value RTCTool::responseMsgType_withParameter_withInfoModel(const std::string& msgType, const NVToken* token,
                                                                 InfoModel& model) const {
  const int64_t now = getMillisecondTimeStamp();
  // bodyOrEmpty lets a received message without a body answer with empty texts and zero.
  const BodyModel& received = model.bodyOrEmpty();
  Json::Value body(Json::objectValue);
  // The body depends on the type: the custom-message push echoes its sender and sequence with a
  // fresh timestamp; the log upload request names the file after the device vendor id; every other
  // type echoes the call's uuid, its caller's uuid and its call type.
  if (msgType == "cs_custom_message_push") {
    body["sourceRtcId"] = received.sourceRtcId.value_or("");
    body["timestamp"] = static_cast<Json::Int64>(now);
    body["sequence"] = static_cast<Json::Int64>(received.sequence);
  } else if (msgType == "cs_upload_log") {
    auto facts = serviceDeviceFacts();
    const std::string vendorId = facts ? facts->getIDFV() : "";
    body["fileName"] = vendorId;
    if (model.bodyModel) {
      // Records the same file name on the received model so that the later upload uses it.
      model.bodyModel->fileKey = vendorId;
    }
  } else {
    body["uuid"] = received.uuid.value_or("");
    body["relativeUuid"] = received.callerInfo ? received.callerInfo->uuid : "";
    body["doridoRazType"] = received.doridoRazType.value_or("");
  }

  Json::Value from(Json::objectValue);
  // Unlike requests, the sender here is getRtcId() rather than the stored login id, and to carries
  // only the session id, with no transportType; there is no encryptedBody member.
  from["sessionId"] = getRtcId();
  from["transportId"] = tokenText(token, &NVToken::clientId);
  from["transportType"] = kTransportType;
  Json::Value to(Json::objectValue);
  to["sessionId"] = kServiceSessionId;

  Json::Value answer(Json::objectValue);
  answer["bornTime"] = static_cast<Json::Int64>(now);
  answer["messageType"] = msgType;
  answer["requestId"] = model.requestId.value_or("");
  answer["response"] = true;
  answer["topic"] = model.topic.value_or("");
  answer["messageId"] = createUUID();
  answer["from"] = std::move(from);
  answer["to"] = std::move(to);
  answer["body"] = std::move(body);
  answer["responseCode"] = 200;
  return answer;
}

void RTCTool::uploadTokenToSeverWithParameter(const NVToken* token) {
  Json::Value upload(Json::objectValue);
  // The token text is read now, on the calling thread; only the send runs on the main queue.
  upload["token"] = tokenText(token, &NVToken::tokenData);
  upload["type"] = "RW";
  runOnMain([this, upload = std::move(upload)] {
    // Not an envelope: no answer, no resend, no subscription needed.
    if (auto transport = mediaTransport_) {
      transport->sendMessageWithTopic_andMessageDIc("$SYS/uploadToken", upload);
    }
  });
}

}  // namespace doridoraz
