/*
 * Builds the JSON engine messages that the emulated service sends. Answers and notices share one
 * shape ("api", "data", "serviceName", "seqId"), and engineAnswer builds on engineNotice, so every
 * answer also gets a fresh sequence id. The participant helpers describe either an app user or a
 * phone party in one object layout.
 */
#include "testing/service_emulator/engine_messages.h"

#include <atomic>
#include <utility>

#include "platform/clock.h"

namespace doridoraz {

namespace {

// Joins the wall-clock time of first use with an atomic counter, so ids stay distinct across
// threads and across runs. For example, with a start of 5000 the calls yield "svc5000-1", then
// "svc5000-2".
std::string nextSeqId() {
  static const int64_t start = SystemClock().nowMs();
  static std::atomic<uint64_t> next{1};
  return "svc" + std::to_string(start) + "-" + std::to_string(next.fetch_add(1));
}

Json::Value participant(bool isPstn, const std::string& rtcId, const std::string& customId,
                        const std::string& phoneNumber, const std::string& showNumber, const std::string& uuid) {
  Json::Value info(Json::objectValue);
  info["isPstn"] = isPstn;
  info["rtcId"] = rtcId;
  info["customId"] = customId;
  info["phoneNumber"] = phoneNumber;
  info["showNumber"] = showNumber;
  info["uuid"] = uuid;
  info["mute"] = false;
  return info;
}

}  // namespace

Json::Value engineAnswer(const std::string& api, const EngineReply& reply, Json::Value data) {
  Json::Value message = engineNotice(api, std::move(data));
  message["errorCode"] = reply.errorCode;
  message["errorMsg"] = reply.errorMsg;
  return message;
}

Json::Value engineNotice(const std::string& api, Json::Value data, const std::string& serviceName) {
  Json::Value message(Json::objectValue);
  message["api"] = api;
  // A non-object data, such as a default null, becomes an empty object, so "data" is always an
  // object.
  message["data"] = data.isObject() ? std::move(data) : Json::Value(Json::objectValue);
  message["serviceName"] = serviceName;
  message["seqId"] = nextSeqId();
  return message;
}

Json::Value participantJson(const std::string& rtcId, const std::string& customId, const std::string& uuid) {
  // An app user: "isPstn" is false and both phone fields are empty.
  return participant(false, rtcId, customId, "", "", uuid);
}

Json::Value phoneParticipantJson(const std::string& phoneNumber, const std::string& showNumber,
                                 const std::string& uuid) {
  // A phone party: "isPstn" is true and both user ids are empty.
  return participant(true, "", "", phoneNumber, showNumber, uuid);
}

}  // namespace doridoraz
