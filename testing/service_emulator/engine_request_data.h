#pragma once

#include <json/value.h>

#include <initializer_list>
#include <string>

#include "mediaengine/local_identity.h"
#include "mediaengine/sdp_writer.h"
#include "testing/service_emulator/engine_signal.h"

namespace doridoraz {

// The engine requests that set a call up, as the library's engine writes and wraps them, for the tests and
// benchmarks that play an engine towards the emulated service.

inline constexpr const char* kAppKey = "__qezvur_hintol";

// An engine behind a client: the user it signs in as, and the id the engine knows itself by.
struct EngineUser {
  std::string rtcId;
  std::string engineUserId;
};

inline Json::Value engineIdentity(const EngineUser& user, bool withRole = false) {
  Json::Value info(Json::objectValue);
  info["appkey"] = kAppKey;
  info["userId"] = user.engineUserId;
  info["deviceId"] = user.rtcId;
  info["carriers"] = "";
  info["networkType"] = "wifi";
  info["model"] = "x86_64";
  info["platform"] = "iOS";
  info["os"] = "iOS";
  info["osVersion"] = "17.0";
  if (withRole) {
    info["role"] = 2;
  }
  return info;
}

inline Json::Value calleeDevices(std::initializer_list<std::string> rtcIds) {
  Json::Value info(Json::objectValue);
  info["deviceList"] = Json::Value(Json::arrayValue);
  for (const std::string& rtcId : rtcIds) {
    Json::Value device(Json::objectValue);
    device["deviceId"] = rtcId;
    device["appkey"] = kAppKey;
    info["deviceList"].append(device);
  }
  return info;
}

inline Json::Value joinChannelData(const EngineUser& user, const std::string& channelId) {
  Json::Value data(Json::objectValue);
  data["userInfo"] = engineIdentity(user);
  data["userInfo"]["intranetIp"] = "192.0.2.10";
  data["userInfo"]["ipv6"] = "0";
  data["channelId"] = channelId;
  data["channelConfig"]["width"] = 368;
  data["channelConfig"]["height"] = 640;
  data["channelConfig"]["fps"] = 15;
  data["channelConfig"]["callType"] = "chat";
  data["channelConfig"]["allowVideo"] = 0;
  data["channelConfig"]["creator"] = 1;
  data["channelConfig"]["outerBizId"] = "norvel";
  return data;
}

// An offer with its host candidate, as the stand-in media engine writes one.
inline Json::Value offerData(const EngineUser& user, const std::string& channelId, bool video) {
  LocalSdpParams params;
  params.identity = makeLocalIdentity();
  params.withVideo = video;
  params.port = 40000;
  params.candidates.push_back(hostCandidate(40000, params.identity.iceUfrag));
  Json::Value data(Json::objectValue);
  data["channelId"] = channelId;
  data["userInfo"]["appkey"] = kAppKey;
  data["userInfo"]["userId"] = user.engineUserId;
  data["userInfo"]["deviceId"] = user.rtcId;
  data["sdpInfo"]["sdp"] = writeLocalSdp(params);
  data["sdpInfo"]["type"] = "offer";
  data["candidateList"][0]["candidate"] = params.candidates.front();
  data["candidateList"][0]["id"] = "0";
  data["candidateList"][0]["label"] = 0;
  return data;
}

inline Json::Value callData(const EngineUser& caller, const std::string& channelId,
                            std::initializer_list<std::string> callees, const std::string& ext = "") {
  Json::Value data(Json::objectValue);
  data["channelId"] = channelId;
  data["callerUserInfo"] = engineIdentity(caller);
  data["calleeDeviceInfo"] = calleeDevices(callees);
  data["channelConfig"]["allowVideo"] = 0;
  data["channelConfig"]["callType"] = "chat";
  data["channelConfig"]["outerBizId"] = "norvel";
  data["ext"] = ext;
  return data;
}

// The callee's answer to the engine message "called".
inline Json::Value answerData(const EngineUser& callee, const Json::Value& called, int callResult,
                              const std::string& ext) {
  Json::Value data(Json::objectValue);
  data["channelId"] = called["data"]["channelId"];
  data["callId"] = called["data"]["callId"];
  data["callResult"] = callResult;
  data["calleeUserInfo"] = engineIdentity(callee, true);
  data["callerUserInfo"] = called["data"]["callerUserInfo"];
  data["ext"] = ext;
  return data;
}

// An engine message: api, its data and the sequence id that becomes the envelope's request id.
inline Json::Value engineMessage(const std::string& api, Json::Value data, const std::string& seqId) {
  Json::Value message(Json::objectValue);
  message["api"] = api;
  message["data"] = std::move(data);
  message["serviceName"] = "norvel";
  message["sdkVersion"] = "2.0.4";
  message["seqId"] = seqId;
  return message;
}

// The envelope body that carries an engine message, as the library wraps one: the extra members, the message as
// "mediaSignal", its channel id and the conversation's uuid.
inline Json::Value engineRequestBody(const Json::Value& message, const std::string& uuid,
                                     Json::Value extraBody = Json::Value(Json::objectValue)) {
  Json::Value body = std::move(extraBody);
  body["mediaSignal"] = encodeMediaSignal(message);
  body["channelId"] = message["data"]["channelId"];
  body["uuid"] = uuid;
  return body;
}

}  // namespace doridoraz
