/*
 * Boxes numbers by their own kind and keeps a monitor record's clear user part as one JSON object
 * keyed by property name. Each text setter goes through setText, each number setter stores the
 * PLXNumber's boxed value directly, and the three dictionary setters go through setDictionary. The
 * getters read the same object back through text or member. toDictionary returns that object by
 * value, so the record builder gets exactly the keys that were set, and later changes here do not
 * reach a record already built.
 */
#pragma once

#include <json/value.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

namespace doridoraz {

// A number as reporters box it: a whole number, a boolean or a decimal, each kept as what it is.
struct PLXNumber {
  // Accepts any arithmetic type, so callers can pass an int, int64_t, double or bool straight in;
  // make fixes the kind at compile time.
  template <typename T>
    requires std::is_arithmetic_v<T>
  PLXNumber(T value) : json(make(value)) {}  // implicit on purpose: numbers box as they are passed

  // The boxed value is always a JSON boolean, double, Int64 or UInt64, never null or text.
  Json::Value json;

 private:
  // The branches are tested in this order because bool is itself arithmetic and integral. Tested
  // after the integer cases it would reach the unsigned branch, since is_signed_v<bool> is false,
  // and true would be stored as the number 1.
  template <typename T>
  static Json::Value make(T value) {
    if constexpr (std::is_same_v<T, bool>) {
      return Json::Value(value);
    } else if constexpr (std::is_floating_point_v<T>) {
      // Both float and long double become a double, so 0.5f is stored as 0.5.
      return Json::Value(static_cast<double>(value));
    } else if constexpr (std::is_signed_v<T>) {
      // Every signed integer widens to Int64, so -3 stays -3 whatever its source width.
      return Json::Value(static_cast<Json::Int64>(value));
    } else {
      // Unsigned integers widen to UInt64, so values above the Int64 maximum keep their value
      // instead of turning negative.
      return Json::Value(static_cast<Json::UInt64>(value));
    }
  }
};

// The part of a monitor record that travels in the clear: 45 optional properties, each unset or holding a text,
// a number or a dictionary. Setting a text to none unsets it. A reporter makes one, fills it, hands it to the monitor
// entry and drops it. No lock: one thread fills and records it.
class PLXMonitorUserInfo {
 public:
  // Starts with no property set: fields_ is an empty object, so toDictionary gives {} rather than
  // null.
  PLXMonitorUserInfo() = default;

  // A user part with only its session id set.
  static std::shared_ptr<PLXMonitorUserInfo> buildWithSessionId(std::string sessionId);

  // The properties that are set, each under its own name; unset ones have no key at all.
  Json::Value toDictionary() const { return fields_; }

  // Text getters read through text, and none means the property is unset.
  std::optional<std::string> sessionId() const { return text("sessionId"); }
  void setSessionId(std::optional<std::string> value) { setText("sessionId", std::move(value)); }
  // Number getters return the boxed JSON value as it was stored, so a partnerId set from 9 comes
  // back as the integer 9.
  std::optional<Json::Value> partnerId() const { return member("partnerId"); }
  // Number setters have no none form, so once called the key stays set. A later call replaces both
  // the value and its kind: a bool followed by an int leaves the int.
  void setPartnerId(PLXNumber value) { fields_["partnerId"] = value.json; }
  std::optional<std::string> rtcId() const { return text("rtcId"); }
  void setRtcId(std::optional<std::string> value) { setText("rtcId", std::move(value)); }
  std::optional<std::string> remoteRtcId() const { return text("remoteRtcId"); }
  void setRemoteRtcId(std::optional<std::string> value) { setText("remoteRtcId", std::move(value)); }
  // Flag-like properties are numbers here. setIsReceived(true) stores a JSON boolean,
  // setIsReceived(1) stores an integer, and the getter returns whichever was stored.
  std::optional<Json::Value> isReceived() const { return member("isReceived"); }
  void setIsReceived(PLXNumber value) { fields_["isReceived"] = value.json; }
  std::optional<Json::Value> isStopBySelf() const { return member("isStopBySelf"); }
  void setIsStopBySelf(PLXNumber value) { fields_["isStopBySelf"] = value.json; }
  std::optional<std::string> channelId() const { return text("channelId"); }
  void setChannelId(std::optional<std::string> value) { setText("channelId", std::move(value)); }
  std::optional<std::string> uuid() const { return text("uuid"); }
  void setUuid(std::optional<std::string> value) { setText("uuid", std::move(value)); }
  std::optional<Json::Value> resultCode() const { return member("resultCode"); }
  void setResultCode(PLXNumber value) { fields_["resultCode"] = value.json; }
  std::optional<std::string> resultMsg() const { return text("resultMsg"); }
  void setResultMsg(std::optional<std::string> value) { setText("resultMsg", std::move(value)); }
  std::optional<std::string> dtmf() const { return text("dtmf"); }
  void setDtmf(std::optional<std::string> value) { setText("dtmf", std::move(value)); }
  std::optional<Json::Value> timestamp() const { return member("timestamp"); }
  void setTimestamp(PLXNumber value) { fields_["timestamp"] = value.json; }
  std::optional<Json::Value> elapsed() const { return member("elapsed"); }
  void setElapsed(PLXNumber value) { fields_["elapsed"] = value.json; }
  std::optional<std::string> doridoRazType() const { return text("doridoRazType"); }
  void setDoridoRazType(std::optional<std::string> value) { setText("doridoRazType", std::move(value)); }
  std::optional<std::string> chatType() const { return text("chatType"); }
  void setChatType(std::optional<std::string> value) { setText("chatType", std::move(value)); }
  std::optional<Json::Value> answer() const { return member("answer"); }
  void setAnswer(PLXNumber value) { fields_["answer"] = value.json; }
  std::optional<std::string> messageType() const { return text("messageType"); }
  void setMessageType(std::optional<std::string> value) { setText("messageType", std::move(value)); }
  std::optional<std::string> messageId() const { return text("messageId"); }
  void setMessageId(std::optional<std::string> value) { setText("messageId", std::move(value)); }
  std::optional<std::string> mqRequestId() const { return text("mqRequestId"); }
  void setMqRequestId(std::optional<std::string> value) { setText("mqRequestId", std::move(value)); }
  std::optional<std::string> arg() const { return text("arg"); }
  void setArg(std::optional<std::string> value) { setText("arg", std::move(value)); }
  std::optional<std::string> remoteUserId() const { return text("remoteUserId"); }
  void setRemoteUserId(std::optional<std::string> value) { setText("remoteUserId", std::move(value)); }
  std::optional<std::string> reason() const { return text("reason"); }
  void setReason(std::optional<std::string> value) { setText("reason", std::move(value)); }
  std::optional<Json::Value> reasonId() const { return member("reasonId"); }
  void setReasonId(PLXNumber value) { fields_["reasonId"] = value.json; }
  std::optional<std::string> callId() const { return text("callId"); }
  void setCallId(std::optional<std::string> value) { setText("callId", std::move(value)); }
  std::optional<std::string> userId() const { return text("userId"); }
  void setUserId(std::optional<std::string> value) { setText("userId", std::move(value)); }
  std::optional<std::string> extension() const { return text("extension"); }
  void setExtension(std::optional<std::string> value) { setText("extension", std::move(value)); }
  std::optional<std::string> customLine() const { return text("customLine"); }
  void setCustomLine(std::optional<std::string> value) { setText("customLine", std::move(value)); }
  std::optional<Json::Value> serverRecordEnabled() const { return member("serverRecordEnabled"); }
  void setServerRecordEnabled(PLXNumber value) { fields_["serverRecordEnabled"] = value.json; }
  std::optional<Json::Value> role() const { return member("role"); }
  void setRole(PLXNumber value) { fields_["role"] = value.json; }
  std::optional<std::string> deviceId() const { return text("deviceId"); }
  void setDeviceId(std::optional<std::string> value) { setText("deviceId", std::move(value)); }
  std::optional<Json::Value> audioSentLostRate() const { return member("audioSentLostRate"); }
  void setAudioSentLostRate(PLXNumber value) { fields_["audioSentLostRate"] = value.json; }
  std::optional<Json::Value> audioRecvLostRate() const { return member("audioRecvLostRate"); }
  void setAudioRecvLostRate(PLXNumber value) { fields_["audioRecvLostRate"] = value.json; }
  std::optional<Json::Value> audioRtt() const { return member("audioRtt"); }
  void setAudioRtt(PLXNumber value) { fields_["audioRtt"] = value.json; }
  std::optional<Json::Value> videoSentLostRate() const { return member("videoSentLostRate"); }
  void setVideoSentLostRate(PLXNumber value) { fields_["videoSentLostRate"] = value.json; }
  std::optional<Json::Value> videoRecvLostRate() const { return member("videoRecvLostRate"); }
  void setVideoRecvLostRate(PLXNumber value) { fields_["videoRecvLostRate"] = value.json; }
  std::optional<Json::Value> videoRtt() const { return member("videoRtt"); }
  void setVideoRtt(PLXNumber value) { fields_["videoRtt"] = value.json; }
  std::optional<Json::Value> quality() const { return member("quality"); }
  void setQuality(PLXNumber value) { fields_["quality"] = value.json; }
  std::optional<Json::Value> connect() const { return member("connect"); }
  void setConnect(PLXNumber value) { fields_["connect"] = value.json; }
  // disConnect is a text property, while connect just above it is a number.
  std::optional<std::string> disConnect() const { return text("disConnect"); }
  void setDisConnect(std::optional<std::string> value) { setText("disConnect", std::move(value)); }
  std::optional<std::string> state() const { return text("state"); }
  void setState(std::optional<std::string> value) { setText("state", std::move(value)); }
  std::optional<Json::Value> message() const { return member("message"); }
  // message, mediaMessage and data are the only properties whose value may itself be an object,
  // and toDictionary carries them into "u" as nested objects.
  void setMessage(Json::Value value) { setDictionary("message", std::move(value)); }
  std::optional<Json::Value> mediaMessage() const { return member("mediaMessage"); }
  void setMediaMessage(Json::Value value) { setDictionary("mediaMessage", std::move(value)); }
  std::optional<Json::Value> data() const { return member("data"); }
  void setData(Json::Value value) { setDictionary("data", std::move(value)); }
  std::optional<std::string> currentState() const { return text("currentState"); }
  void setCurrentState(std::optional<std::string> value) { setText("currentState", std::move(value)); }
  std::optional<std::string> lastState() const { return text("lastState"); }
  void setLastState(std::optional<std::string> value) { setText("lastState", std::move(value)); }

 private:
  // Both readers look up fields_ by the name they are given. Each public getter passes the same
  // literal its setter writes, so a value is read under the name it was stored.
  std::optional<std::string> text(const char* name) const;
  std::optional<Json::Value> member(const char* name) const;
  // None leaves the property unset.
  void setText(const char* name, std::optional<std::string> value);
  // A value that is not a dictionary leaves the property unset.
  void setDictionary(const char* name, Json::Value value);

  // The single store for every property, keyed by property name: after buildWithSessionId("S1")
  // and setPartnerId(9) it holds {"sessionId":"S1","partnerId":9}.
  Json::Value fields_{Json::objectValue};
};

}  // namespace doridoraz
