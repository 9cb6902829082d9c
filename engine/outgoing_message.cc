/*
 * Builds the JSON pieces of outgoing messages from the channel configuration. identityObject
 * copies nine configuration fields plus a given network type, and senderIdentity fills that type
 * from the platform. videoLayoutList turns layout items into tiles, and outgoingMessage wraps a
 * data object with the api name, service name and SDK version.
 */
#include "engine/outgoing_message.h"

#include <utility>

#include "engine/vexo_platform.h"

namespace doridoraz {

Json::Value identityObject(const VexoSignalingChannelConfig& who, const std::string& networkType) {
  Json::Value identity(Json::objectValue);
  identity["appkey"] = who.appkey;
  identity["userId"] = who.userId;
  identity["deviceId"] = who.deviceId;
  identity["carriers"] = who.carriers;
  identity["networkType"] = networkType;
  identity["model"] = who.model;
  identity["platform"] = who.platform;
  identity["os"] = who.os;
  identity["osVersion"] = who.osVersion;
  return identity;
}

Json::Value senderIdentity(const VexoSignalingChannelConfig& own) {
  // The platform is asked on every call, so two messages sent across a network change carry
  // different types.
  return identityObject(own, VexoPlatform::vexoGetNetworkType());
}

Json::Value videoLayoutList(const std::vector<VexoVideoLayoutItem>& items, const char* userIdKey) {
  // Started as an array so that an empty item list still serialises as [] rather than null.
  Json::Value list(Json::arrayValue);
  for (const VexoVideoLayoutItem& item : items) {
    Json::Value tile(Json::objectValue);
    tile["x"] = item.x;
    tile["y"] = item.y;
    tile["z"] = item.z;
    tile["width"] = item.width;
    tile["height"] = item.height;
    tile[userIdKey] = item.userId;
    list.append(std::move(tile));
  }
  return list;
}

Json::Value outgoingMessage(const std::string& api, Json::Value data, const VexoSignalingChannelConfig& own) {
  Json::Value message(Json::objectValue);
  message["api"] = api;
  message["data"] = std::move(data);
  message["serviceName"] = own.serviceName;
  message["sdkVersion"] = own.sdkVersion;
  return message;
}

}  // namespace doridoraz
