#pragma once

// The largest engine message a real channel brings, which the receive bounds are chosen from: the answer to a join
// of a channel of 4096 users (the most the engine keeps), each with the six fields of a user-list answer, and 32
// relays (the most it tests), with the bitrates and media settings of a dynamic configuration; written as the
// engine writes its messages (styled, tab-indented). Fields are as long as real ones: 32-character user ids and
// application keys, device ids in the platform's UUID form.

#include <json/value.h>

#include <cstdio>
#include <string>

#include "engine/styled_json.h"

namespace doridoraz {

inline constexpr int kLargestChannelUsers = 4096;
inline constexpr int kLargestChannelRelays = 32;

inline std::string largestEngineMessageText() {
  Json::Value data(Json::objectValue);
  data["channelId"] = "6F1C2B7A-93D4-4E05-8A6B-1C2D3E4F5A6B";
  data["channelConfig"]["outerBizId"] = "biz-00000000000000000000000000001";
  for (int i = 0; i < kLargestChannelRelays; ++i) {
    Json::Value relay(Json::objectValue);
    relay["address"] = "turn:203.0.113." + std::to_string(i) + ":3478?transport=udp";
    relay["username"] = "1700000000:relay-user-" + std::to_string(100000 + i);
    relay["password"] = "Zm9vYmFyYmF6cXV4cXV1eDEyMzQ1Njc4OQ==";
    data["turnServers"].append(relay);
  }
  Json::Value& config = data["dynamicConfig"];
  for (const char* key : {"minBitrate", "maxBitrate", "startBitrate"}) {
    config[key] = "800";
  }
  for (const char* key :
       {"gccS",   "gop2",  "h264_gopf", "useDRL", "h264_drl", "h264_rt", "h264_pl", "h264_em", "fps",      "acat",
        "sacat2", "anack", "icrt",      "icwt",   "icdt",     "dapt",    "vmi",     "afec",    "afecrate", "ffmf",
        "ffmt",   "enqp",  "encpu",     "maxqp",  "minqp",    "enss",    "ns",      "mpbr"}) {
    config[key] = "1";
  }
  for (int i = 0; i < 10; ++i) {
    config["gccRtt" + std::to_string(i)] = "100";
    config["gccLoss" + std::to_string(i)] = "0.1";
  }
  for (int i = 0; i < kLargestChannelUsers; ++i) {
    char deviceId[40];
    std::snprintf(deviceId, sizeof deviceId, "8C3A1F2E-4B5D-4E6F-9A7B-%012d", i);
    char userId[40];
    std::snprintf(userId, sizeof userId, "user-%027d", i);
    Json::Value user(Json::objectValue);
    user["appkey"] = "5f8e2c7d9a1b4c3e8d7f6a5b4c3d2e1f";
    user["userId"] = userId;
    user["deviceId"] = deviceId;
    user["networkType"] = "WIFI";
    user["os"] = "iPhone OS";
    user["osVersion"] = "16.4.1";
    data["userList"].append(user);
  }
  Json::Value message(Json::objectValue);
  message["api"] = "joinChannel";
  message["seqId"] = "17000000000001234";
  message["errorCode"] = 0;
  message["errorMsg"] = "";
  message["serviceName"] = "norvel";
  message["data"] = data;
  return styledJsonText(message);
}

}  // namespace doridoraz
