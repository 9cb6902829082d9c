#pragma once

#include <json/value.h>

#include <string>
#include <vector>

#include "engine/vexo_signaling_channel_config.h"
#include "engine/vexo_video_layout.h"

namespace doridoraz {

// The parts of the messages that the engine's managers (channel, call, media message) send: the identity object,
// the mixed-video layout and the envelope around a message's data. Any thread; no state but the platform's network
// type.

// The identity object of who, as messages carry it: appkey, userId, deviceId, carriers, networkType, model,
// platform, os and osVersion, the network type as given.
Json::Value identityObject(const VexoSignalingChannelConfig& who, const std::string& networkType);
// This device's identity as every message it sends carries it ("userInfo", "callerUserInfo"): identityObject of
// own, with the network type asked anew of the platform, since the network may have changed since start.
Json::Value senderIdentity(const VexoSignalingChannelConfig& own);
// The "videoLayoutList" of a message: one tile per item (x, y, z, width, height), with the tile's user under
// userIdKey. "joinChannel" names it "uid" and "setVideoLayout" "userId": the service reads each its own way.
Json::Value videoLayoutList(const std::vector<VexoVideoLayoutItem>& items, const char* userIdKey);
// A message to send: {"api": api, "data": data}, with the "serviceName" and "sdkVersion" of own.
Json::Value outgoingMessage(const std::string& api, Json::Value data, const VexoSignalingChannelConfig& own);

}  // namespace doridoraz
