// The call messages the service sends: answers to this user's requests ("call", "invite", "answer", "kick",
// "cancelCall") and notices of other users' actions ("called", "invited", "answered", "kicked", "canceledCall",
// "ringing"). They come from the network: every member is read with a type check, and one of the wrong type reads
// as missing (empty text, 0, false).

#include "engine/safe_json.h"
#include "engine/vexo_call_mgr.h"
#include "engine/vexo_call_mgr_handler.h"
#include "engine/vexo_log.h"
#include "engine/vexo_platform.h"

namespace doridoraz {

namespace {

// The member key of obj as a signed 32-bit integer, a number beyond the range held to it (so that a failure code
// stays a failure), a boolean as 1 or 0, anything else as 0.
int32_t clampedMemberInt32(const Json::Value& obj, const char* key) {
  return jsonMemberInt32(obj, key, Int32OutOfRange::kClampToRange);
}

// The userId of the object member key of data.
std::string userIdOf(const Json::Value& data, const char* key) {
  return jsonMemberText(jsonObjectMember(data, key), "userId");
}

// Present and holding something: a null member, an empty object and an empty array count as absent.
bool hasContent(const Json::Value& data, const char* key) {
  const Json::Value* member = jsonMember(data, key);
  return member != nullptr && !member->empty();
}

// Whether a "canceledCall" names this user (own), or one of its devices or its app.
bool isCancelFor(const VexoSignalingChannelConfig& own, const Json::Value& data) {
  if (hasContent(data, "calleeUserInfo")) {
    const std::string calleeId = userIdOf(data, "calleeUserInfo");
    if (calleeId == own.userId) {
      return true;
    }
    vexoLog(kVlogError, "canceledCall, userId error, local %s, this %s", own.userId.c_str(), calleeId.c_str());
    return false;
  }
  if (!hasContent(data, "calleeDeviceInfo")) {
    return false;
  }
  // A device matches by its id, or else by this app's key.
  const Json::Value* deviceList = jsonMember(jsonObjectMember(data, "calleeDeviceInfo"), "deviceList");
  if (deviceList != nullptr && deviceList->isArray()) {
    for (const Json::Value& device : *deviceList) {
      if (jsonMemberText(device, "deviceId") == own.deviceId || jsonMemberText(device, "appkey") == own.appkey) {
        return true;
      }
    }
  }
  vexoLog(kVlogError, "canceledCall, deviceId error, local %s", own.deviceId.c_str());
  return false;
}

}  // namespace

struct VexoCallMgr::ReceivedCallMessage {
  const Json::Value& root;
  const Json::Value& data;
  std::string api;
  int32_t errorCode = 0;
  std::string errorMsg;
  std::string channelId;
  std::string callId;
  std::string ext;
};

VexoCallMgr::ReceivedCallHandling VexoCallMgr::handlingOf(const std::string& api) {
  static constexpr struct {
    const char* api;
    ReceivedCallHandling handling;
  } kHandlings[] = {
      {"call", &VexoCallMgr::onCallResult},
      {"called", &VexoCallMgr::onCalledNotice},
      {"invite", &VexoCallMgr::onInviteResult},
      {"invited", &VexoCallMgr::onInvitedNotice},
      {"answered", &VexoCallMgr::onAnsweredNotice},
      {"kicked", &VexoCallMgr::onKickedNotice},
      {"kick", &VexoCallMgr::onKickResult},
      {"canceledCall", &VexoCallMgr::onCanceledCallNotice},
      {"cancelCall", &VexoCallMgr::onCancelCallResult},
      {"answer", &VexoCallMgr::onAnswerResult},
      {"ringing", &VexoCallMgr::onRingingNotice},
  };
  for (const auto& entry : kHandlings) {
    if (api == entry.api) {
      return entry.handling;
    }
  }
  return nullptr;
}

void VexoCallMgr::onReceiveMessage(const Json::Value& root) {
  const std::string api = jsonMemberText(root, "api");
  const ReceivedCallHandling handling = api.empty() ? nullptr : handlingOf(api);
  if (handling == nullptr) {
    return;
  }
  const Json::Value& data = jsonObjectMember(root, "data");
  const ReceivedCallMessage received{root,
                                     data,
                                     api,
                                     clampedMemberInt32(root, "errorCode"),
                                     jsonMemberText(root, "errorMsg"),
                                     jsonMemberText(data, "channelId"),
                                     jsonMemberText(data, "callId"),
                                     jsonMemberText(data, "ext")};
  if (api != "ringing") {
    vexoLog(kVlogError, "VexoCallMgr::onReceiveMessage %s, channelId %s, callId %s, errorCode %d", api.c_str(),
            received.channelId.c_str(), received.callId.c_str(), received.errorCode);
  }
  (this->*handling)(received, handler());
}

void VexoCallMgr::onCallResult(const ReceivedCallMessage& message, VexoCallMgrHandler* handler) {
  if (handler == nullptr) {
    return;
  }
  // A refused call gets no answer, so its guard has nothing left to wait for.
  if (message.errorCode != 0) {
    stopGuard();
  }
  handler->onCall(message.channelId, message.callId, userIdOf(message.data, "calleeUserInfo"), message.errorCode,
                  message.errorMsg, message.ext);
}

void VexoCallMgr::onCalledNotice(const ReceivedCallMessage& message, VexoCallMgrHandler* handler) {
  if (handler == nullptr) {
    return;
  }
  const Json::Value& callerInfo = jsonObjectMember(message.data, "callerUserInfo");
  VexoSignalingChannelConfig caller;
  caller.appkey = jsonMemberText(callerInfo, "appkey");
  caller.userId = jsonMemberText(callerInfo, "userId");
  caller.deviceId = jsonMemberText(callerInfo, "deviceId");
  caller.carriers = jsonMemberText(callerInfo, "carriers");
  caller.networkType = jsonMemberText(callerInfo, "networkType");
  caller.model = jsonMemberText(callerInfo, "model");
  caller.platform = jsonMemberText(callerInfo, "platform");
  // Stored before the handler hears of the call: it may answer at once (busy), and the answer needs the caller.
  storeCallerInfo(message.callId, caller);

  const VexoSignalingChannelConfig own = config();
  VexoPlatform::sendVexoAPIQEData(own.userId, own.deviceId, message.channelId,
                                  "VexoCallMgr onReceiveMessage called callId:" + message.callId);
  const Json::Value& channelConfig = jsonObjectMember(message.data, "channelConfig");
  handler->onCalled(jsonMemberText(message.root, "serviceName"), message.channelId, message.callId, caller.userId,
                    jsonMemberBool(channelConfig, "allowVideo"), clampedMemberInt32(callerInfo, "role"),
                    jsonMemberText(channelConfig, "callType"), jsonMemberText(channelConfig, "outerBizId"),
                    message.ext);
}

void VexoCallMgr::onInviteResult(const ReceivedCallMessage& message, VexoCallMgrHandler* handler) {
  if (handler == nullptr) {
    return;
  }
  handler->onInvite(message.channelId, message.callId, userIdOf(message.data, "calleeUserInfo"), message.errorCode,
                    message.errorMsg, message.ext);
}

void VexoCallMgr::onInvitedNotice(const ReceivedCallMessage& message, VexoCallMgrHandler* handler) {
  if (handler == nullptr) {
    return;
  }
  const Json::Value& channelConfig = jsonObjectMember(message.data, "channelConfig");
  handler->onInvited(jsonMemberText(message.root, "serviceName"), message.channelId, message.callId,
                     userIdOf(message.data, "callerUserInfo"), jsonMemberBool(channelConfig, "allowVideo"),
                     jsonMemberText(channelConfig, "outerBizId"), message.ext);
}

void VexoCallMgr::onAnsweredNotice(const ReceivedCallMessage& message, VexoCallMgrHandler* handler) {
  // Any answer ends the wait, also one from another callee than the guarded one.
  stopGuard();
  if (handler == nullptr) {
    return;
  }
  const Json::Value& calleeInfo = jsonObjectMember(message.data, "calleeUserInfo");
  const std::string calleeId = jsonMemberText(calleeInfo, "userId");
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (m_timeoutCalleeId == calleeId) {
      m_timeoutCalleeId.clear();
    }
  }
  handler->onAnswered(message.channelId, message.callId, calleeId, clampedMemberInt32(message.data, "callResult"),
                      clampedMemberInt32(calleeInfo, "role"), message.ext);
}

void VexoCallMgr::onKickedNotice(const ReceivedCallMessage& message, VexoCallMgrHandler* handler) {
  if (handler == nullptr) {
    return;
  }
  const VexoSignalingChannelConfig own = config();
  VexoPlatform::sendVexoAPIQEData(own.userId, own.deviceId, message.channelId, "VexoCallMgr onReceiveMessage kicked");
  const std::string kickedId = userIdOf(message.data, "kickUserInfo");
  if (kickedId != own.userId) {
    vexoLog(kVlogError, "kicked, userId error, local %s, this %s", own.userId.c_str(), kickedId.c_str());
    return;
  }
  handler->onKicked(message.channelId, userIdOf(message.data, "callerUserInfo"), message.ext);
}

void VexoCallMgr::onKickResult(const ReceivedCallMessage& message, VexoCallMgrHandler* handler) {
  if (handler == nullptr) {
    return;
  }
  handler->onKick(message.channelId, userIdOf(message.data, "kickUserInfo"), message.errorCode, message.errorMsg,
                  message.ext);
}

void VexoCallMgr::onCanceledCallNotice(const ReceivedCallMessage& message, VexoCallMgrHandler* handler) {
  if (handler == nullptr) {
    return;
  }
  const VexoSignalingChannelConfig own = config();
  VexoPlatform::sendVexoAPIQEData(own.userId, own.deviceId, message.channelId,
                                  "VexoCallMgr onReceiveMessage canceledCall");
  if (!isCancelFor(own, message.data)) {
    return;
  }
  handler->onCanceledCall(message.channelId, userIdOf(message.data, "callerUserInfo"),
                          clampedMemberInt32(message.data, "reason"), message.ext);
}

void VexoCallMgr::onCancelCallResult(const ReceivedCallMessage& message, VexoCallMgrHandler* handler) {
  if (handler == nullptr) {
    return;
  }
  handler->onCancelCall(message.channelId, userIdOf(message.data, "calleeUserInfo"), message.errorCode,
                        message.errorMsg, message.ext);
}

void VexoCallMgr::onAnswerResult(const ReceivedCallMessage& message, VexoCallMgrHandler* handler) {
  const VexoSignalingChannelConfig own = config();
  VexoPlatform::sendVexoAPIQEData(own.userId, own.deviceId, message.channelId,
                                  "VexoCallMgr onReceiveMessage answer callID: " + message.callId);
  if (handler == nullptr) {
    return;
  }
  handler->onAnswer(message.channelId, message.callId, message.errorCode, message.errorMsg, message.ext);
}

void VexoCallMgr::onRingingNotice(const ReceivedCallMessage& message, VexoCallMgrHandler* handler) {
  if (handler == nullptr) {
    return;
  }
  const Json::Value& userInfo = jsonObjectMember(message.data, "userInfo");
  handler->onRinging(message.channelId, message.callId, jsonMemberText(userInfo, "userId"),
                     jsonMemberText(userInfo, "deviceId"), message.ext);
}

}  // namespace doridoraz
